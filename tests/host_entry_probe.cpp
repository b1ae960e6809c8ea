// A tiny program on the host entry, run as a child process by the host tests.
// argv[1]: "cwd" prints the working directory; "run" reads the controller in a loop with
// an exit-callback thread of its own, as the program does; "bare" loops without one;
// "splash" makes the exit-callback thread, then waits in 30-second delays, as the program
// does in its splash waits; "busy" makes it, then calls sceKernelDelayThread(1) without end.
#include <SDL.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "pspctrl.h"
#include "pspkernel.h"

namespace {

std::thread::id registeringThread;
std::atomic<bool> registered{false};

int ExitCallback(int, int, void*) {
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    printf("program exit callback on %s, %s\n", name,
           std::this_thread::get_id() == registeringThread ? "the registering thread"
                                                           : "another thread");
    sceKernelExitGame();
    return 0;
}

int CallbackThread(SceSize, void*) {
    registeringThread = std::this_thread::get_id();
    sceKernelRegisterExitCallback(sceKernelCreateCallback("Exit Callback", ExitCallback, nullptr));
    registered = true;
    sceKernelSleepThreadCB();
    return 0;
}

void StartCallbackThread() {
    SceUID thread = sceKernelCreateThread("update_thread", CallbackThread, 17, 4000, 0, nullptr);
    if (thread < 0 || sceKernelStartThread(thread, 0, nullptr) != 0) {
        return;
    }
    while (!registered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

extern "C" int SDL_main(int argc, char* argv[]) {
    printf("SDL_main\n");
    fflush(stdout);
    const std::string mode = argc > 1 ? argv[1] : "run";
    if (mode == "cwd") {
        char dir[PATH_MAX];
        printf("cwd=%s\n", getcwd(dir, sizeof dir) != nullptr ? dir : "?");
        return 0;
    }
    if (mode == "run" || mode == "splash" || mode == "busy") {
        StartCallbackThread();
    }
    if (mode == "busy") {
        printf("ready\n");
        fflush(stdout);
        for (;;) {
            sceKernelDelayThread(1);
        }
    }
    if (mode == "splash") {
        printf("ready\n");
        fflush(stdout);
        for (;;) {
            sceKernelDelayThread(30000000);
            printf("delay over\n");
            fflush(stdout);
        }
    }
    SceCtrlData pad;
    SceCtrlData oldPad;
    sceCtrlReadBufferPositive(&oldPad, 1);
    SDL_Init(SDL_INIT_VIDEO);
    SDL_SetVideoMode(480, 272, 32, SDL_SWSURFACE);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        sceCtrlReadBufferPositive(&pad, 1);
        if (pad.Buttons != oldPad.Buttons) {
            printf("buttons %x\n", static_cast<unsigned>(pad.Buttons));
            fflush(stdout);
            oldPad = pad;
        }
    }
}
