// Records the program's calls of the SDL text renderer, blits, frees and flips.
// The test programs link with --wrap for these functions; the wrappers record and
// then call the real function.
#ifndef TEST_RECORDER_H
#define TEST_RECORDER_H

#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_ttf.h>

namespace recorder {

enum class Kind { Render, Blit, Free, Flip };

struct Event {
    Kind kind;
    SDL_Surface* surface;      // Render: the label made; Blit: source; Free, Flip: the surface
    SDL_Surface* destination;  // Blit only
    bool hasDestinationRect;   // Blit only
    int x, y;                  // Blit only: destination rectangle position
    TTF_Font* font;            // Render only
    std::string text;          // Render only
    SDL_Color color;           // Render only
};

// Clears the log and starts recording; Stop() ends recording (the log is kept).
void Start();
void Stop();
const std::vector<Event>& Events();
std::vector<Event> EventsOf(Kind kind);

// Checks the label lifetime rule over the log: every label rendered is blitted exactly
// once and then freed exactly once, nothing is blitted after its free, and no surface
// is freed twice. Returns an empty string when the rule holds, otherwise what broke it.
std::string CheckLabelLifetimes();

}  // namespace recorder

#endif
