// SDL for in-process tests: dummy video and audio drivers, no splash waits, the program's 480x272
// video mode, the font engine, and the program folder of the build tree as working directory.
#ifndef TEST_SDL_ENVIRONMENT_H
#define TEST_SDL_ENVIRONMENT_H

#include <SDL.h>

namespace testenv {

// The video surface set up for the tests.
SDL_Surface* Screen();

// Fills the whole surface with one colour.
void Fill(SDL_Surface* surface, Uint8 r, Uint8 g, Uint8 b);

// The colour of one pixel of a 32-bit surface.
SDL_Color PixelAt(SDL_Surface* surface, int x, int y);

}  // namespace testenv

#endif
