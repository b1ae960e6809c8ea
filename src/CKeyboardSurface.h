#ifndef CKEYBOARDSURFACE_H
#define CKEYBOARDSURFACE_H

#include <SDL_ttf.h>

// The four fonts of the keyboard labels.
class CKeyboardSurface {
  public:
    CKeyboardSurface();
    ~CKeyboardSurface();

    void LoadFont();
    void CloseFont();
    TTF_Font* GetFontKey();         // key labels: 11 points, bold
    TTF_Font* GetFontWord();        // unused: 9 points, normal
    TTF_Font* GetFontSuggestion();  // cycle line and prefix: 10 points, bold
    TTF_Font* GetFontHelp();        // written word and help line: 11 points, normal

  private:
    TTF_Font* fontKey = nullptr;
    TTF_Font* fontWord = nullptr;
    TTF_Font* fontSuggestion = nullptr;
    TTF_Font* fontHelp = nullptr;
};

#endif
