#include "CMenuSurface.h"

namespace {

const char* const kFontPath = "fonts/comic.ttf";
const int kItemPointSize = 14;
const int kHelpPointSize = 11;

// Closes a font that is open and forgets it.
void Close(TTF_Font*& font) {
    if (font != nullptr) {
        TTF_CloseFont(font);
        font = nullptr;
    }
}

}  // namespace

CMenuSurface::CMenuSurface() {}

CMenuSurface::~CMenuSurface() {}

// A font that does not open stays null and gets no style.
void CMenuSurface::LoadFont() {
    font = TTF_OpenFont(kFontPath, kItemPointSize);
    if (font != nullptr) {
        TTF_SetFontStyle(font, TTF_STYLE_BOLD);
    }
    helpFont = TTF_OpenFont(kFontPath, kHelpPointSize);
    if (helpFont != nullptr) {
        TTF_SetFontStyle(helpFont, TTF_STYLE_NORMAL);
    }
}

void CMenuSurface::CloseFont() {
    Close(font);
    Close(helpFont);
}

TTF_Font* CMenuSurface::GetFont() {
    return font;
}

TTF_Font* CMenuSurface::GetHelpFont() {
    return helpFont;
}
