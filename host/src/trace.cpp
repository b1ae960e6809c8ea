// The trace: one line per platform call, to the trace file and the listener, each line
// written whole with one write and no lock held; closed by the end after its last line.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal.h"
#include "psphost.h"

namespace psphost {
namespace internal {
namespace {

struct TraceState {
    std::mutex mutex;  // guards the fields; never held across a write
    int fd = -1;       // the trace file, -1 for none
    std::string path;  // printable, for the write error
    bool sharesStderr = false;
    bool failed = false;  // reported once; no line is written after it
    TraceListener listener = nullptr;
    void* context = nullptr;
    // The end's closing: lines in flight, then only the ending thread's, then none.
    std::condition_variable idle;
    int inFlight = 0;
    bool closing = false;
    std::thread::id owner;
    bool sealed = false;
};

// Never destroyed: detached threads may trace while the process ends.
TraceState& Tracing() {
    static TraceState* state = new TraceState;
    return *state;
}

bool SameFile(int a, int b) {
    struct stat infoA;
    struct stat infoB;
    return fstat(a, &infoA) == 0 && fstat(b, &infoB) == 0 && infoA.st_dev == infoB.st_dev &&
           infoA.st_ino == infoB.st_ino;
}

}  // namespace

void Trace(const std::string& line) {
    if (!OnSignalThread()) {
        CurrentSettings();  // opens the trace file on a first call without Configure
    }
    TraceState& tracing = Tracing();
    int fd = -1;
    bool sharesStderr = false;
    {
        std::lock_guard<std::mutex> lock(tracing.mutex);
        if (tracing.sealed || (tracing.closing && tracing.owner != std::this_thread::get_id())) {
            return;
        }
        ++tracing.inFlight;
        fd = tracing.failed ? -1 : tracing.fd;
        sharesStderr = tracing.sharesStderr;
        if (tracing.listener != nullptr) {
            tracing.listener(line.c_str(), tracing.context);
        }
    }
    if (fd >= 0) {
        if (sharesStderr) {
            EndDebugLine();  // a debug message on that file keeps a line of its own
        }
        const WriteResult written = WriteAll(fd, line + "\n");
        if (written != WriteResult::kWritten) {
            TraceLost(written == WriteResult::kFailed ? strerror(errno) : kGivenUp);
        }
    }
    {
        std::lock_guard<std::mutex> lock(tracing.mutex);
        --tracing.inFlight;
    }
    tracing.idle.notify_all();
}

void TraceLost(const std::string& why) {
    TraceState& tracing = Tracing();
    std::string path;
    {
        std::lock_guard<std::mutex> lock(tracing.mutex);
        if (tracing.fd < 0 || tracing.failed || tracing.sealed) {
            return;
        }
        tracing.failed = true;
        path = tracing.path;
    }
    MarkOutputLost();
    HostMessage(Format("PSP_HOST_TRACE: cannot write %s: %s (trace lines are lost)", path.c_str(),
                       why.c_str()));
}

void ReplaceTraceFile(int fd, const std::string& path) {
    TraceState& tracing = Tracing();
    std::lock_guard<std::mutex> lock(tracing.mutex);
    if (tracing.fd >= 0) {
        close(tracing.fd);
    }
    tracing.fd = fd;
    tracing.path = PrintablePath(path);
    tracing.sharesStderr = fd >= 0 && SameFile(fd, STDERR_FILENO);
    tracing.failed = false;
}

void CloseTrace() {
    TraceState& tracing = Tracing();
    std::unique_lock<std::mutex> lock(tracing.mutex);
    tracing.closing = true;
    tracing.owner = std::this_thread::get_id();
    // A line in flight at the write limit has a moment more: one not blocked ends at once.
    while (tracing.inFlight > 0 && !PastWriteLimit(200000)) {
        tracing.idle.wait_for(lock, std::chrono::milliseconds(20));
    }
    const bool givenUp = tracing.inFlight > 0;
    lock.unlock();
    if (givenUp) {
        TraceLost(kGivenUp);
    }
}

void SealTrace() {
    TraceState& tracing = Tracing();
    std::lock_guard<std::mutex> lock(tracing.mutex);
    tracing.sealed = true;
}

}  // namespace internal

void SetTraceListener(TraceListener listener, void* context) {
    internal::TraceState& tracing = internal::Tracing();
    std::lock_guard<std::mutex> lock(tracing.mutex);
    tracing.listener = listener;
    tracing.context = context;
}

}  // namespace psphost
