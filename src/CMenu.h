/*
 * Holds the menu screens' texts and renders them into label surfaces for main.cpp to draw. A
 * caller runs one engine for the current cursor position, which fills some of the eleven slots. It
 * then reads those slots through the getters and passes each one to CSurface::DrawLabel, which
 * blits the label and frees it. Because drawing frees the surfaces, an engine must run again
 * before the slots are read for the next frame. main.cpp calls Init, which opens the fonts, before
 * it calls any engine.
 */
#ifndef CMENU_H
#define CMENU_H

#include <string>

#include <SDL.h>
#include <SDL_ttf.h>

#include "CMenuSurface.h"

// The shared font holder. After the menu and keyboard Init calls, main.cpp checks its GetFont for
// null to report a missing font file.
extern CMenuSurface* menusurface;

// The menu texts, their label colours and the label slots of the screen being drawn.
class CMenu {
  public:
    CMenu();
    ~CMenu();

    // Opens the menu fonts.
    void Init();

    // The label engines: render the labels of one screen for a cursor position into the
    // slots; a position outside the screen's range renders nothing.
    void MainMenuEngine(int item);
    void DictionaryMenuEngine(int item);
    void HelpMenuEngine(int item);
    void LoadEngine(int row, int column);
    void SuggestionEngine(int item);

    // Each screen reads its own set of slots: the main and dictionary menus read 1 to 4, help
    // reads 1 to 3, loading reads 1 to 10 and suggestions read 1 to 5. The dictionary, help and
    // loading screens also read the help label.
    SDL_Surface* GetLabelText1();
    SDL_Surface* GetLabelText2();
    SDL_Surface* GetLabelText3();
    SDL_Surface* GetLabelText4();
    SDL_Surface* GetLabelText5();
    SDL_Surface* GetLabelText6();
    SDL_Surface* GetLabelText7();
    SDL_Surface* GetLabelText8();
    SDL_Surface* GetLabelText9();
    SDL_Surface* GetLabelText10();
    SDL_Surface* GetHelpLabelText();

    // Renders a text into a new label that the caller owns.
    SDL_Surface* DrawLabel(const char* text, TTF_Font* font, SDL_Color color);

  private:
    void MainMenuLabelInit();
    void LoadMenuLabelInit();
    void DictionaryMainMenuLabelInit();
    void HelpMainMenuLabelInit();

    // Null until an engine renders into it; once main.cpp has drawn it, the surface it points to
    // has been freed by CSurface::DrawLabel.
    SDL_Surface* labelText1 = nullptr;
    SDL_Surface* labelText2 = nullptr;
    SDL_Surface* labelText3 = nullptr;
    SDL_Surface* labelText4 = nullptr;
    SDL_Surface* labelText5 = nullptr;
    SDL_Surface* labelText6 = nullptr;
    SDL_Surface* labelText7 = nullptr;
    SDL_Surface* labelText8 = nullptr;
    SDL_Surface* labelText9 = nullptr;
    SDL_Surface* labelText10 = nullptr;
    SDL_Surface* helpLabelText = nullptr;

    SDL_Color colorSelected;
    SDL_Color colorNormal;

    std::string mainMenuLabel1;
    char* mainMenuLabel1CStr;
    std::string mainMenuLabel2;
    char* mainMenuLabel2CStr;
    std::string mainMenuLabel3;
    char* mainMenuLabel3CStr;
    std::string mainMenuLabel4;
    char* mainMenuLabel4CStr;
    std::string dictionaryMenuLabel1;
    char* dictionaryMenuLabel1CStr;
    std::string dictionaryMenuLabel2;
    char* dictionaryMenuLabel2CStr;
    std::string dictionaryMenuLabel3;
    char* dictionaryMenuLabel3CStr;
    std::string dictionaryMenuLabel4;
    char* dictionaryMenuLabel4CStr;
    std::string dictionaryMenuHint1;
    char* dictionaryMenuHint1CStr;
    std::string dictionaryMenuHint2;
    char* dictionaryMenuHint2CStr;
    std::string dictionaryMenuHint3;
    char* dictionaryMenuHint3CStr;
    std::string dictionaryMenuHint4;
    char* dictionaryMenuHint4CStr;
    std::string helpMenuLabel1;
    char* helpMenuLabel1CStr;
    std::string helpMenuLabel2;
    char* helpMenuLabel2CStr;
    std::string helpMenuLabel3;
    char* helpMenuLabel3CStr;
    std::string helpMenuHint1;
    char* helpMenuHint1CStr;
    std::string helpMenuHint2;
    char* helpMenuHint2CStr;
    std::string helpMenuHint3;
    char* helpMenuHint3CStr;
    std::string loadMenuLabel1;
    char* loadMenuLabel1CStr;
    std::string loadMenuLabel2;
    char* loadMenuLabel2CStr;
    std::string loadMenuLabel3;
    char* loadMenuLabel3CStr;
    std::string loadMenuLabel4;
    char* loadMenuLabel4CStr;
    std::string loadMenuLabel5;
    char* loadMenuLabel5CStr;
    std::string loadMenuLabel6;
    char* loadMenuLabel6CStr;
    std::string loadMenuLabel7;
    char* loadMenuLabel7CStr;
    std::string loadMenuLabel8;
    char* loadMenuLabel8CStr;
    std::string loadMenuLabel9;
    char* loadMenuLabel9CStr;
    std::string loadMenuLabel10;
    char* loadMenuLabel10CStr;
    std::string loadMenuHint;
    char* loadMenuHintCStr;
};

#endif
