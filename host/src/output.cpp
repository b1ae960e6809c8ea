// The layer's output: the trace, its own messages, the debug screen's text and the run's
// status. Each is written whole under one lock, and the end takes that lock for good before
// the last line, so nothing is ever written after it.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define PSPHOST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PSPHOST_LEAK_CHECK 1
#endif
#endif
#ifdef PSPHOST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "internal.h"
#include "psphost.h"

namespace psphost {
namespace internal {
namespace {

// A message of the layer is one line of at most this many bytes.
const size_t kMessageLimit = 200;

struct Output {
    std::mutex mutex;
    int traceFd = -1;  // -1: no trace file
    std::string tracePath;
    bool traceOnStderr = false;  // the trace file is standard error's
    bool traceFailed = false;    // no further line is tried
    bool debugLineOpen = false;  // the debug screen wrote text that ends no line
    bool lost = false;
    TraceListener listener = nullptr;
    void* context = nullptr;
};

// Never destroyed: threads that are still running may write while the process ends.
Output& TheOutput() {
    static Output* output = new Output;
    return *output;
}

bool SameFile(int a, int b) {
    struct stat infoA;
    struct stat infoB;
    return fstat(a, &infoA) == 0 && fstat(b, &infoB) == 0 && infoA.st_dev == infoB.st_dev &&
           infoA.st_ino == infoB.st_ino;
}

// The functions below expect the lock held.

void EndDebugLineLocked(Output& output) {
    if (output.debugLineOpen) {
        output.debugLineOpen = false;
        WriteAll(STDERR_FILENO, "\n");
    }
}

void MessageLocked(Output& output, const std::string& text) {
    EndDebugLineLocked(output);
    std::string line = "psphost: " + text;
    if (line.size() > kMessageLimit) {
        line = line.substr(0, kMessageLimit - 3) + "...";
    }
    WriteAll(STDERR_FILENO, line + "\n");  // a message that cannot be written has nowhere to go
}

void TraceLocked(Output& output, const std::string& line) {
    if (output.listener != nullptr) {
        output.listener(line.c_str(), output.context);
    }
    if (output.traceFd < 0 || output.traceFailed) {
        return;
    }
    if (output.traceOnStderr) {
        EndDebugLineLocked(output);  // a debug message keeps a line of its own
    }
    struct stat before;
    const bool regular = fstat(output.traceFd, &before) == 0 && S_ISREG(before.st_mode);
    if (WriteAll(output.traceFd, line + "\n")) {
        return;
    }
    const int cause = errno;
    if (regular) {
        // A disk that filled up in the middle of the line: only whole lines stay.
        if (ftruncate(output.traceFd, before.st_size) == 0) {
            lseek(output.traceFd, before.st_size, SEEK_SET);
        }
    }
    output.traceFailed = true;
    output.lost = true;
    MessageLocked(output, Format("PSP_HOST_TRACE: cannot write %s: %s (trace lines are lost)",
                                 output.tracePath.c_str(), strerror(cause)));
}

}  // namespace

std::unique_lock<std::mutex> LockOutput() {
    return std::unique_lock<std::mutex>(TheOutput().mutex);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t length = write(fd, text.data() + done, text.size() - done);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor that another program made non-blocking waits as a blocking one.
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, -1);
            continue;
        }
        if (length <= 0) {
            if (length == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(length);
    }
    return true;
}

void ReportLostOutput(const std::string& message) {
    Output& output = TheOutput();
    output.lost = true;
    MessageLocked(output, message);
}

void UseTraceFile(int fd, const std::string& path) {
    Output& output = TheOutput();
    auto lock = LockOutput();
    if (output.traceFd >= 0) {
        close(output.traceFd);
    }
    output.traceFd = fd;
    output.tracePath = Printable(path);
    output.traceOnStderr = fd >= 0 && SameFile(fd, STDERR_FILENO);
    output.traceFailed = false;
}

void Trace(const std::string& line) {
    auto lock = LockOutput();
    TraceLocked(TheOutput(), line);
}

void HostMessage(const std::string& text) {
    auto lock = LockOutput();
    MessageLocked(TheOutput(), text);
}

void DebugText(const std::string& text) {
    if (text.empty()) {
        return;
    }
    Output& output = TheOutput();
    auto lock = LockOutput();
    WriteAll(STDERR_FILENO, text);
    output.debugLineOpen = text.back() != '\n';
}

void EndDebugLine() {
    auto lock = LockOutput();
    EndDebugLineLocked(TheOutput());
}

[[noreturn]] void EndProcess(int status) {
    Output& output = TheOutput();
    // Held until _exit: another thread that ends the process, or writes, waits here for good.
    output.mutex.lock();
    EndDebugLineLocked(output);
    TraceLocked(output, "exit-game");
    fflush(nullptr);
#ifdef PSPHOST_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    _exit(status != 0 ? status : output.lost ? kLostOutputStatus : 0);
}

}  // namespace internal

void SetTraceListener(TraceListener listener, void* context) {
    internal::Output& output = internal::TheOutput();
    auto lock = internal::LockOutput();
    output.listener = listener;
    output.context = context;
}

}  // namespace psphost
