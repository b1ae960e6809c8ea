/*
 * Renders the labels of two on-screen keyboards: a 4 by 4 multi-tap grid and an 11-column QWERTY
 * grid. Each engine has a static table of keys. Each key names a CKeyboard slot by pointer to
 * member, its text, its unselected colour and the cursor cells it covers. The engine finds the key
 * under the cursor, then renders every key of the table into its slot, that one in colorSelected.
 * Fonts are read from the global keyboardsurface for each label; Init loads them and the
 * destructor closes them and deletes the holder. Before Init, or once the holder is gone, every
 * label comes out null.
 */
#include "CKeyboard.h"

#include "CKeyboardSurface.h"

// Shared by every CKeyboard; created during static initialisation of this file.
CKeyboardSurface* keyboardsurface = new CKeyboardSurface;

namespace {
using Slot = SDL_Surface* CKeyboard::*;
using Colour = SDL_Color CKeyboard::*;
using FontGetter = TTF_Font* (CKeyboardSurface::*)();

// The cursor cells a key covers, bounds included.
struct Cells {
    // Bounds are inclusive, so a one-cell key has equal first and last values.
    int firstRow, lastRow, firstColumn, lastColumn;

    bool Covers(int row, int column) const {
        return row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
    }
};

// A one-cell key: At(1, 2) covers only row 1, column 2.
constexpr Cells At(int row, int column) {
    return Cells{row, row, column, column};
}

// A key spread along one row: Across(4, 3, 9) covers row 4, columns 3 to 9.
constexpr Cells Across(int row, int firstColumn, int lastColumn) {
    return Cells{row, row, firstColumn, lastColumn};
}

// A key: the slot of its label, its text, its colour when not selected, its cells.
struct Key {
    // A pointer to member, so one static table serves the slots of any instance.
    Slot slot;
    const char* text;
    // Also a pointer to member, read from the instance at render time.
    Colour colour;
    Cells cells;
};

// A multi-tap key with the cycle line shown while it is selected.
struct CycleKey {
    Key key;
    // Rendered as the intellisense line when its key is selected.
    const char* cycle;
};

// Cycle strings, one per multi-tap key, passed to the renderer as they stand.
const char* const kCycleABC = "abcABC\xE1\xE0\xE2\xE4\xE6\xC1\xC0\xC2\xC4\xC6\xE7\xC7";
const char* const kCycleDEF = "defDEF\xE9\xE8\xEA\xEB\xC9\xC8\xCA\xCB";
const char* const kCycleGHI = "ghiGHI\xED\xEC\xEE\xEF\xCD\xCC\xCE\xCF";
const char* const kCycleJKL = "jklJKL";
const char* const kCycleMNO = "mnoMNO\xF1\xD1\xF3\xF2\xF4\xF6\xD3\xD2\xD4\xD6";
const char* const kCyclePQRS = "pqrsPQRS\xDF";
const char* const kCycleTUV = "tuvTUV\xFA\xF9\xFB\xFC\xDA\xD9\xDB\xDC";
const char* const kCycleWXYZ = "wxyzWXYZ";
const char* const kCyclePunctuation = "\xBF?\xA1!,.:;\xBB\xAB";

// The help line for every cursor cell in rows 1 to 3 of the mobile screen.
const char* const kHelpSuggestions = "On the right side you will find some suggestions";
// The help lines of the function row, by column.
const char* const kHelpFunctionRow[] = {"Instert a space", "Change to another keyboard",
                                        "Delete last character", "SEARCH IT!"};

// These overloads let KeyAt read the Key of either table type.
const Key& KeyOf(const Key& key) {
    return key;
}
const Key& KeyOf(const CycleKey& key) {
    return key.key;
}

// The key of a table that covers the cursor cell; every cell of the grid has one.
template <typename K, size_t N>
const K* KeyAt(const K (&keys)[N], int row, int column) {
    // Cells never overlap in either table, so at most one key matches.
    for (const K& k : keys) {
        if (KeyOf(k).cells.Covers(row, column)) {
            return &k;
        }
    }
    // Not reached for a cursor inside the checked ranges, since every cell of both grids is
    // covered.
    return nullptr;
}

// The font of the holder, fetched anew for every label.
TTF_Font* FontOf(FontGetter getter) {
    // Checked for each label because the holder is nulled when a CKeyboard is destroyed.
    return keyboardsurface != nullptr ? (keyboardsurface->*getter)() : nullptr;
}

// A missing font or text gives no label; SDL_ttf is never handed either.
SDL_Surface* RenderLabel(const char* text, TTF_Font* font, SDL_Color color) {
    // A null prefix or word passed to an engine leaves that slot null.
    if (font == nullptr || text == nullptr) {
        return nullptr;
    }
    return TTF_RenderText_Blended(font, text, color);
}
}  // namespace

// The selected colour is black. Group and function keys are shades of blue, and letters a darker
// blue.
CKeyboard::CKeyboard() {
    colorSelected = SDL_Color{0, 0, 0, 0};
    colorFunctionKey = SDL_Color{130, 150, 255, 0};
    colorGroupKey = SDL_Color{0, 150, 255, 0};
    colorLetterKey = SDL_Color{0, 15, 255, 0};
}

// Frees the shared font holder, not just this instance's state; a later CKeyboard's Init then
// loads nothing.
CKeyboard::~CKeyboard() {
    if (keyboardsurface != nullptr) {
        keyboardsurface->CloseFont();
        delete keyboardsurface;
        keyboardsurface = nullptr;
    }
}

// Does nothing once the holder has been deleted.
void CKeyboard::Init() {
    if (keyboardsurface != nullptr) {
        keyboardsurface->LoadFont();
    }
}

// Cursor (2, 4) selects OK, whose cells span rows 1 to 4 of column 4, and the help line is the
// suggestions text. Cursor (4, 2) selects Change, with help "Change to another keyboard".
void CKeyboard::KeyboardMobileEngine(int row, int column, char* prefix, char* word) {
    // Rows 1 to 3 hold the nine multi-tap keys, row 4 the function keys, and column 4 only OK; all
    // 16 cells are covered.
    static const CycleKey kKeys[] = {
        {{&CKeyboard::keyABC, "abc", &CKeyboard::colorGroupKey, At(1, 1)}, kCycleABC},
        {{&CKeyboard::keyDEF, "def", &CKeyboard::colorGroupKey, At(1, 2)}, kCycleDEF},
        {{&CKeyboard::keyGHI, "ghi", &CKeyboard::colorGroupKey, At(1, 3)}, kCycleGHI},
        {{&CKeyboard::keyJKL, "jkl", &CKeyboard::colorGroupKey, At(2, 1)}, kCycleJKL},
        {{&CKeyboard::keyMNO, "mno", &CKeyboard::colorGroupKey, At(2, 2)}, kCycleMNO},
        {{&CKeyboard::keyPQRS, "pqrs", &CKeyboard::colorGroupKey, At(2, 3)}, kCyclePQRS},
        {{&CKeyboard::keyTUV, "tuv", &CKeyboard::colorGroupKey, At(3, 1)}, kCycleTUV},
        {{&CKeyboard::keyWYZ, "wxyz", &CKeyboard::colorGroupKey, At(3, 2)}, kCycleWXYZ},
        {{&CKeyboard::specialCharacters, ".,?!", &CKeyboard::colorGroupKey, At(3, 3)},
         kCyclePunctuation},
        {{&CKeyboard::keySpace, "Space", &CKeyboard::colorFunctionKey, At(4, 1)}, ""},
        {{&CKeyboard::keyChange, "Change", &CKeyboard::colorFunctionKey, At(4, 2)}, ""},
        {{&CKeyboard::keyDelete, "Delete", &CKeyboard::colorFunctionKey, At(4, 3)}, ""},
        // "OK!" is also shown selected from column 4 of the cycle rows.
        {{&CKeyboard::keyOK, "OK!", &CKeyboard::colorFunctionKey, Cells{1, 4, 4, 4}}, ""},
    };
    // Outside the grid no slot is touched, so the previous labels stay.
    if (row < 1 || row > 4 || column < 1 || column > 4) {
        return;
    }
    // Never null here: the range check and full coverage ensure a key.
    const CycleKey* selected = KeyAt(kKeys, row, column);
    // Columns 1 to 4 map to indexes 0 to 3 of the function-row help; column 4 gives "SEARCH IT!".
    const char* help = row < 4 ? kHelpSuggestions : kHelpFunctionRow[column - 1];

    // The cycle line uses the letter-key colour; the prefix, word and help line use the selected
    // colour.
    intellisenseKey =
        RenderLabel(selected->cycle, FontOf(&CKeyboardSurface::GetFontSuggestion), colorLetterKey);
    intelisenseLabel =
        RenderLabel(prefix, FontOf(&CKeyboardSurface::GetFontSuggestion), colorSelected);
    writtenWordLabel = RenderLabel(word, FontOf(&CKeyboardSurface::GetFontHelp), colorSelected);
    // Every key is rendered, not only the changed ones, so all slots reflect this cursor.
    for (const CycleKey& k : kKeys) {
        this->*k.key.slot = RenderLabel(k.key.text, FontOf(&CKeyboardSurface::GetFontKey),
                                        &k == selected ? colorSelected : this->*k.key.colour);
    }
    helpLabelText = RenderLabel(help, FontOf(&CKeyboardSurface::GetFontHelp), colorSelected);
}

// Cursor (4, 5) selects Space, which covers columns 3 to 9, so all those cells highlight the same
// label.
void CKeyboard::KeyboardQWERTYEngine(int row, int column, char* word) {
    // Rows 1 to 3 have 11 one-cell keys each; row 4 has Shift, Space and Change across all 11
    // columns.
    static const Key kKeys[] = {
        {&CKeyboard::keyQ, "Q", &CKeyboard::colorLetterKey, At(1, 1)},
        {&CKeyboard::keyW, "W", &CKeyboard::colorLetterKey, At(1, 2)},
        {&CKeyboard::keyE, "E", &CKeyboard::colorLetterKey, At(1, 3)},
        {&CKeyboard::keyR, "R", &CKeyboard::colorLetterKey, At(1, 4)},
        {&CKeyboard::keyT, "T", &CKeyboard::colorLetterKey, At(1, 5)},
        {&CKeyboard::keyY, "Y", &CKeyboard::colorLetterKey, At(1, 6)},
        {&CKeyboard::keyU, "U", &CKeyboard::colorLetterKey, At(1, 7)},
        {&CKeyboard::keyI, "I", &CKeyboard::colorLetterKey, At(1, 8)},
        {&CKeyboard::keyO, "O", &CKeyboard::colorLetterKey, At(1, 9)},
        {&CKeyboard::keyP, "P", &CKeyboard::colorLetterKey, At(1, 10)},
        {&CKeyboard::keyQuestion, "?", &CKeyboard::colorLetterKey, At(1, 11)},
        {&CKeyboard::keyA, "A", &CKeyboard::colorLetterKey, At(2, 1)},
        {&CKeyboard::keyS, "S", &CKeyboard::colorLetterKey, At(2, 2)},
        {&CKeyboard::keyD, "D", &CKeyboard::colorLetterKey, At(2, 3)},
        {&CKeyboard::keyF, "F", &CKeyboard::colorLetterKey, At(2, 4)},
        {&CKeyboard::keyG, "G", &CKeyboard::colorLetterKey, At(2, 5)},
        {&CKeyboard::keyH, "H", &CKeyboard::colorLetterKey, At(2, 6)},
        {&CKeyboard::keyJ, "J", &CKeyboard::colorLetterKey, At(2, 7)},
        {&CKeyboard::keyK, "K", &CKeyboard::colorLetterKey, At(2, 8)},
        {&CKeyboard::keyL, "L", &CKeyboard::colorLetterKey, At(2, 9)},
        {&CKeyboard::keyQuotes, "''", &CKeyboard::colorLetterKey, At(2, 10)},
        {&CKeyboard::keyDelete, "Delete", &CKeyboard::colorFunctionKey, At(2, 11)},
        {&CKeyboard::keyZ, "Z", &CKeyboard::colorLetterKey, At(3, 1)},
        {&CKeyboard::keyX, "X", &CKeyboard::colorLetterKey, At(3, 2)},
        {&CKeyboard::keyC, "C", &CKeyboard::colorLetterKey, At(3, 3)},
        {&CKeyboard::keyV, "V", &CKeyboard::colorLetterKey, At(3, 4)},
        {&CKeyboard::keyB, "B", &CKeyboard::colorLetterKey, At(3, 5)},
        {&CKeyboard::keyN, "N", &CKeyboard::colorLetterKey, At(3, 6)},
        {&CKeyboard::keyM, "M", &CKeyboard::colorLetterKey, At(3, 7)},
        {&CKeyboard::keyComa, ",", &CKeyboard::colorLetterKey, At(3, 8)},
        {&CKeyboard::keyDot, ".", &CKeyboard::colorLetterKey, At(3, 9)},
        {&CKeyboard::keyNotation, "!", &CKeyboard::colorLetterKey, At(3, 10)},
        {&CKeyboard::keyOK, "OK!", &CKeyboard::colorFunctionKey, At(3, 11)},
        {&CKeyboard::keyShift, "Shift", &CKeyboard::colorFunctionKey, Across(4, 1, 2)},
        {&CKeyboard::keySpace, "Space", &CKeyboard::colorFunctionKey, Across(4, 3, 9)},
        {&CKeyboard::keyChange, "Change", &CKeyboard::colorFunctionKey, Across(4, 10, 11)},
    };
    // A wider column range than the mobile screen; an out-of-range cursor leaves the slots
    // unchanged.
    if (row < 1 || row > 4 || column < 1 || column > 11) {
        return;
    }
    const Key* selected = KeyAt(kKeys, row, column);

    // The written word is the only extra label here. The prefix, cycle-line and help slots keep
    // whatever an earlier mobile call left.
    writtenWordLabel = RenderLabel(word, FontOf(&CKeyboardSurface::GetFontHelp), colorSelected);
    // Delete, OK, Space and Change share slots with the mobile screen and overwrite its labels.
    for (const Key& k : kKeys) {
        this->*k.slot = RenderLabel(k.text, FontOf(&CKeyboardSurface::GetFontKey),
                                    &k == selected ? colorSelected : this->*k.colour);
    }
}

// Getters return the slot as last rendered, or null before any engine call has filled it.
SDL_Surface* CKeyboard::GetKeyABC() {
    return keyABC;
}
SDL_Surface* CKeyboard::GetKeyDEF() {
    return keyDEF;
}
SDL_Surface* CKeyboard::GetKeyGHI() {
    return keyGHI;
}
SDL_Surface* CKeyboard::GetKeyJKL() {
    return keyJKL;
}
SDL_Surface* CKeyboard::GetKeyMNO() {
    return keyMNO;
}
SDL_Surface* CKeyboard::GetKeyPQRS() {
    return keyPQRS;
}
SDL_Surface* CKeyboard::GetKeyTUV() {
    return keyTUV;
}
SDL_Surface* CKeyboard::GetKeyWYZ() {
    return keyWYZ;
}
SDL_Surface* CKeyboard::GetSpecialCharacters() {
    return specialCharacters;
}
// The cycle line of the selected mobile key.
SDL_Surface* CKeyboard::GetIntellisenseKey() {
    return intellisenseKey;
}
SDL_Surface* CKeyboard::GetKeySpace() {
    return keySpace;
}
SDL_Surface* CKeyboard::GetKeyChange() {
    return keyChange;
}
SDL_Surface* CKeyboard::GetKeyDelete() {
    return keyDelete;
}
SDL_Surface* CKeyboard::GetKeyOK() {
    return keyOK;
}
// The prefix label, separate from GetIntellisenseKey.
SDL_Surface* CKeyboard::GetIntelisense() {
    return intelisenseLabel;
}
SDL_Surface* CKeyboard::GetWrittenWord() {
    return writtenWordLabel;
}
SDL_Surface* CKeyboard::GetHelpLabelText() {
    return helpLabelText;
}
// The letter and punctuation slots from here on are filled only by the QWERTY engine.
SDL_Surface* CKeyboard::GetKeyA() {
    return keyA;
}
SDL_Surface* CKeyboard::GetKeyB() {
    return keyB;
}
SDL_Surface* CKeyboard::GetKeyC() {
    return keyC;
}
SDL_Surface* CKeyboard::GetKeyD() {
    return keyD;
}
SDL_Surface* CKeyboard::GetKeyE() {
    return keyE;
}
SDL_Surface* CKeyboard::GetKeyF() {
    return keyF;
}
SDL_Surface* CKeyboard::GetKeyG() {
    return keyG;
}
SDL_Surface* CKeyboard::GetKeyH() {
    return keyH;
}
SDL_Surface* CKeyboard::GetKeyI() {
    return keyI;
}
SDL_Surface* CKeyboard::GetKeyJ() {
    return keyJ;
}
SDL_Surface* CKeyboard::GetKeyK() {
    return keyK;
}
SDL_Surface* CKeyboard::GetKeyL() {
    return keyL;
}
SDL_Surface* CKeyboard::GetKeyM() {
    return keyM;
}
SDL_Surface* CKeyboard::GetKeyN() {
    return keyN;
}
SDL_Surface* CKeyboard::GetKeyO() {
    return keyO;
}
SDL_Surface* CKeyboard::GetKeyP() {
    return keyP;
}
SDL_Surface* CKeyboard::GetKeyQ() {
    return keyQ;
}
SDL_Surface* CKeyboard::GetKeyR() {
    return keyR;
}
SDL_Surface* CKeyboard::GetKeyS() {
    return keyS;
}
SDL_Surface* CKeyboard::GetKeyT() {
    return keyT;
}
SDL_Surface* CKeyboard::GetKeyU() {
    return keyU;
}
SDL_Surface* CKeyboard::GetKeyV() {
    return keyV;
}
SDL_Surface* CKeyboard::GetKeyW() {
    return keyW;
}
SDL_Surface* CKeyboard::GetKeyX() {
    return keyX;
}
SDL_Surface* CKeyboard::GetKeyY() {
    return keyY;
}
SDL_Surface* CKeyboard::GetKeyZ() {
    return keyZ;
}
SDL_Surface* CKeyboard::GetKeyQuestion() {
    return keyQuestion;
}
SDL_Surface* CKeyboard::GetKeyDot() {
    return keyDot;
}
SDL_Surface* CKeyboard::GetKeyQuotes() {
    return keyQuotes;
}
SDL_Surface* CKeyboard::GetKeyNotation() {
    return keyNotation;
}
SDL_Surface* CKeyboard::GetKeyComa() {
    return keyComa;
}
SDL_Surface* CKeyboard::GetKeyShift() {
    return keyShift;
}

// Writes no slot; a null font or text gives null.
SDL_Surface* CKeyboard::DrawLabel(const char* text, TTF_Font* font, SDL_Color color) {
    return RenderLabel(text, font, color);
}
