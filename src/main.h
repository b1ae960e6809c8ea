// Program state and functions of the main unit.
#ifndef MAIN_H
#define MAIN_H

#include <SDL.h>
#include <SDL_mixer.h>
#include <pspkernel.h>

#include "CAudio.h"
#include "CKeyboard.h"
#include "CMenu.h"
#include "CSurface.h"

extern "C" int sce_newlib_heap_kb_size;

// Single instances.
extern CMenu* menu;
extern CSurface* surface;
extern CKeyboard* keyboard;
extern CAudio* audio;

// The video surface and the artwork, in load order.
extern SDL_Surface* screen;
extern SDL_Surface* logo;
extern SDL_Surface* logo2;
extern SDL_Surface* message;
extern SDL_Surface* missed;
extern SDL_Surface* bgmainmenu;
extern SDL_Surface* bgdictionarymainmenu;
extern SDL_Surface* bgloaddictionarmenu;
extern SDL_Surface* bghelpmainmenu;
extern SDL_Surface* bghelpinfo;
extern SDL_Surface* bghelpperson;
extern SDL_Surface* keyboardmobile;
extern SDL_Surface* keyboardqwerty;

#ifdef BACKGROUND_MUSIC
extern Mix_Music* bgmusic;
extern int bgmusicchannel;
#endif

// Screen flags: exactly one of the first fourteen is set, the screen shown.
extern bool OnStartGame;
extern bool OnMainMenu;
extern bool OnLoadDictionary;
extern bool OnMainDictionaryMenu;
extern bool OnHelpMainMenu;
extern bool OnKeyboardMobileMenu;
extern bool OnKeyboardQWERTYMenu;
extern bool OnExtraMenu;
extern bool OneRandomMenu;
extern bool OnMissed;
extern bool OnHistoryMenu;
extern bool OnHelpAboutDictionary;
extern bool OnHelpControlMenu;
extern bool OnHelpAboutPersons;
extern bool OneResultMenu;

// Cursor, 1-based.
extern int UpDownSetting;
extern int LeftRightSetting;
extern int SuggesstionSetting;

// Menu layout.
extern int generalMenuItemPosX;
extern int mainMenuItemPosY1;
extern int mainMenuItemPosY2;
extern int mainMenuItemPosY3;
extern int mainMenuItemPosY4;
extern int generalMenuItemPosY1;
extern int generalMenuItemPosY2;
extern int generalMenuItemPosY3;
extern int generalMenuItemPosY4;
extern int loadMenuItemPosX;
extern int loadMenuItemPosY1;
extern int loadMenuItemPosY2;
extern int loadMenuItemPosY3;
extern int loadMenuItemPosY4;
extern int loadMenuItemPosY5;
extern int helptextMenuPosX;
extern int helptextMenuPosY;

// Multi-tap keyboard layout.
extern int keyMobileKeyX1;
extern int keyMobileKeyY1;
extern int keyMobileKeyX2;
extern int keyMobileKeyY2;
extern int keyMobileKeyX2_2;
extern int keyMobileKeyX3;
extern int keyMobileKeyY3;
extern int keyMobileKeyX3_2;
extern int keyMobileInteliseX;
extern int keyMobileInteliseY;
extern int suggestion1PosY1;
extern int suggestion1PosX;
extern int suggestion1PosY2;
extern int suggestion1PosY3;
extern int suggestion1PosY4;
extern int suggestion1PosY5;
extern int keyMobileSpecialX1;
extern int keyMobileSpecialY;
extern int keyMobileSpecialX2;
extern int keyMobileSpecialX3;
extern int keyMobileSpecialX4;

// Typing state.
extern char writtenword[65];
extern char intelisense[19];
extern int IndexCharacterIntelisense;
extern int IndexCharacter;
extern bool ShiftTime;

// Character tables, indexed only (no terminators).
extern const char abc[18];
extern const char def[14];
extern const char ghi[14];
extern const char jkl[6];
extern const char mno[16];
extern const char pqrs[9];
extern const char tuv[14];
extern const char wxyz[8];
extern const char pmark[11];
extern const char characters[52];

// Exit callback thread.
int SetupCallbacks();
int CallbackThread(SceSize args, void* argp);
int ExitCallback(int arg1, int arg2, void* common);

// Screen state.
void SetAllMenusOff();
void SetAllMenusSettingToOne();

// Runs the twelve button handlers, in their fixed order, for one button mask.
void RunButtonHandlers(unsigned int buttons);

// Screens.
void DrawMainMenu();
void DrawDictionaryMain();
void DrawLoadDictionary();
void DrawHelpMain();
void DrawKeyboardMobile();
void DrawKeyboardQWERTY();

// Editing of the typed word and the prefix.
void ShiftCharactersFromLowerToUpper(int index);
void ShiftCharactersFromUpperToLower(int index);
void DeleteCurrentCharacter();
void DeleteIntelisenseArray();

#endif
