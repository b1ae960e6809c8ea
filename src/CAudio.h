#ifndef CAUDIO_H
#define CAUDIO_H

#include <SDL_mixer.h>

// Loads and plays the background music.
class CAudio {
  public:
    CAudio();
    ~CAudio();

    // Loads the music file; null after "unable to load audio".
    Mix_Music* LoadMusic(const char* path);
    // Plays the given music with the mixer's loop count; -1 after "unable to play audio".
    int PlayMusic(Mix_Music* music, int loops);
    Mix_Music* GetBgsound1();
    int GetMusicChannel();

  private:
    Mix_Music* bgsound1 = nullptr;
    int musicChannel = -1;
};

#endif
