// The controller: the keyboard at 60 samples a second, or a script's samples, and the
// snapshots that scripted reads save.
#include <SDL.h>

#include <chrono>
#include <thread>

#include "internal.h"
#include "pspctrl.h"
#include "pspkernel.h"

namespace psphost {
namespace internal {
namespace {

using Clock = std::chrono::steady_clock;

const int64_t kSamplesPerSecond = 60;

struct Controller {
    std::mutex mutex;
    size_t next = 0;  // the script's next sample
    unsigned reads = 0;
    bool snapshotsStopped = false;  // after the first that could not be saved
};

Controller& TheController() {
    static Controller* controller = new Controller;
    return *controller;
}

// The samples' clock starts with the layer.
const Clock::time_point kStart = Clock::now();

void WaitForNextSample() {
    using std::chrono::nanoseconds;
    const int64_t elapsed = std::chrono::duration_cast<nanoseconds>(Clock::now() - kStart).count();
    const int64_t tick = elapsed * kSamplesPerSecond / 1000000000 + 1;
    std::this_thread::sleep_until(kStart + nanoseconds(tick * 1000000000 / kSamplesPerSecond));
}

// Read N first saves snapshot N. The first read saves none while no video mode is set: it
// is the program's priming read, made before SDL starts.
void TakeSnapshot(Controller& controller, const Settings& settings, unsigned read) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (controller.snapshotsStopped || (screen == nullptr && read == 1)) {
        return;
    }
    const std::string number = Format("%0*u", settings.snapshotDigits, read);
    if (SaveSnapshot(screen, settings.snapshotDir, number + ".bmp")) {
        Trace("snapshot " + number);
    } else {
        controller.snapshotsStopped = true;
    }
}

void FillRecord(SceCtrlData* record, uint32_t buttons) {
    *record = SceCtrlData{};
    record->TimeStamp = static_cast<u32>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - kStart).count());
    record->Buttons = buttons;
    record->Lx = 128;
    record->Ly = 128;
}

}  // namespace

void ResetController() {
    Controller& controller = TheController();
    std::lock_guard<std::mutex> lock(controller.mutex);
    controller.next = 0;
    controller.reads = 0;
    controller.snapshotsStopped = false;
    ResetButtons();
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
    const bool scripted = !settings.script.empty();
    Controller& controller = TheController();
    std::unique_lock<std::mutex> lock(controller.mutex);
    const unsigned read = ++controller.reads;
    if (!settings.snapshotDir.empty()) {
        TakeSnapshot(controller, settings, read);
    }
    lock.unlock();
    if (!scripted || settings.realtime) {
        WaitForNextSample();
    }
    const bool video = SDL_GetVideoSurface() != nullptr;
    const bool quit = video && PumpEvents();
    lock.lock();
    if (quit || (scripted && controller.next >= settings.script.size())) {
        lock.unlock();
        EndOnExitRequest();
    }
    const uint32_t buttons = scripted ? settings.script[controller.next++]
                             : video  ? TakeButtons()
                                      : 0;
    lock.unlock();
    FillRecord(pad_data, buttons);
    return 1;
}
