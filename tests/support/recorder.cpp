/*
 * Keeps one log of the wrapped SDL calls: each __wrap_ function below records an Event while
 * recording is on, then passes the call to its __real_ counterpart, so the program runs as it
 * would without the recorder. Start clears the log and turns recording on, and Stop turns it off
 * but keeps the log for Events, EventsOf and CheckLabelLifetimes to read. The log and the flag are
 * plain globals with no lock around them.
 */
#include "recorder.h"

#include <map>
#include <set>
#include <sstream>

extern "C" {
// Declared by hand: with the linker's --wrap, a reference to __real_X resolves to the library's
// own X.
SDL_Surface* __real_TTF_RenderText_Blended(TTF_Font* font, const char* text, SDL_Color fg);
int __real_SDL_UpperBlit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect);
void __real_SDL_FreeSurface(SDL_Surface* surface);
int __real_SDL_Flip(SDL_Surface* screen);
}

namespace recorder {
namespace {
bool recording = false;
std::vector<Event> log;

Event Make(Kind kind, SDL_Surface* surface) {
    // Value-initialised, so the fields a kind does not use stay null, zero or empty.
    Event e{};
    e.kind = kind;
    e.surface = surface;
    return e;
}
}  // namespace

void Start() {
    log.clear();
    recording = true;
}

void Stop() {
    recording = false;
}

const std::vector<Event>& Events() {
    return log;
}

std::vector<Event> EventsOf(Kind kind) {
    std::vector<Event> out;
    for (const Event& e : log) {
        if (e.kind == kind) {
            out.push_back(e);
        }
    }
    return out;
}

std::string CheckLabelLifetimes() {
    std::ostringstream problems;
    // Only rendered surfaces enter this map, while `freed` holds every surface freed, label or
    // not, so double frees are caught for images too.
    std::map<SDL_Surface*, int> blits;  // live labels and their blit counts
    std::set<SDL_Surface*> freed;
    for (size_t i = 0; i < log.size(); ++i) {
        const Event& e = log[i];
        switch (e.kind) {
            case Kind::Render:
                if (e.surface != nullptr) {
                    // A new render resets the count and clears an earlier free, since a freed
                    // surface's address may come back for a new label.
                    blits[e.surface] = 0;
                    freed.erase(e.surface);
                }
                break;
            case Kind::Blit:
                // A null blit is never reported as freed, and blits of surfaces that were not
                // rendered, such as images, are not counted.
                if (e.surface != nullptr && freed.count(e.surface)) {
                    problems << "event " << i << ": blit of a freed surface\n";
                }
                if (blits.count(e.surface)) {
                    ++blits[e.surface];
                }
                break;
            case Kind::Free:
                // A free of null is neither counted nor remembered.
                if (e.surface == nullptr) {
                    break;
                }
                if (freed.count(e.surface)) {
                    problems << "event " << i << ": surface freed twice\n";
                }
                if (blits.count(e.surface)) {
                    // Example: a label blitted twice and then freed gives "label freed after 2
                    // blits", and one freed without any blit gives 0.
                    if (blits[e.surface] != 1) {
                        problems << "event " << i << ": label freed after " << blits[e.surface]
                                 << " blits\n";
                    }
                    // Erased here, so a second free of the same pointer shows up only as "surface
                    // freed twice".
                    blits.erase(e.surface);
                }
                freed.insert(e.surface);
                break;
            case Kind::Flip:
                break;
        }
    }
    // Whatever is left was rendered and not freed by the end of the log.
    for (const auto& live : blits) {
        problems << "label " << live.first << " never freed (" << live.second << " blits)\n";
    }
    return problems.str();
}

}  // namespace recorder

using recorder::Event;
using recorder::Kind;

extern "C" {

SDL_Surface* __wrap_TTF_RenderText_Blended(TTF_Font* font, const char* text, SDL_Color fg) {
    SDL_Surface* label = __real_TTF_RenderText_Blended(font, text, fg);
    if (recorder::recording) {
        Event e = recorder::Make(Kind::Render, label);
        e.font = font;
        // A null text is logged as empty, so the string is never built from null.
        e.text = text ? text : "";
        e.color = fg;
        recorder::log.push_back(e);
    }
    return label;
}

int __wrap_SDL_UpperBlit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect) {
    if (recorder::recording) {
        // Logged before the real call, so x and y are the position asked for, whatever the real
        // blit later does with the rectangle; without a rectangle both are 0.
        Event e = recorder::Make(Kind::Blit, src);
        e.destination = dst;
        e.hasDestinationRect = dstrect != nullptr;
        e.x = dstrect ? dstrect->x : 0;
        e.y = dstrect ? dstrect->y : 0;
        recorder::log.push_back(e);
    }
    return __real_SDL_UpperBlit(src, srcrect, dst, dstrect);
}

void __wrap_SDL_FreeSurface(SDL_Surface* surface) {
    if (recorder::recording) {
        // Logged before the real free, while the pointer still names a live surface.
        recorder::log.push_back(recorder::Make(Kind::Free, surface));
    }
    __real_SDL_FreeSurface(surface);
}

int __wrap_SDL_Flip(SDL_Surface* screen) {
    if (recorder::recording) {
        recorder::log.push_back(recorder::Make(Kind::Flip, screen));
    }
    return __real_SDL_Flip(screen);
}
}
