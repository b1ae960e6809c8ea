// A tiny program on the host entry, run as a child process by the host tests.
// argv[1]: "cwd" prints the working directory; "run" reads the controller in a loop with
// an exit-callback thread of its own, as the program does; "bare" loops without one;
// "splash" makes the exit-callback thread, then waits in 30-second delays, as the program
// does in its splash waits; "busy" makes it, then calls sceKernelDelayThread(1) without end;
// "exit-in-snapshot" leaves a debug-screen line open, reads the controller on a large screen
// and ends the program from another thread as soon as a file is created in
// PSP_HOST_SNAPSHOTS, the first snapshot's temporary file (see EndInASnapshot).
#include <SDL.h>
#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "pspctrl.h"
#include "pspdebug.h"
#include "pspkernel.h"
#include "psphost.h"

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

// A name in the snapshot folder that is no snapshot's (digits, then ".bmp"): a temporary
// file, whatever the layer calls it.
bool IsTemporary(const char* name) {
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return false;
    }
    const size_t length = strlen(name);
    if (length < 5 || strcmp(name + length - 4, ".bmp") != 0) {
        return true;
    }
    for (size_t i = 0; i + 4 < length; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return true;
        }
    }
    return false;
}

// The snapshot folder and the number of the snapshot begun last, as the trace tells them.
const char* snapshotFolder = nullptr;
char lastSnapshot[32] = "none";

// At the trace's last line: on standard output the temporary files still in the snapshot
// folder and the snapshot begun last, on standard error a mark after the debug line.
void WatchTheEnd(const char* line, void*) {
    if (strncmp(line, "snapshot ", 9) == 0) {
        snprintf(lastSnapshot, sizeof lastSnapshot, "%s", line + 9);
    }
    if (strcmp(line, "exit-game") != 0) {
        return;
    }
    int temporary = 0;
    if (DIR* dir = opendir(snapshotFolder)) {
        while (dirent* entry = readdir(dir)) {
            temporary += IsTemporary(entry->d_name) ? 1 : 0;
        }
        closedir(dir);
    }
    char text[128];
    const int length = snprintf(text, sizeof text, "exit-game: %d temporary, snapshot %s\n",
                                temporary, lastSnapshot);
    (void)!write(1, text, static_cast<size_t>(length));
    (void)!write(2, "[exit-game]\n", 12);
}

// Ends the program as soon as a temporary file is made in the snapshot folder.
void EndAtTheFirstTemporaryFile(int watch) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; length > 0 && at < length;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A snapshot is made under another name, then renamed into place: the first
            // file created is a temporary one.
            if (event->len > 0) {
                sceKernelExitGame();
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// A screen of 2048x2048 pixels: each snapshot writes a file of 12 MiB, so that the end
// comes while one is written.
void EndInASnapshot() {
    snapshotFolder = getenv("PSP_HOST_SNAPSHOTS");
    const int watch = inotify_init1(IN_CLOEXEC);
    if (snapshotFolder == nullptr || watch < 0 ||
        inotify_add_watch(watch, snapshotFolder, IN_CREATE) < 0) {
        printf("cannot watch the snapshot folder\n");
        return;
    }
    psphost::SetTraceListener(WatchTheEnd, nullptr);
    pspDebugScreenInit();
    pspDebugScreenPrintf("open line");
    std::thread(EndAtTheFirstTemporaryFile, watch).detach();
    SDL_Init(SDL_INIT_VIDEO);
    SDL_SetVideoMode(2048, 2048, 32, SDL_SWSURFACE);
    SceCtrlData pad;
    for (;;) {
        sceCtrlReadBufferPositive(&pad, 1);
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
    if (mode == "exit-in-snapshot") {
        EndInASnapshot();
        return 1;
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
