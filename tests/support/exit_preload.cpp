// A library preloaded (LD_PRELOAD) into the unchanged built programs: it stands in for a
// library that ends the process itself, as Xlib does with exit(1) when its X server is gone.
// EXIT_PRELOAD_AT="N STATUS": the Nth call of SDL_Flip prints "exit preload: exit(STATUS)"
// on standard error and calls exit(STATUS) instead of flipping; every other call flips.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include <SDL.h>

namespace {

std::atomic<int> flips{0};

}  // namespace

extern "C" int SDL_Flip(SDL_Surface* screen) {
    int at = 0;
    int status = 0;
    const char* setting = getenv("EXIT_PRELOAD_AT");
    if (setting != nullptr && sscanf(setting, "%d %d", &at, &status) == 2 && ++flips == at) {
        fprintf(stderr, "exit preload: exit(%d)\n", status);
        exit(status);
    }
    using Flip = int (*)(SDL_Surface*);
    static const Flip real = reinterpret_cast<Flip>(dlsym(RTLD_NEXT, "SDL_Flip"));
    return real != nullptr ? real(screen) : -1;
}
