#ifndef CMENUSURFACE_H
#define CMENUSURFACE_H

#include <SDL_ttf.h>

// The two fonts of the menu labels.
class CMenuSurface {
  public:
    CMenuSurface();
    ~CMenuSurface();

    void LoadFont();
    void CloseFont();
    TTF_Font* GetFont();      // items and suggestion lines: 14 points, bold
    TTF_Font* GetHelpFont();  // help lines: 11 points, normal

  private:
    TTF_Font* font = nullptr;
    TTF_Font* helpFont = nullptr;
};

#endif
