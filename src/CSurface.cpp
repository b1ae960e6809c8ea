#include "CSurface.h"

#include <SDL_image.h>
#include <pspdebug.h>
#include <pspkernel.h>

namespace {

const float kTwoToThe31 = 2147483648.0f;

// The splash wait in microseconds: two single-precision products, then a truncation to
// unsigned 32 bits. Waits that no unsigned count can hold saturate; a negative wait is none.
SceUInt SecondsToMicroseconds(float seconds) {
    float milliseconds = seconds * 1000.0f;
    float microseconds = milliseconds * 1000.0f;
    if (!(microseconds > 0.0f)) {
        return 0;
    }
    if (microseconds < kTwoToThe31) {
        return static_cast<SceUInt>(static_cast<int>(microseconds));
    }
    float high = microseconds - kTwoToThe31;
    if (high >= kTwoToThe31) {
        return 0xFFFFFFFFu;
    }
    return static_cast<SceUInt>(static_cast<int>(high)) | 0x80000000u;
}

}  // namespace

CSurface::CSurface() {}

CSurface::~CSurface() {}

void CSurface::DrawSurface(SDL_Surface* source, SDL_Surface* destination) {
    SDL_BlitSurface(source, nullptr, destination, nullptr);
}

void CSurface::DrawSurface(SDL_Surface* source, SDL_Surface* destination, int, int, int, int, int x,
                           int y, int h, int w) {
    SDL_Rect area;
    area.x = static_cast<Sint16>(x);
    area.y = static_cast<Sint16>(y);
    area.h = static_cast<Uint16>(h);
    area.w = static_cast<Uint16>(w);
    // The area lands at the destination's top-left corner.
    SDL_Rect at = {0, 0, 0, 0};
    SDL_BlitSurface(source, &area, destination, &at);
}

void CSurface::DrawLabel(SDL_Surface* label, SDL_Surface* destination, int x, int y) {
    SDL_Rect at;
    at.x = static_cast<Sint16>(x);
    at.y = static_cast<Sint16>(y);
    at.w = 0;
    at.h = 0;
    SDL_BlitSurface(label, nullptr, destination, &at);
    SDL_FreeSurface(label);
}

void CSurface::DrawIntro(SDL_Surface* image, SDL_Surface* destination, float seconds) {
    DrawSurface(image, destination);
    if (destination != nullptr) {
        SDL_Flip(destination);
    }
    sceKernelDelayThread(SecondsToMicroseconds(seconds));
}

SDL_Surface* CSurface::LoadSurface(const char* path) {
    SDL_Surface* loaded = IMG_Load(path);
    if (loaded == nullptr) {
        pspDebugScreenInit();
        pspDebugScreenPrintf("No image loaded");
        return nullptr;
    }
    // Without a video mode there is no format to convert to (and SDL 1.2 would crash).
    SDL_Surface* converted = SDL_GetVideoSurface() ? SDL_DisplayFormat(loaded) : nullptr;
    SDL_FreeSurface(loaded);
    return converted;
}
