#include "CKeyboardSurface.h"

namespace {
const char* const kFontFile = "fonts/comic.ttf";

// Opens the font file at a point size and styles the font, if it opened.
TTF_Font* OpenStyled(int size, int style) {
    TTF_Font* font = TTF_OpenFont(kFontFile, size);
    if (font != nullptr) {
        TTF_SetFontStyle(font, style);
    }
    return font;
}

// Closes an open font and forgets it.
void Close(TTF_Font*& font) {
    if (font != nullptr) {
        TTF_CloseFont(font);
        font = nullptr;
    }
}
}  // namespace

CKeyboardSurface::CKeyboardSurface() {}

CKeyboardSurface::~CKeyboardSurface() {}

void CKeyboardSurface::LoadFont() {
    fontKey = OpenStyled(11, TTF_STYLE_BOLD);
    fontWord = OpenStyled(9, TTF_STYLE_NORMAL);
    fontSuggestion = OpenStyled(10, TTF_STYLE_BOLD);
    fontHelp = OpenStyled(11, TTF_STYLE_NORMAL);
}

void CKeyboardSurface::CloseFont() {
    Close(fontKey);
    Close(fontWord);
    Close(fontSuggestion);
    Close(fontHelp);
}

TTF_Font* CKeyboardSurface::GetFontKey() {
    return fontKey;
}

TTF_Font* CKeyboardSurface::GetFontWord() {
    return fontWord;
}

TTF_Font* CKeyboardSurface::GetFontSuggestion() {
    return fontSuggestion;
}

TTF_Font* CKeyboardSurface::GetFontHelp() {
    return fontHelp;
}
