/*
 * Registers a gtest global environment at static initialisation that, before any test runs,
 * selects the dummy drivers, reads the host settings, enters the program folder, and opens the
 * 480x272 32-bit video mode and the font engine. Screen then hands out that video surface, and
 * Fill and PixelAt write and read surfaces for the tests' checks.
 */
#include "sdl_environment.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <SDL_ttf.h>

#include "psphost.h"

namespace testenv {
namespace {
SDL_Surface* videoSurface = nullptr;

class SdlEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Overwrite flag 0: a value already set in the environment is kept.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("PSP_HOST_NO_DELAY", "1", 0);  // splash waits return at once
        // Without the entry nothing reads the settings: the tests read them themselves.
        std::string error;
        // A failed ASSERT returns from SetUp at once, so the steps after it are skipped.
        ASSERT_TRUE(psphost::Configure(&error)) << error;
        // Relative paths in the tests, such as images/menu.jpg, resolve from this folder.
        ASSERT_EQ(0, chdir(DICTIONARY_APP_DIR)) << DICTIONARY_APP_DIR;
        ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        videoSurface = SDL_SetVideoMode(480, 272, 32, SDL_HWSURFACE | SDL_DOUBLEBUF);
        ASSERT_NE(nullptr, videoSurface) << SDL_GetError();
        ASSERT_EQ(0, TTF_Init()) << TTF_GetError();
    }
};

const ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new SdlEnvironment);
}  // namespace

SDL_Surface* Screen() {
    // Null until the environment's SetUp has run.
    return videoSurface;
}

void Fill(SDL_Surface* surface, Uint8 r, Uint8 g, Uint8 b) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, r, g, b));
}

SDL_Color PixelAt(SDL_Surface* surface, int x, int y) {
    SDL_LockSurface(surface);
    // pitch is in bytes, and dividing it by 4 gives the row length in 32-bit pixels, so only
    // 32-bit surfaces read correctly, and x and y must lie inside the surface.
    Uint32 pixel = static_cast<Uint32*>(surface->pixels)[y * surface->pitch / 4 + x];
    SDL_UnlockSurface(surface);
    SDL_Color c{};
    SDL_GetRGB(pixel, surface->format, &c.r, &c.g, &c.b);
    return c;
}

}  // namespace testenv
