// The process entry: the work of the handheld's start-up code and of SDL's entry function,
// in one start, then SDL_main.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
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

using psphost::internal::HostMessage;

// Set when the entry's exit callback ends the run: its exit(0) is the system's exit
// request, not a library's own exit.
std::atomic<bool> exitRequested{false};

int ExitCallback(int, int, void*) {
    exitRequested = true;
    exit(0);
}

// Runs at exit, as sceKernelExitGame would. An exit that the exit request did not cause
// (a library's exit(1) when its X server is gone) is traced as "exit N" and keeps its
// status.
void EndAtExit(int status, void*) {
    if (status != 0 || !exitRequested) {
        psphost::internal::Trace(psphost::internal::Format("exit %d", status));
    }
    psphost::internal::EndProcess(status);
}

// Set once the entry's exit callback is registered, so that the program's own
// registration, made later, is the one that wins.
struct Registered {
    std::mutex mutex;
    std::condition_variable done;
    bool registered = false;
};

// SDL's port to the handheld starts this thread before SDL_main: it registers an exit
// callback and sleeps, serving it.
int CallbackThread(SceSize, void* argp) {
    const int callback = sceKernelCreateCallback("Exit Callback", ExitCallback, nullptr);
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

void StartCallbackThread() {
    // The thread uses it only until it has signalled.
    Registered registered;
    const SceUID thread =
        sceKernelCreateThread("update_thread", CallbackThread, 17, 4000, 0, nullptr);
    if (thread >= 0 && sceKernelStartThread(thread, sizeof registered, &registered) == 0) {
        std::unique_lock<std::mutex> lock(registered.mutex);
        registered.done.wait(lock, [&] { return registered.registered; });
    }
}

// Descriptors 0, 1 and 2 that the program was started without are opened on /dev/null, so
// that no file the layer opens takes their place.
void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            open("/dev/null", O_RDWR);  // the lowest free descriptor: this one
        }
    }
}

// The folder that holds the program becomes the working folder, since its data files are
// there; when it cannot, one line says so, and they are looked up where it started.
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
            why = "cannot enter the program's folder " + psphost::internal::Printable(folder) +
                  " (" + strerror(errno) + ")";
        }
    }
    if (!why.empty()) {
        HostMessage(why + "; data files are looked up in the working folder");
    }
}

[[noreturn]] void Refuse(const std::string& error) {
    HostMessage(error);
    _exit(psphost::kRefusedStatus);
}

}  // namespace

// Until the exit signals are watched they take their default action: a run that a signal
// ends before it has made its files ends as killed by it, having written nothing.
int main(int argc, char* argv[]) {
    OpenStandardDescriptors();
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error
    psphost::internal::Settings settings;
    std::string error;
    if (!psphost::internal::ReadSettings(&settings, &error) || !psphost::CheckDisplay(&error)) {
        Refuse(error);
    }
    psphost::ChooseAudioDriver();
    if (!psphost::internal::UseSettings(settings, &error)) {
        Refuse(error);
    }
    psphost::WatchSignals();
    EnterProgramFolder();
    on_exit(EndAtExit, nullptr);
    StartCallbackThread();
    return SDL_main(argc, argv);
}
