// The dictionary front end: start-up, the button loop, the screens and the typed word.
#include "main.h"

#include <string.h>

#include <iterator>

#include <SDL_ttf.h>
#include <pspctrl.h>
#include <pspdebug.h>
#include <pspkernel.h>

#ifndef BACKGROUND_MUSIC
#include "CAnimation.h"
#endif

extern "C" {
// PSPSDK reads this to size the newlib heap in kilobytes, so 20480 gives the program 20 MB for its
// allocations.
int sce_newlib_heap_kb_size = 20480;
}

// These objects are built during static initialisation, before SDL_main runs SDL_Init, TTF_Init
// and their Init methods.
CMenu* menu = new CMenu;
CSurface* surface = new CSurface;
CKeyboard* keyboard = new CKeyboard;
CAudio* audio = new CAudio;

// Null until SDL_SetVideoMode succeeds; ShowScreen skips the flip while it is null.
SDL_Surface* screen = nullptr;
// Each image stays null until LoadArtwork runs, and stays null if CSurface::LoadSurface fails for
// its file.
SDL_Surface* logo = nullptr;
SDL_Surface* logo2 = nullptr;
SDL_Surface* message = nullptr;
SDL_Surface* missed = nullptr;
SDL_Surface* bgmainmenu = nullptr;
SDL_Surface* bgdictionarymainmenu = nullptr;
SDL_Surface* bgloaddictionarmenu = nullptr;
SDL_Surface* bghelpmainmenu = nullptr;
SDL_Surface* bghelpinfo = nullptr;
SDL_Surface* bghelpperson = nullptr;
SDL_Surface* keyboardmobile = nullptr;
SDL_Surface* keyboardqwerty = nullptr;

#ifdef BACKGROUND_MUSIC
Mix_Music* bgmusic = nullptr;
// Holds what CAudio::PlayMusic returns when CROSS first leaves the start screen.
int bgmusicchannel = 0;
#endif

// The screen flags. SwitchTo clears them all and sets one, so one screen is shown at a time.
// OnStartGame starts true for the notice image shown after the splashes, until CROSS or START
// leaves it. The handlers test the flags in fixed chains, so a new screen's flag must also go into
// SetAllMenusOff.
bool OnStartGame = true;
bool OnMainMenu = false;
bool OnLoadDictionary = false;
bool OnMainDictionaryMenu = false;
bool OnHelpMainMenu = false;
bool OnKeyboardMobileMenu = false;
bool OnKeyboardQWERTYMenu = false;
bool OnExtraMenu = false;
bool OneRandomMenu = false;
bool OnMissed = false;
bool OnHistoryMenu = false;
bool OnHelpAboutDictionary = false;
bool OnHelpControlMenu = false;
bool OnHelpAboutPersons = false;
bool OneResultMenu = false;

// The cursor, counted from 1: the row, the column and, on the multi-tap keyboard, the suggestion
// line (1 to 5). ResetCursor puts all three back to 1 on every screen change.
int UpDownSetting = 1;
int LeftRightSetting = 1;
int SuggesstionSetting = 1;

// Top-left corners of labels on the 480 by 272 screen. The main menu has its own row heights, the
// other menus share generalMenuItemPosY1 to 4, and the load menu's second column sits at
// loadMenuItemPosX.
int generalMenuItemPosX = 71;
int mainMenuItemPosY1 = 95;
int mainMenuItemPosY2 = 138;
int mainMenuItemPosY3 = 183;
int mainMenuItemPosY4 = 225;
int generalMenuItemPosY1 = 65;
int generalMenuItemPosY2 = 107;
int generalMenuItemPosY3 = 150;
int generalMenuItemPosY4 = 192;
int loadMenuItemPosX = 305;
int loadMenuItemPosY1 = 48;
int loadMenuItemPosY2 = 90;
int loadMenuItemPosY3 = 135;
int loadMenuItemPosY4 = 178;
int loadMenuItemPosY5 = 220;
int helptextMenuPosX = 5;
int helptextMenuPosY = 252;

// Multi-tap key positions. The _2 variants are the x of the DEF, GHI, MNO and punctuation keys,
// while PQRS and WYZ use keyMobileKeyX3 and keyMobileKeyX2.
int keyMobileKeyX1 = 17;
int keyMobileKeyY1 = 83;
int keyMobileKeyX2 = 53;
int keyMobileKeyY2 = 119;
int keyMobileKeyX2_2 = 56;
int keyMobileKeyX3 = 93;
int keyMobileKeyY3 = 155;
int keyMobileKeyX3_2 = 96;
int keyMobileInteliseX = 8;
int keyMobileInteliseY = 53;
// The five suggestion lines share x 150; the written word is drawn 6 pixels left of them, at y 48.
int suggestion1PosY1 = 75;
int suggestion1PosX = 150;
int suggestion1PosY2 = 95;
int suggestion1PosY3 = 116;
int suggestion1PosY4 = 138;
int suggestion1PosY5 = 160;
int keyMobileSpecialX1 = 19;
int keyMobileSpecialY = 213;
int keyMobileSpecialX2 = 77;
int keyMobileSpecialX3 = 140;
int keyMobileSpecialX4 = 210;

// Room for 64 characters plus the terminator, matching kWordLimit.
char writtenword[65] = "";
// The characters tapped so far on the current cycle key: up to kPrefixLimit (18) plus the
// terminator.
char intelisense[19] = "";
// Position in the current cycle of the pending character, or -1 when none is pending.
int IndexCharacterIntelisense = -1;
// Position in characters of the last QWERTY letter; a shift rewrites that letter.
int IndexCharacter = 0;
// True while the last QWERTY letter has been shifted to upper case; the shift key toggles by it,
// and the triggers check it.
bool ShiftTime = false;

// The multi-tap cycles. Each key steps through its table in order, so a table's length is the
// number of presses before its cycle starts over (18 for abc).
const char abc[18] = {'a',    'b',    'c',    'A',    'B',    'C',    '\xE1', '\xE0', '\xE2',
                      '\xE4', '\xE6', '\xC1', '\xC0', '\xC2', '\xC4', '\xC6', '\xE7', '\xC7'};
const char def[14] = {'d',    'e',    'f',    'D',    'E',    'F',    '\xE9',
                      '\xE8', '\xEA', '\xEB', '\xC9', '\xC8', '\xCA', '\xCB'};
const char ghi[14] = {'g',    'h',    'i',    'G',    'H',    'I',    '\xED',
                      '\xEC', '\xEE', '\xEF', '\xCD', '\xCC', '\xCE', '\xCF'};
const char jkl[6] = {'j', 'k', 'l', 'J', 'K', 'L'};
const char mno[16] = {'m',    'n',    'o',    'M',    'N',    'O',    '\xF1', '\xD1',
                      '\xF3', '\xF2', '\xF4', '\xF6', '\xD3', '\xD2', '\xD4', '\xD6'};
const char pqrs[9] = {'p', 'q', 'r', 's', 'P', 'Q', 'R', 'S', '\xDF'};
const char tuv[14] = {'t',    'u',    'v',    'T',    'U',    'V',    '\xFA',
                      '\xF9', '\xFB', '\xFC', '\xDA', '\xD9', '\xDB', '\xDC'};
const char wxyz[8] = {'w', 'x', 'y', 'z', 'W', 'X', 'Y', 'Z'};
// The space sits last, at kSpace; the multi-tap punctuation key cycles only through the ten
// entries before it.
const char pmark[11] = {'\xBF', '?', '\xA1', '!', ',', '.', ':', ';', '\xBB', '\xAB', ' '};
// Lower case takes 0 to 25 and upper case 26 to 51, so index i + 26 is the upper case of i.
const char characters[52] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                             'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z',
                             'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
                             'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z'};

namespace {

const int kWordLimit = 64;
const int kPrefixLimit = 18;
const int kSpace = 10;  // position of the space in pmark

// ---------------------------------------------------------------------------------------
// Helpers

bool InRange(int value, int low, int high) {
    // Both bounds are inclusive: InRange(4, 1, 4) is true.
    return value >= low && value <= high;
}

int Clamp(int value, int low, int high) {
    // Clamp(5, 1, 4) gives 4 and Clamp(0, 1, 4) gives 1, so the cursor stops at a grid's edge
    // instead of wrapping.
    return value < low ? low : (value > high ? high : value);
}

// A screen's cursor grid, rows and columns counted from 1.
struct Grid {
    int rows;
    int columns;

    bool HasRow(int row) const { return InRange(row, 1, rows); }
    bool Contains(int row, int column) const { return HasRow(row) && InRange(column, 1, columns); }
};

constexpr Grid mainMenuGrid = {4, 1};
constexpr Grid dictionaryMenuGrid = {4, 1};
constexpr Grid loadMenuGrid = {5, 2};
constexpr Grid helpMenuGrid = {3, 1};
constexpr Grid mobileKeyboardGrid = {4, 4};
constexpr Grid qwertyKeyboardGrid = {4, 11};
constexpr Grid cycleKeys = {3, 3};  // the multi-tap keyboard's rows and columns of cycle keys
constexpr int suggestionLines = 5;

void ShowScreen() {
    if (screen != nullptr) {
        SDL_Flip(screen);
    }
}

void Report(const char* text) {
    pspDebugScreenInit();
    pspDebugScreenPrintf("%s", text);
}

// Appends one character to the word; false when the word is full.
bool AppendToWrittenWord(char character) {
    // A word of 63 characters takes the new one at index 63 and the terminator at 64, the last
    // slot of writtenword. A word of 64 is left as it is.
    size_t length = strlen(writtenword);
    if (length >= static_cast<size_t>(kWordLimit)) {
        return false;
    }
    writtenword[length] = character;
    writtenword[length + 1] = '\0';
    return true;
}

bool WrittenWordIsFull() {
    return strlen(writtenword) >= static_cast<size_t>(kWordLimit);
}

// A prefix that already holds 18 characters drops the new one without a word.
void AppendToPrefix(char character) {
    size_t length = strlen(intelisense);
    if (length < static_cast<size_t>(kPrefixLimit)) {
        intelisense[length] = character;
        intelisense[length + 1] = '\0';
    }
}

// An empty word is left as it is.
void ReplaceLastCharacter(char character) {
    size_t length = strlen(writtenword);
    if (length > 0) {
        writtenword[length - 1] = character;
    }
}

// The letter a shift works on, 0 to 25, whatever case IndexCharacter names it in.
int LetterOf(int index) {
    // The double modulo maps any index, negative ones too, onto 0 to 25: 30 (upper case E) gives
    // 4, and -1 gives 25.
    return ((index % 26) + 26) % 26;
}

// ---------------------------------------------------------------------------------------
// Entering screens

void ResetCursor() {
    // Has the same effect as SetAllMenusSettingToOne.
    UpDownSetting = 1;
    LeftRightSetting = 1;
    SuggesstionSetting = 1;
}

// Makes `flag` the screen shown, with the cursor at its start; draws nothing.
void SwitchTo(bool& flag) {
    // Clearing every flag before setting this one works even when flag is already set, and leaves
    // it the only screen flag on.
    SetAllMenusOff();
    flag = true;
    ResetCursor();
}

void DrawImageScreen(SDL_Surface* image) {
    surface->DrawSurface(image, screen);
    ShowScreen();
}

void DrawPlaceholder() {
    DrawImageScreen(missed);
}
void DrawHelpInfo() {
    DrawImageScreen(bghelpinfo);
}
void DrawHelpAbout() {
    DrawImageScreen(bghelpperson);
}

// A screen to enter: its flag and the function that draws it.
struct Destination {
    bool* flag;
    void (*draw)();
};

// The switch comes first so that the draw function sees the cursor reset and renders for position
// 1.
void Enter(const Destination& destination) {
    SwitchTo(*destination.flag);
    destination.draw();
}

// What CROSS enters from each row of the three menus that lead somewhere.
const Destination mainMenuItems[] = {
    {&OnLoadDictionary, DrawLoadDictionary},
    {&OnMainDictionaryMenu, DrawDictionaryMain},
    {&OnExtraMenu, DrawPlaceholder},
    {&OnHelpMainMenu, DrawHelpMain},
};
// From the dictionary menu only row 1 leads to a screen of its own, the multi-tap keyboard; the
// other rows draw the missed image.
const Destination dictionaryMenuItems[] = {
    {&OnKeyboardMobileMenu, DrawKeyboardMobile},
    {&OneRandomMenu, DrawPlaceholder},
    {&OnMissed, DrawPlaceholder},
    {&OnHistoryMenu, DrawPlaceholder},
};
const Destination helpMenuItems[] = {
    {&OnHelpAboutDictionary, DrawHelpInfo},
    {&OnHelpControlMenu, DrawPlaceholder},
    {&OnHelpAboutPersons, DrawHelpAbout},
};
// Each table needs one entry per row, since EnterItem indexes it by the cursor row.
static_assert(std::size(mainMenuItems) == mainMenuGrid.rows, "one item per row");
static_assert(std::size(dictionaryMenuItems) == dictionaryMenuGrid.rows, "one item per row");
static_assert(std::size(helpMenuItems) == helpMenuGrid.rows, "one item per row");

template <size_t N>
void EnterItem(const Destination (&items)[N]) {
    // UpDownSetting counts from 1, so row 2 enters items[1]; a row outside the table does nothing.
    if (InRange(UpDownSetting, 1, static_cast<int>(N))) {
        Enter(items[UpDownSetting - 1]);
    }
}

const Destination toMainMenu = {&OnMainMenu, DrawMainMenu};
const Destination toDictionaryMenu = {&OnMainDictionaryMenu, DrawDictionaryMain};
const Destination toHelpMenu = {&OnHelpMainMenu, DrawHelpMain};

// Draws nothing, so each caller draws the QWERTY keyboard afterwards. The multi-tap prefix is left
// as it is.
void EnterQwertyKeyboard() {
    SwitchTo(OnKeyboardQWERTYMenu);
    ShiftTime = false;
}

// Unlike entering the QWERTY keyboard, this drops the pending multi-tap character and draws at
// once.
void EnterMobileKeyboardFromQwerty() {
    SwitchTo(OnKeyboardMobileMenu);
    DeleteIntelisenseArray();
    ShiftTime = false;
    DrawKeyboardMobile();
}

// The keyboard shown, redrawn.
void DrawKeyboard() {
    // On any other screen nothing is drawn.
    if (OnKeyboardMobileMenu) {
        DrawKeyboardMobile();
    } else if (OnKeyboardQWERTYMenu) {
        DrawKeyboardQWERTY();
    }
}

// ---------------------------------------------------------------------------------------
// Multi-tap keyboard

struct Cycle {
    const char* characters;
    int length;
};

template <size_t N>
constexpr Cycle WholeTable(const char (&table)[N]) {
    // The length comes from the array size, so abc gives a cycle of 18.
    return {table, static_cast<int>(N)};
}

// The cycle keys by row and column; the punctuation key cycles through the marks before
// pmark's space.
const Cycle cycles[cycleKeys.rows][cycleKeys.columns] = {
    {WholeTable(abc), WholeTable(def), WholeTable(ghi)},
    {WholeTable(jkl), WholeTable(mno), WholeTable(pqrs)},
    {WholeTable(tuv), WholeTable(wxyz), {pmark, kSpace}},
};

const Cycle* CycleUnderCursor() {
    // The multi-tap grid is 4 by 4, but only rows 1 to 3 and columns 1 to 3 are cycle keys;
    // anywhere else this returns null.
    if (cycleKeys.Contains(UpDownSetting, LeftRightSetting)) {
        return &cycles[UpDownSetting - 1][LeftRightSetting - 1];
    }
    return nullptr;
}

// Each press on a cycle key steps IndexCharacterIntelisense and appends that character to the
// prefix. A press on the last character clears both instead, so the next press starts again at the
// first. With jkl (6 entries), six presses from -1 reach index 5; on the seventh, 5 > 4, so the
// prefix is cleared.
void MobileCross() {
    if (const Cycle* cycle = CycleUnderCursor()) {
        if (IndexCharacterIntelisense <= cycle->length - 2) {
            ++IndexCharacterIntelisense;
            AppendToPrefix(cycle->characters[IndexCharacterIntelisense]);
        } else {
            DeleteIntelisenseArray();
        }
        DrawKeyboardMobile();
        return;
    }
    if (UpDownSetting != 4) {
        return;  // column 4 of the cycle rows has no key
    }
    // Row 4 holds the four special keys, one per column.
    switch (LeftRightSetting) {
        case 1:  // Space
            // The keyboard is redrawn only when the space fits.
            if (AppendToWrittenWord(pmark[kSpace])) {
                DrawKeyboardMobile();
            }
            break;
        case 2:  // Change
            EnterQwertyKeyboard();
            // A QWERTY session entered this way starts with no letter recorded for a shift.
            IndexCharacter = 0;
            DrawKeyboardQWERTY();
            break;
        case 3:  // Delete
            DeleteCurrentCharacter();
            DrawKeyboardMobile();
            break;
        default:  // OK!
            break;
    }
}

// The commit: on a full word nothing at all; otherwise the pending character, if any, is
// appended, and the keyboard is redrawn.
void MobileCommit() {
    // The pending character stays pending after it is added; a cursor move or a completed cycle
    // clears it.
    const Cycle* cycle = CycleUnderCursor();
    if (cycle == nullptr || WrittenWordIsFull()) {
        return;
    }
    if (InRange(IndexCharacterIntelisense, 0, cycle->length - 1)) {
        AppendToWrittenWord(cycle->characters[IndexCharacterIntelisense]);
    }
    DrawKeyboardMobile();
}

// ---------------------------------------------------------------------------------------
// QWERTY keyboard

enum class QwertyKind { Letter, Mark, Delete, Ok, Shift, Space, Change };

struct QwertyKey {
    QwertyKind kind;
    int index;  // Letter: position in characters; Mark: position in pmark
};

constexpr QwertyKey L(int index) {
    return {QwertyKind::Letter, index};
}
constexpr QwertyKey M(int index) {
    return {QwertyKind::Mark, index};
}
constexpr QwertyKey kDelete = {QwertyKind::Delete, 0};
constexpr QwertyKey kOk = {QwertyKind::Ok, 0};
constexpr QwertyKey kShift = {QwertyKind::Shift, 0};
constexpr QwertyKey kSpaceKey = {QwertyKind::Space, kSpace};
constexpr QwertyKey kChange = {QwertyKind::Change, 0};

// Rows and columns follow the QWERTY picture: L indices point into characters (16 is q, 22 is w)
// and M indices point into pmark. Wide keys span several cells: shift covers columns 1 and 2 of
// row 4, space covers 3 to 9, and change covers 10 and 11.
const QwertyKey qwertyKeys[qwertyKeyboardGrid.rows][qwertyKeyboardGrid.columns] = {
    {L(16), L(22), L(4), L(17), L(19), L(24), L(20), L(8), L(14), L(15), M(1)},
    {L(0), L(18), L(3), L(5), L(6), L(7), L(9), L(10), L(11), M(8), kDelete},
    {L(25), L(23), L(2), L(21), L(1), L(13), L(12), M(4), M(6), M(3), kOk},
    {kShift, kShift, kSpaceKey, kSpaceKey, kSpaceKey, kSpaceKey, kSpaceKey, kSpaceKey, kSpaceKey,
     kChange, kChange},
};

// After typing e (IndexCharacter 4), this sets IndexCharacter to 30 and turns the word's last
// character into E.
void ShiftToUpper() {
    ShiftTime = true;
    ShiftCharactersFromLowerToUpper(IndexCharacter);
}

void ShiftToLower() {
    ShiftTime = false;
    ShiftCharactersFromUpperToLower(IndexCharacter);
}

// A letter records its lower-case index and clears ShiftTime, so that a later shift acts on this
// letter. OK returns without a redraw, and Change returns because the multi-tap keyboard draws
// itself. Every other key that acts ends in a redraw; on a full word the letter, mark and space
// keys skip it.
void QwertyCross() {
    if (!qwertyKeyboardGrid.Contains(UpDownSetting, LeftRightSetting)) {
        return;
    }
    const QwertyKey& key = qwertyKeys[UpDownSetting - 1][LeftRightSetting - 1];
    switch (key.kind) {
        case QwertyKind::Letter:
            if (WrittenWordIsFull()) {
                return;
            }
            IndexCharacter = key.index;
            ShiftTime = false;
            AppendToWrittenWord(characters[key.index]);
            break;
        case QwertyKind::Mark:
            if (WrittenWordIsFull()) {
                return;
            }
            ShiftTime = false;
            AppendToWrittenWord(pmark[key.index]);
            break;
        case QwertyKind::Space:
            if (!AppendToWrittenWord(pmark[key.index])) {
                return;
            }
            break;
        case QwertyKind::Delete:
            IndexCharacter = 0;
            ShiftTime = false;
            DeleteCurrentCharacter();
            break;
        case QwertyKind::Ok:
            ShiftTime = false;
            return;
        case QwertyKind::Shift:
            if (ShiftTime) {
                ShiftToLower();
            } else {
                ShiftToUpper();
            }
            break;
        case QwertyKind::Change:
            EnterMobileKeyboardFromQwerty();
            return;
    }
    DrawKeyboardQWERTY();
}

// ---------------------------------------------------------------------------------------
// The twelve button handlers. Each acts on the screen shown when it begins: at most one
// branch of its chain runs.

// The screens whose cursor the direction pad moves, with their grids.
struct CursorScreen {
    // A reference, bound to one of the constexpr grids above.
    bool* flag;
    const Grid& grid;
    void (*draw)();
};

// Only the entry whose flag is set matters, so the order of entries does not.
const CursorScreen cursorScreens[] = {
    {&OnMainMenu, mainMenuGrid, DrawMainMenu},
    {&OnLoadDictionary, loadMenuGrid, DrawLoadDictionary},
    {&OnMainDictionaryMenu, dictionaryMenuGrid, DrawDictionaryMain},
    {&OnHelpMainMenu, helpMenuGrid, DrawHelpMain},
    {&OnKeyboardMobileMenu, mobileKeyboardGrid, DrawKeyboardMobile},
    {&OnKeyboardQWERTYMenu, qwertyKeyboardGrid, DrawKeyboardQWERTY},
};

// Moves the cursor, clamped to the grid, and redraws; left and right do nothing on a
// menu of one column, and on the multi-tap keyboard every move drops the prefix.
void MoveCursor(int rowStep, int columnStep) {
    // On the main menu at row 4, DOWN gives Clamp(5, 1, 4) = 4: the cursor stays put but the
    // screen is still redrawn. On the multi-tap keyboard the prefix is cleared even when the clamp
    // leaves the cursor in place. Screens not listed ignore the pad.
    for (const CursorScreen& shown : cursorScreens) {
        if (!*shown.flag) {
            continue;
        }
        if (columnStep != 0 && shown.grid.columns == 1) {
            return;
        }
        if (OnKeyboardMobileMenu) {
            DeleteIntelisenseArray();
        }
        UpDownSetting = Clamp(UpDownSetting + rowStep, 1, shown.grid.rows);
        LeftRightSetting = Clamp(LeftRightSetting + columnStep, 1, shown.grid.columns);
        shown.draw();
        return;
    }
}

void CrossHandler() {
    // The background music starts only here, as the start screen gives way to the main menu.
    if (OnStartGame) {
        SwitchTo(OnMainMenu);
#ifdef BACKGROUND_MUSIC
        bgmusicchannel = audio->PlayMusic(bgmusic, -1);
#endif
        DrawMainMenu();
    } else if (OnMainMenu) {
        EnterItem(mainMenuItems);
    } else if (OnMainDictionaryMenu) {
        EnterItem(dictionaryMenuItems);
    } else if (OnHelpMainMenu) {
        EnterItem(helpMenuItems);
    } else if (OnHelpAboutDictionary) {
        // The help pages run in a ring: about the dictionary, then controls (the missed image),
        // then about persons, then back to the help menu.
        Enter({&OnHelpControlMenu, DrawPlaceholder});
    } else if (OnHelpControlMenu) {
        Enter({&OnHelpAboutPersons, DrawHelpAbout});
    } else if (OnHelpAboutPersons) {
        Enter(toHelpMenu);
    } else if (OnKeyboardMobileMenu) {
        MobileCross();
    } else if (OnKeyboardQWERTYMenu) {
        QwertyCross();
    }
}

void CircleHandler() {
    // CIRCLE goes back one level: the menus under the main menu return to it, the dictionary
    // menu's pages return to the dictionary menu, and the help pages return to the help menu. On
    // the multi-tap keyboard it commits instead. The QWERTY keyboard, the main menu and the start
    // screen ignore it.
    if (OnLoadDictionary || OnMainDictionaryMenu || OnExtraMenu || OnHelpMainMenu) {
        Enter(toMainMenu);
    } else if (OneRandomMenu || OnHistoryMenu || OnMissed) {
        Enter(toDictionaryMenu);
    } else if (OnHelpAboutDictionary || OnHelpControlMenu || OnHelpAboutPersons) {
        Enter(toHelpMenu);
    } else if (OnKeyboardMobileMenu) {
        MobileCommit();
    }
}

// From any screen but the main menu, the start screen included, this returns to the main menu and
// drops the pending multi-tap character. The written word is kept.
void StartHandler() {
    if (OnMainMenu) {
        return;
    }
    SwitchTo(OnMainMenu);
    DeleteIntelisenseArray();
    IndexCharacterIntelisense = -1;
    DrawMainMenu();
}

void DownHandler() {
    MoveCursor(1, 0);
}
void UpHandler() {
    MoveCursor(-1, 0);
}
void RightHandler() {
    MoveCursor(0, 1);
}
void LeftHandler() {
    MoveCursor(0, -1);
}

// On the multi-tap keyboard the triggers move the suggestion line, clamped to 1 to 5. On the
// QWERTY keyboard the right trigger shifts only when unshifted, and the left trigger unshifts only
// when shifted.
void RightTriggerHandler() {
    if (OnKeyboardMobileMenu) {
        SuggesstionSetting = Clamp(SuggesstionSetting + 1, 1, suggestionLines);
        DrawKeyboardMobile();
    } else if (OnKeyboardQWERTYMenu && !ShiftTime) {
        ShiftToUpper();
        DrawKeyboardQWERTY();
    }
}

void LeftTriggerHandler() {
    if (OnKeyboardMobileMenu) {
        SuggesstionSetting = Clamp(SuggesstionSetting - 1, 1, suggestionLines);
        DrawKeyboardMobile();
    } else if (OnKeyboardQWERTYMenu && ShiftTime) {
        ShiftToLower();
        DrawKeyboardQWERTY();
    }
}

// Deletes the last character of the written word on either keyboard and redraws whichever keyboard
// is shown.
void SquareHandler() {
    if (OnKeyboardMobileMenu || OnKeyboardQWERTYMenu) {
        IndexCharacter = 0;
        ShiftTime = false;
        DeleteCurrentCharacter();
        DrawKeyboard();
    }
}

void SelectHandler() {
    if (OnKeyboardMobileMenu) {
        EnterQwertyKeyboard();
        DrawKeyboardQWERTY();
    } else if (OnKeyboardQWERTYMenu) {
        EnterMobileKeyboardFromQwerty();
    }
}

// The redraw happens only when the space fits.
void TriangleHandler() {
    if ((OnKeyboardMobileMenu || OnKeyboardQWERTYMenu) && AppendToWrittenWord(pmark[kSpace])) {
        DrawKeyboard();
    }
}

struct ButtonHandler {
    unsigned int bit;
    void (*handle)();
};

// Handlers run in this order for every set bit. When CROSS and DOWN arrive together, DOWN acts on
// whatever screen CROSS has just entered.
const ButtonHandler buttonHandlers[] = {
    {PSP_CTRL_CROSS, CrossHandler},
    {PSP_CTRL_CIRCLE, CircleHandler},
    {PSP_CTRL_START, StartHandler},
    {PSP_CTRL_DOWN, DownHandler},
    {PSP_CTRL_UP, UpHandler},
    {PSP_CTRL_RIGHT, RightHandler},
    {PSP_CTRL_LEFT, LeftHandler},
    {PSP_CTRL_RTRIGGER, RightTriggerHandler},
    {PSP_CTRL_LTRIGGER, LeftTriggerHandler},
    {PSP_CTRL_SQUARE, SquareHandler},
    {PSP_CTRL_SELECT, SelectHandler},
    {PSP_CTRL_TRIANGLE, TriangleHandler},
};

// ---------------------------------------------------------------------------------------
// Drawing

template <typename Object>
struct LabelSpot {
    // A getter of Object that returns a label, and the point where that label is blitted.
    SDL_Surface* (Object::*label)();
    int x;
    int y;
};

template <typename Object, size_t N>
void DrawLabels(Object* object, const LabelSpot<Object> (&spots)[N]) {
    // CSurface::DrawLabel frees each label after blitting it, so every draw function runs an
    // engine first to render fresh ones.
    for (const LabelSpot<Object>& spot : spots) {
        surface->DrawLabel((object->*spot.label)(), screen, spot.x, spot.y);
    }
}

using MenuSpot = LabelSpot<CMenu>;
using KeySpot = LabelSpot<CKeyboard>;

// Uses menu slots 1 to 5 for the suggestion lines. It runs after the keyboard labels, which come
// from CKeyboard and not from these slots.
void DrawSuggestions() {
    menu->SuggestionEngine(SuggesstionSetting);
    const MenuSpot spots[] = {
        {&CMenu::GetLabelText1, suggestion1PosX, suggestion1PosY1},
        {&CMenu::GetLabelText2, suggestion1PosX, suggestion1PosY2},
        {&CMenu::GetLabelText3, suggestion1PosX, suggestion1PosY3},
        {&CMenu::GetLabelText4, suggestion1PosX, suggestion1PosY4},
        {&CMenu::GetLabelText5, suggestion1PosX, suggestion1PosY5},
    };
    DrawLabels(menu, spots);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Exit callback

int ExitCallback(int, int, void*) {
    sceKernelExitGame();
    return 0;
}

// Sleeping with callbacks enabled lets the kernel run ExitCallback on this thread when an exit is
// requested.
int CallbackThread(SceSize, void*) {
    int cbid = sceKernelCreateCallback("Exit Callback", ExitCallback, nullptr);
    sceKernelRegisterExitCallback(cbid);
    sceKernelSleepThreadCB();
    return 0;
}

int SetupCallbacks() {
    // Priority 17 with a 4000-byte stack. A negative id means the thread was not created; it is
    // then not started, and the id is returned as it is.
    int thid = sceKernelCreateThread("update_thread", CallbackThread, 17, 4000, 0, nullptr);
    if (thid >= 0) {
        sceKernelStartThread(thid, 0, nullptr);
    }
    return thid;
}

// ---------------------------------------------------------------------------------------
// Screen state

void SetAllMenusOff() {
    // Must list every screen flag, or SwitchTo could leave two screens on; it holds all fifteen
    // declared above.
    bool* const flags[] = {
        &OnStartGame,          &OnMainMenu,
        &OnLoadDictionary,     &OnMainDictionaryMenu,
        &OnHelpMainMenu,       &OnKeyboardMobileMenu,
        &OnKeyboardQWERTYMenu, &OnExtraMenu,
        &OneRandomMenu,        &OnMissed,
        &OnHistoryMenu,        &OnHelpAboutDictionary,
        &OnHelpControlMenu,    &OnHelpAboutPersons,
        &OneResultMenu,
    };
    for (bool* flag : flags) {
        *flag = false;
    }
}

// Has the same effect as ResetCursor.
void SetAllMenusSettingToOne() {
    SuggesstionSetting = 1;
    UpDownSetting = 1;
    LeftRightSetting = 1;
}

void RunButtonHandlers(unsigned int buttons) {
    for (const ButtonHandler& handler : buttonHandlers) {
        if (buttons & handler.bit) {
            handler.handle();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Menu screens

void DrawMainMenu() {
    // The background goes first, then the labels over it, then a flip. With the cursor outside the
    // grid, only the background shows.
    surface->DrawSurface(bgmainmenu, screen);
    if (mainMenuGrid.HasRow(UpDownSetting)) {
        menu->MainMenuEngine(UpDownSetting);
        const MenuSpot spots[] = {
            {&CMenu::GetLabelText1, generalMenuItemPosX, mainMenuItemPosY1},
            {&CMenu::GetLabelText2, generalMenuItemPosX, mainMenuItemPosY2},
            {&CMenu::GetLabelText3, generalMenuItemPosX, mainMenuItemPosY3},
            {&CMenu::GetLabelText4, generalMenuItemPosX, mainMenuItemPosY4},
        };
        DrawLabels(menu, spots);
    }
    ShowScreen();
}

void DrawDictionaryMain() {
    surface->DrawSurface(bgdictionarymainmenu, screen);
    if (dictionaryMenuGrid.HasRow(UpDownSetting)) {
        menu->DictionaryMenuEngine(UpDownSetting);
        const MenuSpot spots[] = {
            {&CMenu::GetLabelText1, generalMenuItemPosX, generalMenuItemPosY1},
            {&CMenu::GetLabelText2, generalMenuItemPosX, generalMenuItemPosY2},
            {&CMenu::GetLabelText3, generalMenuItemPosX, generalMenuItemPosY3},
            {&CMenu::GetLabelText4, generalMenuItemPosX, generalMenuItemPosY4},
            {&CMenu::GetHelpLabelText, helptextMenuPosX, helptextMenuPosY},
        };
        DrawLabels(menu, spots);
    }
    ShowScreen();
}

void DrawLoadDictionary() {
    surface->DrawSurface(bgloaddictionarmenu, screen);
    // Labels 1 to 5 form the left column at x 71 and labels 6 to 10 the right column at x 305, on
    // the same five rows.
    if (loadMenuGrid.Contains(UpDownSetting, LeftRightSetting)) {
        menu->LoadEngine(UpDownSetting, LeftRightSetting);
        const MenuSpot spots[] = {
            {&CMenu::GetLabelText1, generalMenuItemPosX, loadMenuItemPosY1},
            {&CMenu::GetLabelText2, generalMenuItemPosX, loadMenuItemPosY2},
            {&CMenu::GetLabelText3, generalMenuItemPosX, loadMenuItemPosY3},
            {&CMenu::GetLabelText4, generalMenuItemPosX, loadMenuItemPosY4},
            {&CMenu::GetLabelText5, generalMenuItemPosX, loadMenuItemPosY5},
            {&CMenu::GetLabelText6, loadMenuItemPosX, loadMenuItemPosY1},
            {&CMenu::GetLabelText7, loadMenuItemPosX, loadMenuItemPosY2},
            {&CMenu::GetLabelText8, loadMenuItemPosX, loadMenuItemPosY3},
            {&CMenu::GetLabelText9, loadMenuItemPosX, loadMenuItemPosY4},
            {&CMenu::GetLabelText10, loadMenuItemPosX, loadMenuItemPosY5},
            {&CMenu::GetHelpLabelText, helptextMenuPosX, helptextMenuPosY},
        };
        DrawLabels(menu, spots);
    }
    ShowScreen();
}

void DrawHelpMain() {
    surface->DrawSurface(bghelpmainmenu, screen);
    if (helpMenuGrid.HasRow(UpDownSetting)) {
        menu->HelpMenuEngine(UpDownSetting);
        const MenuSpot spots[] = {
            {&CMenu::GetLabelText1, generalMenuItemPosX, generalMenuItemPosY1},
            {&CMenu::GetLabelText2, generalMenuItemPosX, generalMenuItemPosY2},
            {&CMenu::GetLabelText3, generalMenuItemPosX, generalMenuItemPosY3},
            {&CMenu::GetHelpLabelText, helptextMenuPosX, helptextMenuPosY},
        };
        DrawLabels(menu, spots);
    }
    ShowScreen();
}

// ---------------------------------------------------------------------------------------
// Keyboard screens

void DrawKeyboardMobile() {
    surface->DrawSurface(keyboardmobile, screen);
    // The suggestion line must also be in 1 to 5, or no label is drawn.
    if (mobileKeyboardGrid.Contains(UpDownSetting, LeftRightSetting) &&
        InRange(SuggesstionSetting, 1, suggestionLines)) {
        keyboard->KeyboardMobileEngine(UpDownSetting, LeftRightSetting, intelisense, writtenword);
        // The intellisense key and the prefix share a spot, so the prefix is drawn over the key.
        const KeySpot spots[] = {
            {&CKeyboard::GetIntellisenseKey, keyMobileInteliseX, keyMobileInteliseY},
            {&CKeyboard::GetIntelisense, keyMobileInteliseX, keyMobileInteliseY},
            {&CKeyboard::GetWrittenWord, suggestion1PosX - 6, 48},
            {&CKeyboard::GetKeyABC, keyMobileKeyX1, keyMobileKeyY1},
            {&CKeyboard::GetKeyDEF, keyMobileKeyX2_2, keyMobileKeyY1},
            {&CKeyboard::GetKeyGHI, keyMobileKeyX3_2, keyMobileKeyY1},
            {&CKeyboard::GetKeyJKL, keyMobileKeyX1, keyMobileKeyY2},
            {&CKeyboard::GetKeyMNO, keyMobileKeyX2_2, keyMobileKeyY2},
            {&CKeyboard::GetKeyPQRS, keyMobileKeyX3, keyMobileKeyY2},
            {&CKeyboard::GetKeyTUV, keyMobileKeyX1, keyMobileKeyY3},
            {&CKeyboard::GetKeyWYZ, keyMobileKeyX2, keyMobileKeyY3},
            {&CKeyboard::GetSpecialCharacters, keyMobileKeyX3_2, keyMobileKeyY3},
            {&CKeyboard::GetKeySpace, keyMobileSpecialX1, keyMobileSpecialY},
            {&CKeyboard::GetKeyChange, keyMobileSpecialX2, keyMobileSpecialY},
            {&CKeyboard::GetKeyDelete, keyMobileSpecialX3, keyMobileSpecialY},
            {&CKeyboard::GetKeyOK, keyMobileSpecialX4, keyMobileSpecialY},
            {&CKeyboard::GetHelpLabelText, helptextMenuPosX, helptextMenuPosY},
        };
        DrawLabels(keyboard, spots);
        DrawSuggestions();
    }
    ShowScreen();
}

void DrawKeyboardQWERTY() {
    surface->DrawSurface(keyboardqwerty, screen);
    if (qwertyKeyboardGrid.Contains(UpDownSetting, LeftRightSetting)) {
        keyboard->KeyboardQWERTYEngine(UpDownSetting, LeftRightSetting, writtenword);
        static const KeySpot spots[] = {
            {&CKeyboard::GetWrittenWord, 15, 48},   {&CKeyboard::GetKeyQ, 25, 87},
            {&CKeyboard::GetKeyW, 63, 87},          {&CKeyboard::GetKeyE, 104, 87},
            {&CKeyboard::GetKeyR, 147, 87},         {&CKeyboard::GetKeyT, 186, 87},
            {&CKeyboard::GetKeyY, 227, 87},         {&CKeyboard::GetKeyU, 266, 87},
            {&CKeyboard::GetKeyI, 306, 87},         {&CKeyboard::GetKeyO, 344, 87},
            {&CKeyboard::GetKeyP, 387, 87},         {&CKeyboard::GetKeyQuestion, 428, 87},
            {&CKeyboard::GetKeyA, 25, 123},         {&CKeyboard::GetKeyS, 63, 123},
            {&CKeyboard::GetKeyD, 104, 123},        {&CKeyboard::GetKeyF, 147, 123},
            {&CKeyboard::GetKeyG, 186, 123},        {&CKeyboard::GetKeyH, 227, 123},
            {&CKeyboard::GetKeyJ, 266, 123},        {&CKeyboard::GetKeyK, 306, 123},
            {&CKeyboard::GetKeyL, 346, 123},        {&CKeyboard::GetKeyQuotes, 387, 123},
            {&CKeyboard::GetKeyDelete, 421, 123},   {&CKeyboard::GetKeyZ, 25, 160},
            {&CKeyboard::GetKeyX, 63, 160},         {&CKeyboard::GetKeyC, 104, 160},
            {&CKeyboard::GetKeyV, 147, 160},        {&CKeyboard::GetKeyB, 186, 160},
            {&CKeyboard::GetKeyN, 227, 160},        {&CKeyboard::GetKeyM, 266, 160},
            {&CKeyboard::GetKeyComa, 306, 160},     {&CKeyboard::GetKeyDot, 348, 160},
            {&CKeyboard::GetKeyNotation, 387, 160}, {&CKeyboard::GetKeyOK, 427, 160},
            {&CKeyboard::GetKeyShift, 32, 207},     {&CKeyboard::GetKeySpace, 208, 207},
            {&CKeyboard::GetKeyChange, 403, 207},
        };
        DrawLabels(keyboard, spots);
    }
    ShowScreen();
}

// ---------------------------------------------------------------------------------------
// Editing

void ShiftCharactersFromLowerToUpper(int index) {
    // Index 4 (e) and index 30 (E) both give IndexCharacter 30 and a last character E, so a second
    // shift changes nothing more.
    int letter = LetterOf(index);
    IndexCharacter = letter + 26;
    ReplaceLastCharacter(characters[letter + 26]);
}

void ShiftCharactersFromUpperToLower(int index) {
    int letter = LetterOf(index);
    IndexCharacter = letter;
    ReplaceLastCharacter(characters[letter]);
}

// An empty word is left as it is.
void DeleteCurrentCharacter() {
    size_t length = strlen(writtenword);
    if (length > 0) {
        writtenword[length - 1] = '\0';
    }
}

// Clearing the index along with the text makes the next tap on a cycle key start at its first
// character.
void DeleteIntelisenseArray() {
    IndexCharacterIntelisense = -1;
    intelisense[0] = '\0';
}

// ---------------------------------------------------------------------------------------
// Start-up and the button loop

namespace {

// Where a loaded image is stored, and the file it is loaded from.
struct Artwork {
    SDL_Surface** image;
    const char* path;
};

// Loaded first, so that the splashes can be shown before the screen artwork loads.
const Artwork splashArtwork[] = {
    {&logo, "images/tormavelisk.jpg"},
    {&logo2, "images/logo.jpg"},
    {&message, "images/aviso.jpg"},
};

// Loaded while the notice image is on screen; LoadSurface leaves null for any file that fails.
const Artwork screenArtwork[] = {
    {&missed, "images/missed.png"},
    {&bgmainmenu, "images/menu.jpg"},
    {&bgdictionarymainmenu, "images/menudictionary.jpg"},
    {&bgloaddictionarmenu, "images/loadmenu.jpg"},
    {&bghelpmainmenu, "images/helpmenu.jpg"},
    {&bghelpinfo, "images/info.jpg"},
    {&bghelpperson, "images/aboutPerson.jpg"},
    {&keyboardmobile, "images/keyboardM.jpg"},
    {&keyboardqwerty, "images/keyboard.jpg"},
};

template <size_t N>
void LoadArtwork(const Artwork (&artwork)[N]) {
    for (const Artwork& item : artwork) {
        *item.image = surface->LoadSurface(item.path);
    }
}

}  // namespace

// Order matters here. The video mode must exist before any image loads, since LoadSurface converts
// images to the screen's format. TTF_Init must come before the Init calls that open fonts.
extern "C" int SDL_main(int, char*[]) {
    SceCtrlData pad;
    SceCtrlData oldPad;

    SetupCallbacks();
    // Reads the pad once before the loop, so buttons already held at start fire nothing until the
    // state changes.
    sceCtrlReadBufferPositive(&oldPad, 1);
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) {
        Report("unable to initialize SDL");
    }
    // 22050 Hz, signed 16-bit little-endian samples, two channels and a chunk size of 5120.
    if (Mix_OpenAudio(22050, AUDIO_S16LSB, 2, 5120) != 0) {
        Report("unable to initialize audio");
    }
    SDL_ShowCursor(0);
    // The PSP's 480 by 272 screen at 32 bits, double buffered, so drawing appears only after
    // SDL_Flip.
    screen = SDL_SetVideoMode(480, 272, 32, SDL_HWSURFACE | SDL_DOUBLEBUF);
    TTF_Init();
    menu->Init();
    keyboard->Init();
    // The menus and the keyboards open the same font file: one message tells it is missing.
    if (menusurface->GetFont() == nullptr) {
        Report("unable to load font");
    }

    LoadArtwork(splashArtwork);
#ifdef BACKGROUND_MUSIC
    bgmusic = audio->LoadMusic("music/bgsound1.mp3");
#endif
    // SecondsToMicroseconds turns 1.5 seconds into 1,500,000 microseconds for
    // sceKernelDelayThread.
    surface->DrawIntro(logo, screen, 1.5);
    surface->DrawIntro(logo2, screen, 1.5);
    // This notice stays until CROSS or START; OnStartGame is still set.
    surface->DrawSurface(message, screen);
    ShowScreen();
    LoadArtwork(screenArtwork);

    for (;;) {
        sceCtrlReadBufferPositive(&pad, 1);
        // Only a change in the button mask runs handlers, so a held button fires once.
        if (pad.Buttons == oldPad.Buttons) {
            continue;
        }
        oldPad = pad;
        // The whole mask is handled, not just the new bits. Pressing CROSS while DOWN is held runs
        // both handlers, and releasing one of two held buttons runs the other's handler again.
        RunButtonHandlers(oldPad.Buttons);
    }
}
