// The process entry: the start-up code's and SDL's entry function's work, then SDL_main.
// SDL.h is not included here: it renames main.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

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

int ExitCallback(int, int, void*) {
    exit(0);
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

// The folder that holds the program becomes the working directory.
void EnterProgramFolder() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return;
    }
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        return;
    }
    slash[slash == path ? 1 : 0] = '\0';
    if (chdir(path) != 0) {
        perror("psphost: cannot enter the program's folder");
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string error;
    if (!psphost::Configure(&error)) {
        fprintf(stderr, "psphost: %s\n", error.c_str());
        return 2;
    }
    psphost::WatchSignals();
    EnterProgramFolder();
    atexit(sceKernelExitGame);

    // The callback thread uses it only until it has signalled.
    Registered registered;
    SceUID thread = sceKernelCreateThread("update_thread", CallbackThread, 17, 4000, 0, nullptr);
    if (thread >= 0 && sceKernelStartThread(thread, sizeof registered, &registered) == 0) {
        std::unique_lock<std::mutex> lock(registered.mutex);
        registered.done.wait(lock, [&] { return registered.registered; });
    }
    return SDL_main(argc, argv);
}
