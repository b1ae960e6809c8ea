// The process entry: the start-up code's and SDL's entry function's work, then SDL_main.
// SDL.h is not included here: it renames main.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "internal.h"
#include "pspkernel.h"
#include "psphost.h"

extern "C" int SDL_main(int argc, char* argv[]);

namespace {

// Set once the entry's exit callback is registered, so that the program's own
// registration, made later, is the one that wins.
struct Registered {
    std::mutex mutex;
    std::condition_variable done;
    bool registered = false;
};

// Set when the entry's exit callback ends the run: its exit(0) is the system's exit
// request, not a library's own exit.
std::atomic<bool> exitRequested{false};

int ExitCallback(int, int, void*) {
    exitRequested = true;
    exit(0);
}

// Runs at exit, as sceKernelExitGame would. An exit that the exit request did not cause
// (a library's exit(1) when its X server is gone) is traced as "exit N" before the last
// line and keeps its status.
void EndAtExit(int status, void*) {
    if (status != 0 || !exitRequested) {
        psphost::internal::Trace(psphost::internal::Format("exit %d", status));
    }
    psphost::internal::EndProcess(status);
}

int CallbackThread(SceSize, void* argp) {
    int callback = sceKernelCreateCallback("Exit Callback", ExitCallback, nullptr);
    sceKernelRegisterExitCallback(callback);
    Registered* registered = static_cast<Registered*>(argp);
    {
        std::lock_guard<std::mutex> lock(registered->mutex);
        registered->registered = true;
    }
    registered->done.notify_all();
    sceKernelSleepThreadCB();
    return 0;
}

// The folder that holds the program becomes the working directory; when it cannot, one
// host line says why (the program's data files are then looked up where it started).
void EnterProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    std::string why;
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        why = "cannot find the program's folder (readlink /proc/self/exe: " +
              std::string(strerror(length < 0 ? errno : ENAMETOOLONG)) + ")";
    } else {
        std::string folder(path, static_cast<size_t>(length));  // absolute: it has a slash
        folder.erase(std::max<size_t>(folder.rfind('/'), 1));   // "/" for a program at the root
        if (chdir(folder.c_str()) != 0) {
            why = "cannot enter the program's folder " + psphost::internal::PrintablePath(folder) +
                  " (" + strerror(errno) + ")";
        }
    }
    if (!why.empty()) {
        psphost::internal::HostMessage(why + "; data files are looked up in the working folder");
    }
}

// Descriptors 0, 1 and 2 open, on /dev/null where they are not.
void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                close(opened);  // cannot happen: the lowest free descriptor is taken
            }
        }
    }
}

// Before any other static initialiser: the standard descriptors open, a closed pipe a
// write error, and the exit signals (those not ignored) held for main's first act.
__attribute__((constructor(101))) void PrepareProcess() {
    OpenStandardDescriptors();
    signal(SIGPIPE, SIG_IGN);
    const sigset_t signals = psphost::internal::ExitSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

[[noreturn]] void Refuse(const std::string& error) {
    psphost::internal::HostMessage(error);
    _exit(psphost::kRefusedStatus);
}

}  // namespace

int main(int argc, char* argv[]) {
    // From here on every exit signal is an exit request, a script's FIFO opened included.
    psphost::WatchSignals();
    std::string error;
    if (!psphost::CheckDisplay(&error) || !psphost::Configure(&error)) {
        Refuse(error);
    }
    psphost::ChooseAudioDriver();
    EnterProgramFolder();
    on_exit(EndAtExit, nullptr);

    // The callback thread uses it only until it has signalled.
    Registered registered;
    SceUID thread = sceKernelCreateThread("update_thread", CallbackThread, 17, 4000, 0, nullptr);
    if (thread >= 0 && sceKernelStartThread(thread, sizeof registered, &registered) == 0) {
        std::unique_lock<std::mutex> lock(registered.mutex);
        registered.done.wait(lock, [&] { return registered.registered; });
    }
    return SDL_main(argc, argv);
}
