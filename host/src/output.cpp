// Writes that never hold up the end of the program, the trace's last line, the status of a
// run that lost output, and the end of the process itself.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

using Clock = std::chrono::steady_clock;

// The end's time runs from the exit's start and leaves out the time the process stood
// stopped (SIGSTOP, a suspended machine). Every write of the end is given up once the end
// has run kWriteLimitUs; at kGraceUs the process ends, whatever blocks.
const int64_t kWriteLimitUs = 1500000;
const int64_t kGraceUs = 2000000;
// The end's clock advances in ticks; a longer gap between two ticks was a stop and counts
// as kLongestTickUs.
const auto kTick = std::chrono::milliseconds(10);
const int64_t kLongestTickUs = 100000;
// How often a write or the wait for the trace's lines looks at the end's clock.
const int kSliceMs = 20;
// A line in flight when the write limit comes has this long more to end: one that is not
// blocked ends at once.
const int64_t kSettleUs = 200000;

std::atomic<bool> exiting{false};
std::atomic<bool> outputLost{false};
std::atomic<int> endStatus{0};          // the status the end was asked for
std::atomic<int64_t> exitStartUs{0};    // the exit's start on the steady clock
std::atomic<bool> ticking{false};       // the clock thread counts the end's time
std::atomic<int64_t> tickedUs{0};       // the end's time as counted by it
std::atomic<bool> lastLineDone{false};  // the end has traced its last line

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// The end's time so far; the steady clock's while no clock thread counts it.
int64_t EndUs() {
    return ticking ? tickedUs.load() : NowUs() - exitStartUs;
}

int FinalStatus() {
    return endStatus != 0 ? endStatus.load() : ExitStatus();
}

// The lines of the trace being written, and the end that closes it: from then on only the
// ending thread traces, its last line, and after that nobody.
struct TraceGate {
    std::mutex mutex;
    std::condition_variable idle;
    int inFlight = 0;
    bool closing = false;
    std::thread::id owner;
};

TraceGate& Gate() {
    static TraceGate* gate = new TraceGate;
    return *gate;
}

// Lets in no new line but the ending thread's, and waits for the lines in flight until the
// end's write limit (and a moment to settle); a line still in flight then is given up.
void CloseTrace() {
    TraceGate& gate = Gate();
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.closing = true;
    gate.owner = std::this_thread::get_id();
    while (gate.inFlight > 0 && EndUs() < kWriteLimitUs + kSettleUs) {
        gate.idle.wait_for(lock, std::chrono::milliseconds(kSliceMs));
    }
    const bool givenUp = gate.inFlight > 0;
    lock.unlock();
    if (givenUp) {
        TraceLost(kTraceGivenUp);
    }
}

void SealTrace() {
    TraceGate& gate = Gate();
    std::lock_guard<std::mutex> lock(gate.mutex);
    lastLineDone = true;
}

// The exit's last resort; also counts the end's time.
void CountEndTime() {
    int64_t last = exitStartUs;
    ticking = true;
    for (;;) {
        std::this_thread::sleep_for(kTick);
        const int64_t now = NowUs();
        tickedUs += std::min(now - last, kLongestTickUs);
        last = now;
        if (tickedUs >= kGraceUs) {
            break;
        }
    }
    if (!lastLineDone) {
        TraceLost("the end was held up before its last line");
    }
    HostMessage("the end of the program was held up (a blocked write?); it ends now");
    _exit(FinalStatus());
}

// Once the exit has begun: waits for `fd` to take more until the end's write limit; false
// when it takes nothing by then.
bool WaitUntilWritable(int fd) {
    for (;;) {
        const int64_t left = kWriteLimitUs - EndUs();
        const int timeout =
            left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(kSliceMs, (left + 999) / 1000));
        pollfd ready{fd, POLLOUT, 0};
        const int found = poll(&ready, 1, timeout);
        if (found > 0 || (found < 0 && errno != EINTR)) {
            return true;  // the write tells what the descriptor does
        }
        if (left <= 0) {
            return false;
        }
    }
}

[[noreturn]] void BlockForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

}  // namespace

const char* const kTraceGivenUp = "still blocked after the end's 1.5 seconds";

WriteResult WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        if (exiting && !WaitUntilWritable(fd)) {
            return WriteResult::kAbandoned;
        }
        ssize_t length = write(fd, text.data() + done, text.size() - done);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor (one shared with the shell) waits as a blocking one.
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, kSliceMs);
            continue;
        }
        if (length <= 0) {
            if (length == 0) {
                errno = EIO;
            }
            return WriteResult::kFailed;
        }
        done += static_cast<size_t>(length);
    }
    return WriteResult::kWritten;
}

bool EnterTraceLine() {
    TraceGate& gate = Gate();
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (lastLineDone || (gate.closing && gate.owner != std::this_thread::get_id())) {
        return false;
    }
    ++gate.inFlight;
    return true;
}

void LeaveTraceLine() {
    TraceGate& gate = Gate();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        --gate.inFlight;
    }
    gate.idle.notify_all();
}

void BeginExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        exitStartUs = NowUs();
        exiting = true;
        try {
            std::thread(CountEndTime).detach();
        } catch (...) {
            // No last resort: the end's writes still give up at their limit.
        }
    });
}

void MarkOutputLost() {
    outputLost = true;
}

int ExitStatus() {
    return outputLost ? kLostOutputStatus : 0;
}

[[noreturn]] void EndProcess(int status) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        BlockForever();  // another thread ends the process
    }
    endStatus = status;
    BeginExit();
    EndDisplayCheck();
    EndDebugLine();
    DiscardSnapshotInProgress();
    CloseTrace();
    Trace("exit-game");  // the last line: nothing of the layer held the end up
    SealTrace();
    fflush(nullptr);
#ifdef PSPHOST_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    _exit(FinalStatus());
}

}  // namespace internal
}  // namespace psphost
