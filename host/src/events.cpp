// SDL's events: the keys held as the handheld's buttons, with the usual keys of handheld
// emulators, and Escape or the window's closing as the exit request.
#include <SDL.h>

#include "internal.h"
#include "pspctrl.h"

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

struct Keys {
    std::mutex mutex;
    uint32_t held = 0;     // buttons whose keys are down
    uint32_t latched = 0;  // buttons pressed since the last sample, so a quick tap counts
};

Keys& TheKeys() {
    static Keys* keys = new Keys;
    return *keys;
}

uint32_t ButtonOfKey(SDLKey key) {
    for (const KeyButton& entry : kKeyMap) {
        if (entry.key == key) {
            return entry.bit;
        }
    }
    return 0;
}

}  // namespace

bool PumpEvents() {
    Keys& keys = TheKeys();
    std::lock_guard<std::mutex> lock(keys.mutex);
    bool quit = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) {
            quit = true;
        } else if (event.type == SDL_KEYDOWN) {
            quit = quit || event.key.keysym.sym == SDLK_ESCAPE;
            const uint32_t bit = ButtonOfKey(event.key.keysym.sym);
            keys.held |= bit;
            keys.latched |= bit;
        } else if (event.type == SDL_KEYUP) {
            keys.held &= ~ButtonOfKey(event.key.keysym.sym);
        }
    }
    return quit;
}

uint32_t TakeButtons() {
    Keys& keys = TheKeys();
    std::lock_guard<std::mutex> lock(keys.mutex);
    const uint32_t buttons = keys.held | keys.latched;
    keys.latched = 0;
    return buttons;
}

void ResetButtons() {
    Keys& keys = TheKeys();
    std::lock_guard<std::mutex> lock(keys.mutex);
    keys.held = 0;
    keys.latched = 0;
}

}  // namespace internal
}  // namespace psphost
