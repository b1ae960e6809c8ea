/*
 * Declares the keyboard label holder: one SDL_Surface slot per key label, plus slots for the
 * written word, prefix, cycle line and help line. The two engines fill the slots and the getters
 * hand them out. Fonts come from the global keyboardsurface, so until Init has run every rendered
 * label is null. Each engine call overwrites the slots it renders; the others keep whatever an
 * earlier call left.
 */
#ifndef CKEYBOARD_H
#define CKEYBOARD_H

#include <SDL.h>
#include <SDL_ttf.h>

#include "CKeyboardSurface.h"

// Defined in CKeyboard.cpp. Any CKeyboard destructor deletes and nulls it, after which every
// instance renders null labels.
extern CKeyboardSurface* keyboardsurface;

// The label slots and key colours of the two keyboard screens.
class CKeyboard {
  public:
    CKeyboard();
    ~CKeyboard();

    // Opens the keyboard fonts.
    void Init();

    // Render the labels of a keyboard screen for the cursor at (row, column) into the slots;
    // a position outside the key grid renders nothing.
    void KeyboardMobileEngine(int row, int column, char* prefix, char* word);
    // The QWERTY screen takes columns 1 to 11 and renders no prefix, cycle line or help line.
    void KeyboardQWERTYEngine(int row, int column, char* word);

    // Mobile-screen slots: null until KeyboardMobileEngine has run.
    SDL_Surface* GetKeyABC();
    SDL_Surface* GetKeyDEF();
    SDL_Surface* GetKeyGHI();
    SDL_Surface* GetKeyJKL();
    SDL_Surface* GetKeyMNO();
    SDL_Surface* GetKeyPQRS();
    SDL_Surface* GetKeyTUV();
    SDL_Surface* GetKeyWYZ();
    SDL_Surface* GetSpecialCharacters();
    // The cycle line of the selected multi-tap key.
    SDL_Surface* GetIntellisenseKey();
    // Space, Change, Delete and OK are rendered by both engines, so they return the last engine's
    // label.
    SDL_Surface* GetKeySpace();
    SDL_Surface* GetKeyChange();
    SDL_Surface* GetKeyDelete();
    SDL_Surface* GetKeyOK();
    // The prefix passed to the mobile engine, in the suggestion font.
    SDL_Surface* GetIntelisense();
    // Rendered by both engines from `word`.
    SDL_Surface* GetWrittenWord();
    SDL_Surface* GetHelpLabelText();
    // QWERTY-screen slots from here on: null until KeyboardQWERTYEngine has run, except the shared
    // function keys.
    SDL_Surface* GetKeyA();
    SDL_Surface* GetKeyB();
    SDL_Surface* GetKeyC();
    SDL_Surface* GetKeyD();
    SDL_Surface* GetKeyE();
    SDL_Surface* GetKeyF();
    SDL_Surface* GetKeyG();
    SDL_Surface* GetKeyH();
    SDL_Surface* GetKeyI();
    SDL_Surface* GetKeyJ();
    SDL_Surface* GetKeyK();
    SDL_Surface* GetKeyL();
    SDL_Surface* GetKeyM();
    SDL_Surface* GetKeyN();
    SDL_Surface* GetKeyO();
    SDL_Surface* GetKeyP();
    SDL_Surface* GetKeyQ();
    SDL_Surface* GetKeyR();
    SDL_Surface* GetKeyS();
    SDL_Surface* GetKeyT();
    SDL_Surface* GetKeyU();
    SDL_Surface* GetKeyV();
    SDL_Surface* GetKeyW();
    SDL_Surface* GetKeyX();
    SDL_Surface* GetKeyY();
    SDL_Surface* GetKeyZ();
    SDL_Surface* GetKeyQuestion();
    SDL_Surface* GetKeyDot();
    SDL_Surface* GetKeyQuotes();
    SDL_Surface* GetKeyNotation();
    SDL_Surface* GetKeyComa();
    SDL_Surface* GetKeyShift();

    // Renders a text into a new label that the caller owns.
    SDL_Surface* DrawLabel(const char* text, TTF_Font* font, SDL_Color color);

  private:
    SDL_Surface* keyABC = nullptr;
    SDL_Surface* keyDEF = nullptr;
    SDL_Surface* keyGHI = nullptr;
    SDL_Surface* keyJKL = nullptr;
    SDL_Surface* keyMNO = nullptr;
    SDL_Surface* keyPQRS = nullptr;
    SDL_Surface* keyTUV = nullptr;
    SDL_Surface* keyWYZ = nullptr;
    SDL_Surface* specialCharacters = nullptr;
    SDL_Surface* intellisenseKey = nullptr;
    SDL_Surface* keySpace = nullptr;
    SDL_Surface* keyChange = nullptr;
    SDL_Surface* keyDelete = nullptr;
    SDL_Surface* keyOK = nullptr;
    SDL_Surface* intelisenseLabel = nullptr;
    SDL_Surface* writtenWordLabel = nullptr;
    SDL_Surface* helpLabelText = nullptr;
    SDL_Surface* keyA = nullptr;
    SDL_Surface* keyB = nullptr;
    SDL_Surface* keyC = nullptr;
    SDL_Surface* keyD = nullptr;
    SDL_Surface* keyE = nullptr;
    SDL_Surface* keyF = nullptr;
    SDL_Surface* keyG = nullptr;
    SDL_Surface* keyH = nullptr;
    SDL_Surface* keyI = nullptr;
    SDL_Surface* keyJ = nullptr;
    SDL_Surface* keyK = nullptr;
    SDL_Surface* keyL = nullptr;
    SDL_Surface* keyM = nullptr;
    SDL_Surface* keyN = nullptr;
    SDL_Surface* keyO = nullptr;
    SDL_Surface* keyP = nullptr;
    SDL_Surface* keyQ = nullptr;
    SDL_Surface* keyR = nullptr;
    SDL_Surface* keyS = nullptr;
    SDL_Surface* keyT = nullptr;
    SDL_Surface* keyU = nullptr;
    SDL_Surface* keyV = nullptr;
    SDL_Surface* keyW = nullptr;
    SDL_Surface* keyX = nullptr;
    SDL_Surface* keyY = nullptr;
    SDL_Surface* keyZ = nullptr;
    SDL_Surface* keyQuestion = nullptr;
    SDL_Surface* keyDot = nullptr;
    SDL_Surface* keyQuotes = nullptr;
    SDL_Surface* keyNotation = nullptr;
    SDL_Surface* keyComa = nullptr;
    SDL_Surface* keyShift = nullptr;

    // Set in the constructor: selected is black, then the function, group and letter key colours.
    SDL_Color colorSelected;
    SDL_Color colorFunctionKey;
    SDL_Color colorGroupKey;
    SDL_Color colorLetterKey;
};

#endif
