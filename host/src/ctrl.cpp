// The controller: the keyboard at 60 samples a second, or a script's samples.
#include <SDL.h>
#include <stdio.h>

#include <mutex>
#include <thread>

#include "internal.h"
#include "pspctrl.h"
#include "pspkernel.h"
#include "psphost.h"

namespace psphost {
namespace internal {
namespace {

struct KeyButton {
    SDLKey key;
    uint32_t bit;
};

const KeyButton kKeyMap[] = {
    {SDLK_UP, PSP_CTRL_UP},       {SDLK_DOWN, PSP_CTRL_DOWN},  {SDLK_LEFT, PSP_CTRL_LEFT},
    {SDLK_RIGHT, PSP_CTRL_RIGHT}, {SDLK_x, PSP_CTRL_CROSS},    {SDLK_s, PSP_CTRL_CIRCLE},
    {SDLK_z, PSP_CTRL_SQUARE},    {SDLK_a, PSP_CTRL_TRIANGLE}, {SDLK_SPACE, PSP_CTRL_START},
    {SDLK_v, PSP_CTRL_SELECT},    {SDLK_q, PSP_CTRL_LTRIGGER}, {SDLK_w, PSP_CTRL_RTRIGGER},
};

const int64_t kSamplesPerSecond = 60;

struct Controller {
    std::mutex mutex;
    uint32_t held = 0;     // buttons whose keys are down
    uint32_t latched = 0;  // buttons pressed since the last sample
    size_t next = 0;       // script position
    unsigned reads = 0;
    bool snapshotFailed = false;
};

Controller& TheController() {
    static Controller* controller = new Controller;
    return *controller;
}

uint32_t ButtonOfKey(SDLKey key) {
    for (const KeyButton& entry : kKeyMap) {
        if (entry.key == key) {
            return entry.bit;
        }
    }
    return 0;
}

void WaitForNextSample() {
    using namespace std::chrono;
    const steady_clock::time_point start = StartTime();
    int64_t elapsed = duration_cast<nanoseconds>(steady_clock::now() - start).count();
    int64_t tick = elapsed * kSamplesPerSecond / 1000000000 + 1;
    std::this_thread::sleep_until(start + nanoseconds(tick * 1000000000 / kSamplesPerSecond));
}

// After the first snapshot that cannot be saved, none is tried again and the run fails.
// The first read saves none while no video mode is set: it is the program's priming read,
// made before SDL starts; a later read with no video mode set is a snapshot lost. A
// snapshot is traced once it is saved.
void TakeSnapshot(Controller& controller, const Settings& settings, unsigned number) {
    if (controller.snapshotFailed) {
        return;
    }
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (screen == nullptr && number == 1) {
        return;
    }
    std::string why;
    switch (SaveSnapshot(screen, settings, number, &why)) {
        case SnapshotResult::kSaved:
            Trace(Format("snapshot %0*u", settings.snapshotDigits, number));
            break;
        case SnapshotResult::kFailed:
            controller.snapshotFailed = true;
            MarkOutputLost();
            HostMessage(why + " (no further snapshots)");
            break;
        case SnapshotResult::kDropped:
            break;
    }
}

void FillRecord(SceCtrlData* record, uint32_t buttons) {
    using namespace std::chrono;
    *record = SceCtrlData{};
    record->TimeStamp =
        static_cast<u32>(duration_cast<microseconds>(steady_clock::now() - StartTime()).count());
    record->Buttons = buttons;
    record->Lx = 128;
    record->Ly = 128;
}

}  // namespace

bool PumpEvents() {
    Controller& controller = TheController();
    std::lock_guard<std::mutex> lock(controller.mutex);
    bool quit = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) {
            quit = true;
        } else if (event.type == SDL_KEYDOWN) {
            if (event.key.keysym.sym == SDLK_ESCAPE) {
                quit = true;
            }
            uint32_t bit = ButtonOfKey(event.key.keysym.sym);
            controller.held |= bit;
            controller.latched |= bit;
        } else if (event.type == SDL_KEYUP) {
            controller.held &= ~ButtonOfKey(event.key.keysym.sym);
        }
    }
    return quit;
}

void ResetController() {
    Controller& controller = TheController();
    std::lock_guard<std::mutex> lock(controller.mutex);
    controller.held = 0;
    controller.latched = 0;
    controller.next = 0;
    controller.reads = 0;
    controller.snapshotFailed = false;
}

}  // namespace internal
}  // namespace psphost

extern "C" int sceCtrlReadBufferPositive(SceCtrlData* pad_data, int count) {
    using namespace psphost::internal;
    if (pad_data == nullptr) {
        return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    }
    if (count <= 0) {
        return 0;
    }
    const Settings& settings = CurrentSettings();
    Controller& controller = TheController();
    std::unique_lock<std::mutex> lock(controller.mutex);
    const unsigned number = ++controller.reads;
    if (settings.scripted && !settings.snapshotDir.empty()) {
        TakeSnapshot(controller, settings, number);
    }
    lock.unlock();
    if (!settings.scripted || settings.realtime) {
        WaitForNextSample();
    }
    const bool video = SDL_GetVideoSurface() != nullptr;
    const bool quit = video && PumpEvents();
    lock.lock();
    const bool exhausted = settings.scripted && controller.next >= settings.script.size();
    if (quit || exhausted) {
        lock.unlock();
        psphost::RaiseExitRequest();
        BlockForever();
    }
    uint32_t buttons = 0;
    if (settings.scripted) {
        buttons = settings.script[controller.next++];
    } else if (video) {
        buttons = controller.held | controller.latched;
        controller.latched = 0;
    }
    lock.unlock();
    FillRecord(pad_data, buttons);
    return 1;
}
