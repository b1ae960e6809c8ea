// The exit signals, SIGINT, SIGTERM and SIGHUP: the first is the system's exit request, a
// second ends the process at once, as it does by default. One that the program was started
// with ignored (nohup) stays ignored.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "internal.h"
#include "psphost.h"

namespace psphost {
namespace {

const int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t exitSignals;  // less those ignored at the start

void* RequestExit(void*) {
    RaiseExitRequest();
    return nullptr;
}

// The exit request is written on a thread of its own, so that this one never waits for
// the output. After the first signal this thread lets them through, so the next one takes
// its default action whatever the other threads wait for. SDL sets handlers of its own for
// SIGINT and SIGTERM, which the blocked signals never reached: the default comes back first.
void* TakeExitSignals(void*) {
    int signal = 0;
    while (sigwait(&exitSignals, &signal) != 0) {
    }
    internal::StartDetached(RequestExit, nullptr);
    for (int exitSignal : kExitSignals) {
        if (sigismember(&exitSignals, exitSignal)) {
            ::signal(exitSignal, SIG_DFL);
        }
    }
    pthread_sigmask(SIG_UNBLOCK, &exitSignals, nullptr);
    for (;;) {
        pause();
    }
}

}  // namespace

void WatchSignals() {
    sigemptyset(&exitSignals);
    for (int signal : kExitSignals) {
        struct sigaction action;
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
            sigaddset(&exitSignals, signal);
        }
    }
    // Every thread started later inherits the mask, so only the watching thread takes them.
    pthread_sigmask(SIG_BLOCK, &exitSignals, nullptr);
    if (!internal::StartDetached(TakeExitSignals, nullptr)) {
        pthread_sigmask(SIG_UNBLOCK, &exitSignals, nullptr);  // they end the process at once
    }
}

}  // namespace psphost
