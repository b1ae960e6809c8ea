// Writes that never hold up the end of the program, the status of a run that lost output,
// and the end of the process itself.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// Once the exit has begun, a descriptor that takes no more within this time is given up.
const int kExitWriteWaitMs = 100;
// The exit's last resort: the process ends this long after the exit began, whatever blocks.
const auto kExitGrace = std::chrono::seconds(2);

std::atomic<bool> exiting{false};
std::atomic<bool> outputLost{false};

void EndAfterGrace() {
    std::this_thread::sleep_for(kExitGrace);
    HostMessage("the end of the program was held up (a blocked write?); it ends now");
    _exit(ExitStatus());
}

}  // namespace

WriteResult WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        if (exiting) {
            pollfd ready{fd, POLLOUT, 0};
            if (poll(&ready, 1, kExitWriteWaitMs) == 0) {
                return WriteResult::kAbandoned;
            }
        }
        ssize_t length = write(fd, text.data() + done, text.size() - done);
        if (length < 0 && errno == EINTR) {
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

void BeginExit() {
    if (exiting.exchange(true)) {
        return;
    }
    try {
        std::thread(EndAfterGrace).detach();
    } catch (...) {
        // No watchdog: the exit goes on without one.
    }
}

void MarkOutputLost() {
    outputLost = true;
}

int ExitStatus() {
    return outputLost ? kLostOutputStatus : 0;
}

[[noreturn]] void EndProcess() {
    BeginExit();
    EndDebugLine();
    DiscardSnapshotInProgress();
    Trace("exit-game");  // the last line: nothing of the layer held the end up
    fflush(nullptr);
#ifdef PSPHOST_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    _exit(ExitStatus());
}

}  // namespace internal
}  // namespace psphost
