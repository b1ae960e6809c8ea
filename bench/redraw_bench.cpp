// Cost of one redraw of each screen, drawn by the program's own functions.
//
// Usage: redraw_bench [REDRAWS]
// Prints one line per screen: "screen NAME REDRAWS NANOSECONDS_PER_REDRAW". Under
// valgrind --tool=callgrind --instr-atstart=no, each screen's redraws are also dumped as
// a part of their own, named after the screen, so that their instructions can be read.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include <SDL.h>
#include <SDL_ttf.h>
#include <pspctrl.h>
#include <valgrind/callgrind.h>

#include "../tests/support/artwork.h"
#include "main.h"

#ifdef main
#undef main
#endif

namespace {

struct Screen {
    const char* name;
    void (*redraw)();
    bool* shown;  // the flag that must be set after a redraw
};

// Shows `flag`'s screen with the cursor at (row, column), without drawing.
void Show(bool& flag, int row, int column) {
    SetAllMenusOff();
    flag = true;
    UpDownSetting = row;
    LeftRightSetting = column;
    SuggesstionSetting = 1;
}

void SetWord(const char* word, const char* prefix) {
    snprintf(writtenword, sizeof writtenword, "%s", word);
    snprintf(intelisense, sizeof intelisense, "%s", prefix);
    IndexCharacterIntelisense = static_cast<int>(strlen(prefix)) - 1;
}

void RedrawMainMenu() {
    Show(OnMainMenu, 2, 1);
    DrawMainMenu();
}

void RedrawDictionaryMenu() {
    Show(OnMainDictionaryMenu, 1, 1);
    DrawDictionaryMain();
}

void RedrawLoadDictionary() {
    Show(OnLoadDictionary, 3, 2);
    DrawLoadDictionary();
}

void RedrawHelpMenu() {
    Show(OnHelpMainMenu, 1, 1);
    DrawHelpMain();
}

void RedrawMultiTapKeyboard() {
    Show(OnKeyboardMobileMenu, 2, 2);
    SetWord("diccionari", "mn");
    DrawKeyboardMobile();
}

void RedrawQwertyKeyboard() {
    Show(OnKeyboardQWERTYMenu, 2, 5);
    SetWord("diccionari", "");
    DrawKeyboardQWERTY();
}

// The help pages and the placeholder are drawn only on entering them.
void RedrawHelpPage() {
    Show(OnHelpMainMenu, 1, 1);
    RunButtonHandlers(PSP_CTRL_CROSS);
}

void RedrawPlaceholder() {
    Show(OnMainMenu, 3, 1);
    RunButtonHandlers(PSP_CTRL_CROSS);
}

const Screen kScreens[] = {
    {"main_menu", RedrawMainMenu, &OnMainMenu},
    {"dictionary_menu", RedrawDictionaryMenu, &OnMainDictionaryMenu},
    {"load_dictionary", RedrawLoadDictionary, &OnLoadDictionary},
    {"help_menu", RedrawHelpMenu, &OnHelpMainMenu},
    {"multitap_keyboard", RedrawMultiTapKeyboard, &OnKeyboardMobileMenu},
    {"qwerty_keyboard", RedrawQwertyKeyboard, &OnKeyboardQWERTYMenu},
    {"help_page", RedrawHelpPage, &OnHelpAboutDictionary},
    {"placeholder", RedrawPlaceholder, &OnExtraMenu},
};

struct Artwork {
    SDL_Surface** image;
    const char* path;
};

// Every image the program loads (the splash images too, which no screen here draws).
#define DICTIONARY_ARTWORK_ITEM(global, path) {&global, path},
const Artwork kArtwork[] = {DICTIONARY_ARTWORK(DICTIONARY_ARTWORK_ITEM)};
#undef DICTIONARY_ARTWORK_ITEM

bool SetUp() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (chdir(DICTIONARY_APP_DIR) != 0) {
        fprintf(stderr, "cannot enter %s\n", DICTIONARY_APP_DIR);
        return false;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return false;
    }
    screen = SDL_SetVideoMode(480, 272, 32, SDL_HWSURFACE | SDL_DOUBLEBUF);
    if (screen == nullptr || TTF_Init() != 0) {
        fprintf(stderr, "video or fonts: %s\n", SDL_GetError());
        return false;
    }
    menu->Init();
    keyboard->Init();
    for (const Artwork& item : kArtwork) {
        *item.image = surface->LoadSurface(item.path);
        if (*item.image == nullptr) {
            fprintf(stderr, "cannot load %s\n", item.path);
            return false;
        }
    }
    return true;
}

// Redraws one screen `redraws` times after one warm-up redraw (which fills the glyph
// caches); returns the wall time per redraw, or a negative value when the screen drawn is
// not the one named.
double Measure(const Screen& screenToDraw, int redraws) {
    screenToDraw.redraw();
    if (!*screenToDraw.shown) {
        return -1.0;
    }
    CALLGRIND_ZERO_STATS;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < redraws; ++i) {
        screenToDraw.redraw();
    }
    const auto end = std::chrono::steady_clock::now();
    CALLGRIND_DUMP_STATS_AT(screenToDraw.name);
    return std::chrono::duration<double, std::nano>(end - start).count() / redraws;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int redraws = argc > 1 ? atoi(argv[1]) : 200;
    if (redraws <= 0) {
        fprintf(stderr, "usage: %s [REDRAWS]\n", argv[0]);
        return 2;
    }
    if (!SetUp()) {
        return 1;
    }
    CALLGRIND_START_INSTRUMENTATION;
    int status = 0;
    for (const Screen& item : kScreens) {
        const double nanoseconds = Measure(item, redraws);
        if (nanoseconds < 0) {
            fprintf(stderr, "%s: the redraw showed another screen\n", item.name);
            status = 1;
            continue;
        }
        printf("screen %s %d %.0f\n", item.name, redraws, nanoseconds);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    fflush(stdout);
    return status;
}
