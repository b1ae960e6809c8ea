#ifndef CSURFACE_H
#define CSURFACE_H

#include <SDL.h>

// Blits images and labels onto surfaces, shows splash images, loads artwork.
class CSurface {
  public:
    CSurface();
    ~CSurface();

    // Blits the whole source at the destination's top-left corner.
    void DrawSurface(SDL_Surface* source, SDL_Surface* destination);
    // Blits the source rectangle (x, y, h, w); the first four integers are unused.
    void DrawSurface(SDL_Surface* source, SDL_Surface* destination, int, int, int, int, int x,
                     int y, int h, int w);
    // Blits the label with its top-left corner at (x, y), then frees it.
    void DrawLabel(SDL_Surface* label, SDL_Surface* destination, int x, int y);
    // Blits the image whole, flips and waits the given time.
    void DrawIntro(SDL_Surface* image, SDL_Surface* destination, float seconds);
    // Loads an image in the screen's pixel format; null after "No image loaded".
    SDL_Surface* LoadSurface(const char* path);
};

#endif
