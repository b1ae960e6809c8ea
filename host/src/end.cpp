// The end of the process: writes that give up at the end's time limit, the status of a run
// that lost output, and the last resort that ends a process held up by a blocked write.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// From the exit's start: every write is given up after kWriteLimit; at kGrace the process
// ends, whatever blocks.
const auto kWriteLimit = std::chrono::milliseconds(1500);
const auto kGrace = std::chrono::milliseconds(2000);
// How often a blocked write looks at the clock.
const int kSliceMs = 20;

std::atomic<bool> exiting{false};
std::atomic<bool> outputLost{false};
std::atomic<int> endStatus{0};
std::atomic<Clock::rep> exitStart{0};
std::atomic<bool> lastLineDone{false};

Clock::time_point ExitStart() {
    return Clock::time_point(Clock::duration(exitStart.load()));
}

int FinalStatus() {
    return endStatus != 0 ? endStatus.load() : outputLost ? kLostOutputStatus : 0;
}

// After the trace's last line only stdio's flush (and a sanitizer's leak check) is left:
// the process then ends quietly.
void LastResort() {
    std::this_thread::sleep_until(ExitStart() + kGrace);
    if (!lastLineDone) {
        TraceLost("the end was held up before its last line");
        HostMessage("the end of the program was held up (a blocked write?); it ends now");
    }
    _exit(FinalStatus());
}

// Once the exit has begun: waits for `fd` to take more until the write limit; false when
// it takes nothing by then.
bool WaitUntilWritable(int fd) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              ExitStart() + kWriteLimit - Clock::now())
                              .count();
        pollfd ready{fd, POLLOUT, 0};
        const int found = poll(&ready, 1, static_cast<int>(std::clamp<long>(left, 0, kSliceMs)));
        if (found > 0 || (found < 0 && errno != EINTR)) {
            return true;  // the write tells what the descriptor does
        }
        if (left <= 0) {
            return false;
        }
    }
}

}  // namespace

const char* const kGivenUp = "still blocked after the end's 1.5 seconds";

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

bool PastWriteLimit(int64_t moreUs) {
    return exiting && Clock::now() >= ExitStart() + kWriteLimit + std::chrono::microseconds(moreUs);
}

void BeginExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        exitStart = Clock::now().time_since_epoch().count();
        exiting = true;
        try {
            std::thread(LastResort).detach();
        } catch (...) {
            // No last resort: the end's writes still give up at their limit.
        }
    });
}

void MarkOutputLost() {
    outputLost = true;
}

[[noreturn]] void BlockForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

[[noreturn]] void EndProcess(int status) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        BlockForever();  // another thread ends the process
    }
    endStatus = status;
    BeginExit();
    EndDebugLine();
    DiscardSnapshotInProgress();
    CloseTrace();
    Trace("exit-game");
    SealTrace();
    lastLineDone = true;
    fflush(nullptr);
#ifdef PSPHOST_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    _exit(FinalStatus());
}

}  // namespace internal
}  // namespace psphost
