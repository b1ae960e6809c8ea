// A library preloaded (LD_PRELOAD) into the unchanged built programs: it records their calls
// of SDL, SDL_image, SDL_ttf and SDL_mixer into the host layer's trace file, so that the
// platform lines and the library lines form one ordered record.
//
// Each interposed function forwards to the real one (dlsym RTLD_NEXT), then appends one line,
// "NAME(ARGUMENTS) = RESULT", with one write() to the file named by PSP_HOST_TRACE, opened
// O_APPEND as the host layer opens it. Surfaces, fonts and music are named by what made them:
// "screen" (SDL_SetVideoMode), "imageN" (the Nth IMG_Load), "displayN" (the Nth
// SDL_DisplayFormat), "fontN", "musicN"; NULL is "NULL", anything else "other".
// - SDL_Flip also gives "frame=HASH", the hash of the screen's pixels it shows (frame_hash.h).
// - SDL_UpperBlit and SDL_FreeSurface are recorded only for surfaces named so (not for the
//   labels, which the in-process tests follow).
// - The host layer's own line "snapshot NNNN", written as each scripted read starts, puts
//   every later line to its read.
// - Calls that the program must never make (closing, halting, freeing, quitting) are
//   recorded too, so that a record holding one of them differs from the expected one.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

#include "frame_hash.h"

namespace {

struct Names {
    std::mutex mutex;
    std::map<const void*, std::string> live;
    std::map<std::string, int> counts;
    int file = -1;
};

Names& TheNames() {
    static Names* names = new Names;  // never destroyed: calls may come during exit
    return *names;
}

// Gives `pointer` the next name of `kind` ("image1", ...); "NULL" for null.
std::string Name(Names& names, const void* pointer, const char* kind) {
    if (pointer == nullptr) {
        return "NULL";
    }
    std::string name = kind;
    if (name != "screen") {
        name += std::to_string(++names.counts[kind]);
    }
    names.live[pointer] = name;
    return name;
}

std::string NameOf(Names& names, const void* pointer) {
    if (pointer == nullptr) {
        return "NULL";
    }
    auto found = names.live.find(pointer);
    return found == names.live.end() ? "other" : found->second;
}

bool Named(Names& names, const void* pointer) {
    return pointer != nullptr && names.live.count(pointer) != 0;
}

std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string Quoted(const char* text) {
    return text == nullptr ? "NULL" : "\"" + std::string(text) + "\"";
}

std::string RectText(const SDL_Rect* rect) {
    return rect == nullptr ? "NULL" : Format("{%d,%d,%d,%d}", rect->x, rect->y, rect->w, rect->h);
}

// Opened before the program starts, so before the entry enters the program's folder: a
// relative path names the same file as for the host layer, which truncates it later.
__attribute__((constructor)) void OpenTraceFile() {
    const char* path = getenv("PSP_HOST_TRACE");
    if (path != nullptr && *path != '\0') {
        TheNames().file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
}

// Appends one line; the caller holds the lock.
void Write(Names& names, const std::string& line) {
    if (names.file < 0) {
        return;
    }
    std::string text = line + "\n";
    ssize_t written = write(names.file, text.data(), text.size());
    (void)written;
}

void Log(const std::string& line) {
    Names& names = TheNames();
    std::lock_guard<std::mutex> lock(names.mutex);
    Write(names, line);
}

// Appends the line that `line(names)` makes under the lock (none when it makes "").
template <typename Line>
void LogWith(Line line) {
    Names& names = TheNames();
    std::lock_guard<std::mutex> lock(names.mutex);
    const std::string text = line(names);
    if (!text.empty()) {
        Write(names, text);
    }
}

template <typename Function>
Function Real(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        fprintf(stderr, "call recorder: no %s\n", name);
        abort();
    }
    return reinterpret_cast<Function>(symbol);
}

#define REAL(name) static const auto real = Real<decltype(&name)>(#name)

uint64_t ScreenHash(SDL_Surface* surface) {
    if (surface == nullptr || surface->format->BytesPerPixel != 4) {
        return 0;
    }
    SDL_LockSurface(surface);
    uint64_t hash = framehash::Hash(surface->w, surface->h, [surface](int x, int y, uint8_t* rgb) {
        const Uint8* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
        Uint32 value;
        memcpy(&value, row + 4 * x, sizeof value);
        SDL_GetRGB(value, surface->format, &rgb[0], &rgb[1], &rgb[2]);
    });
    SDL_UnlockSurface(surface);
    return hash;
}

}  // namespace

extern "C" {

int SDL_Init(Uint32 flags) {
    REAL(SDL_Init);
    int result = real(flags);
    Log(Format("SDL_Init(0x%x) = %d", flags, result));
    return result;
}

int Mix_OpenAudio(int frequency, Uint16 format, int channels, int chunksize) {
    REAL(Mix_OpenAudio);
    int result = real(frequency, format, channels, chunksize);
    Log(Format("Mix_OpenAudio(%d, 0x%x, %d, %d) = %d", frequency, format, channels, chunksize,
               result));
    return result;
}

int SDL_ShowCursor(int toggle) {
    REAL(SDL_ShowCursor);
    int result = real(toggle);
    Log(Format("SDL_ShowCursor(%d) = %d", toggle, result));
    return result;
}

SDL_Surface* SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags) {
    REAL(SDL_SetVideoMode);
    SDL_Surface* result = real(width, height, bpp, flags);
    LogWith([&](Names& names) {
        return Format("SDL_SetVideoMode(%d, %d, %d, 0x%x) = ", width, height, bpp, flags) +
               Name(names, result, "screen");
    });
    return result;
}

int TTF_Init(void) {
    REAL(TTF_Init);
    int result = real();
    Log(Format("TTF_Init() = %d", result));
    return result;
}

TTF_Font* TTF_OpenFont(const char* file, int ptsize) {
    REAL(TTF_OpenFont);
    TTF_Font* result = real(file, ptsize);
    LogWith([&](Names& names) {
        return "TTF_OpenFont(" + Quoted(file) + Format(", %d) = ", ptsize) +
               Name(names, result, "font");
    });
    return result;
}

void TTF_SetFontStyle(TTF_Font* font, int style) {
    REAL(TTF_SetFontStyle);
    real(font, style);
    LogWith([&](Names& names) {
        return "TTF_SetFontStyle(" + NameOf(names, font) + Format(", %d)", style);
    });
}

void TTF_CloseFont(TTF_Font* font) {
    REAL(TTF_CloseFont);
    LogWith([&](Names& names) { return "TTF_CloseFont(" + NameOf(names, font) + ")"; });
    real(font);
}

void TTF_Quit(void) {
    REAL(TTF_Quit);
    Log("TTF_Quit()");
    real();
}

SDL_Surface* IMG_Load(const char* file) {
    REAL(IMG_Load);
    SDL_Surface* result = real(file);
    LogWith([&](Names& names) {
        return "IMG_Load(" + Quoted(file) + ") = " + Name(names, result, "image");
    });
    return result;
}

SDL_Surface* SDL_DisplayFormat(SDL_Surface* surface) {
    REAL(SDL_DisplayFormat);
    SDL_Surface* result = real(surface);
    LogWith([&](Names& names) {
        return "SDL_DisplayFormat(" + NameOf(names, surface) +
               ") = " + Name(names, result, "display");
    });
    return result;
}

void SDL_FreeSurface(SDL_Surface* surface) {
    REAL(SDL_FreeSurface);
    LogWith([&](Names& names) {
        if (!Named(names, surface)) {
            return std::string();
        }
        const std::string line = "SDL_FreeSurface(" + NameOf(names, surface) + ")";
        names.live.erase(surface);
        return line;
    });
    real(surface);
}

int SDL_UpperBlit(SDL_Surface* source, SDL_Rect* sourceRect, SDL_Surface* destination,
                  SDL_Rect* destinationRect) {
    REAL(SDL_UpperBlit);
    const std::string at = RectText(destinationRect);  // before SDL clips it
    int result = real(source, sourceRect, destination, destinationRect);
    LogWith([&](Names& names) {
        return !Named(names, source)
                   ? std::string()
                   : "SDL_UpperBlit(" + NameOf(names, source) + ", " + RectText(sourceRect) + ", " +
                         NameOf(names, destination) + ", " + at + Format(") = %d", result);
    });
    return result;
}

int SDL_Flip(SDL_Surface* screen) {
    REAL(SDL_Flip);
    const uint64_t frame = ScreenHash(screen);  // the picture the flip shows
    int result = real(screen);
    LogWith([&](Names& names) {
        return "SDL_Flip(" + NameOf(names, screen) +
               Format(") = %d frame=%016llx", result, static_cast<unsigned long long>(frame));
    });
    return result;
}

void SDL_Quit(void) {
    REAL(SDL_Quit);
    Log("SDL_Quit()");
    real();
}

Mix_Music* Mix_LoadMUS(const char* file) {
    REAL(Mix_LoadMUS);
    Mix_Music* result = real(file);
    LogWith([&](Names& names) {
        return "Mix_LoadMUS(" + Quoted(file) + ") = " + Name(names, result, "music");
    });
    return result;
}

int Mix_PlayMusic(Mix_Music* music, int loops) {
    REAL(Mix_PlayMusic);
    int result = real(music, loops);
    LogWith([&](Names& names) {
        return "Mix_PlayMusic(" + NameOf(names, music) + Format(", %d) = %d", loops, result);
    });
    return result;
}

int Mix_HaltMusic(void) {
    REAL(Mix_HaltMusic);
    Log("Mix_HaltMusic()");
    return real();
}

void Mix_FreeMusic(Mix_Music* music) {
    REAL(Mix_FreeMusic);
    LogWith([&](Names& names) { return "Mix_FreeMusic(" + NameOf(names, music) + ")"; });
    real(music);
}

void Mix_CloseAudio(void) {
    REAL(Mix_CloseAudio);
    Log("Mix_CloseAudio()");
    real();
}

}  // extern "C"
