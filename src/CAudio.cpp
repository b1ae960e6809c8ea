/*
 * Loads and starts background music through SDL_mixer, keeping the last loaded music and the last
 * play result for the getters. On either failure it initialises the PSP debug screen and prints a
 * message there.
 */
#include "CAudio.h"

#include <pspdebug.h>

CAudio::CAudio() {}

CAudio::~CAudio() {}

Mix_Music* CAudio::LoadMusic(const char* path) {
    bgsound1 = Mix_LoadMUS(path);
    if (bgsound1 == nullptr) {
        pspDebugScreenInit();
        pspDebugScreenPrintf("unable to load audio");
    }
    return bgsound1;
}

int CAudio::PlayMusic(Mix_Music* music, int loops) {
    musicChannel = Mix_PlayMusic(music, loops);
    if (musicChannel == -1) {
        pspDebugScreenInit();
        pspDebugScreenPrintf("unable to play audio");
    }
    return musicChannel;
}

Mix_Music* CAudio::GetBgsound1() {
    return bgsound1;
}

int CAudio::GetMusicChannel() {
    return musicChannel;
}
