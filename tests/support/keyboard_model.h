// The labels of the two keyboard screens as the program must draw them, written
// once for the keyboard store's tests (what each renderer renders into which slot) and the
// main unit's tests (what each drawing function blits where).
#ifndef TEST_KEYBOARD_MODEL_H
#define TEST_KEYBOARD_MODEL_H

#include <string>
#include <vector>

#include "CKeyboard.h"

namespace model {

struct Rgb {
    int r, g, b;
};

const Rgb kBlack{0, 0, 0};
const Rgb kGroupKey{0, 150, 255};       // a cycle key of the multi-tap keyboard
const Rgb kFunctionKey{130, 150, 255};  // Space, Change, Delete, OK!, Shift
const Rgb kLetterKey{0, 15, 255};       // a QWERTY character key, and the cycle line

// The keyboard holder's four fonts.
enum class KeyFont { Key, Word, Suggestion, Help };

using Slot = SDL_Surface* (CKeyboard::*)();

// One label of a keyboard screen, in render (and blit) order.
struct KeyLabel {
    Slot slot;  // the store's getter of the label
    std::string text;
    KeyFont font;
    Rgb colour;
    int x, y;  // where the drawing function blits it
    bool key;  // one of the keys, of which exactly one is black
};

// The nine cycle keys of the multi-tap keyboard, in render order.
struct CycleKey {
    const char* text;
    Slot slot;
    const char* cycle;
    size_t length;
    int row, column;
    int x, y;
};

inline const CycleKey kCycleKeys[] = {
    {"abc", &CKeyboard::GetKeyABC, "abcABC\xE1\xE0\xE2\xE4\xE6\xC1\xC0\xC2\xC4\xC6\xE7\xC7", 18, 1,
     1, 17, 83},
    {"def", &CKeyboard::GetKeyDEF, "defDEF\xE9\xE8\xEA\xEB\xC9\xC8\xCA\xCB", 14, 1, 2, 56, 83},
    {"ghi", &CKeyboard::GetKeyGHI, "ghiGHI\xED\xEC\xEE\xEF\xCD\xCC\xCE\xCF", 14, 1, 3, 96, 83},
    {"jkl", &CKeyboard::GetKeyJKL, "jklJKL", 6, 2, 1, 17, 119},
    {"mno", &CKeyboard::GetKeyMNO, "mnoMNO\xF1\xD1\xF3\xF2\xF4\xF6\xD3\xD2\xD4\xD6", 16, 2, 2, 56,
     119},
    {"pqrs", &CKeyboard::GetKeyPQRS, "pqrsPQRS\xDF", 9, 2, 3, 93, 119},
    {"tuv", &CKeyboard::GetKeyTUV, "tuvTUV\xFA\xF9\xFB\xFC\xDA\xD9\xDB\xDC", 14, 3, 1, 17, 155},
    {"wxyz", &CKeyboard::GetKeyWYZ, "wxyzWXYZ", 8, 3, 2, 53, 155},
    {".,?!", &CKeyboard::GetSpecialCharacters, "\xBF?\xA1!,.:;\xBB\xAB", 10, 3, 3, 96, 155},
};

// The multi-tap cycle of the key at (row, column), rows and columns 1 to 3; "" elsewhere.
inline std::string CycleOf(int row, int column) {
    for (const CycleKey& key : kCycleKeys) {
        if (key.row == row && key.column == column) {
            return key.cycle;
        }
    }
    return "";
}

// The multi-tap screen's labels with the cursor at (row, column), rows and columns 1 to 4.
inline std::vector<KeyLabel> MobileLabels(int row, int column, const std::string& prefix,
                                          const std::string& word) {
    struct FunctionKey {
        const char* text;
        Slot slot;
        int x;
        const char* help;
    };
    static const FunctionKey functionKeys[] = {
        {"Space", &CKeyboard::GetKeySpace, 19, "Instert a space"},
        {"Change", &CKeyboard::GetKeyChange, 77, "Change to another keyboard"},
        {"Delete", &CKeyboard::GetKeyDelete, 140, "Delete last character"},
        {"OK!", &CKeyboard::GetKeyOK, 210, "SEARCH IT!"},
    };
    // Row 4 holds the function keys; column 4 of rows 1 to 3 shows "OK!" selected.
    const int selectedFunction = row == 4 ? column - 1 : (column == 4 ? 3 : -1);
    std::vector<KeyLabel> labels = {
        {&CKeyboard::GetIntellisenseKey, CycleOf(row, column), KeyFont::Suggestion, kLetterKey, 8,
         53, false},
        {&CKeyboard::GetIntelisense, prefix, KeyFont::Suggestion, kBlack, 8, 53, false},
        {&CKeyboard::GetWrittenWord, word, KeyFont::Help, kBlack, 144, 48, false},
    };
    for (const CycleKey& key : kCycleKeys) {
        const bool selected = key.row == row && key.column == column;
        labels.push_back(
            {key.slot, key.text, KeyFont::Key, selected ? kBlack : kGroupKey, key.x, key.y, true});
    }
    for (int i = 0; i < 4; ++i) {
        const FunctionKey& key = functionKeys[i];
        labels.push_back({key.slot, key.text, KeyFont::Key,
                          i == selectedFunction ? kBlack : kFunctionKey, key.x, 213, true});
    }
    const char* help = row == 4 ? functionKeys[column - 1].help
                                : "On the right side you will find some suggestions";
    labels.push_back({&CKeyboard::GetHelpLabelText, help, KeyFont::Help, kBlack, 5, 252, false});
    return labels;
}

// The QWERTY screen's labels with the cursor at (row, column), rows 1 to 4, columns 1 to 11.
inline std::vector<KeyLabel> QwertyLabels(int row, int column, const std::string& word) {
    struct Key {
        const char* text;
        Slot slot;
        int x, y;
        bool function;
        int row, firstColumn, lastColumn;
    };
    static const Key keys[] = {
        {"Q", &CKeyboard::GetKeyQ, 25, 87, false, 1, 1, 1},
        {"W", &CKeyboard::GetKeyW, 63, 87, false, 1, 2, 2},
        {"E", &CKeyboard::GetKeyE, 104, 87, false, 1, 3, 3},
        {"R", &CKeyboard::GetKeyR, 147, 87, false, 1, 4, 4},
        {"T", &CKeyboard::GetKeyT, 186, 87, false, 1, 5, 5},
        {"Y", &CKeyboard::GetKeyY, 227, 87, false, 1, 6, 6},
        {"U", &CKeyboard::GetKeyU, 266, 87, false, 1, 7, 7},
        {"I", &CKeyboard::GetKeyI, 306, 87, false, 1, 8, 8},
        {"O", &CKeyboard::GetKeyO, 344, 87, false, 1, 9, 9},
        {"P", &CKeyboard::GetKeyP, 387, 87, false, 1, 10, 10},
        {"?", &CKeyboard::GetKeyQuestion, 428, 87, false, 1, 11, 11},
        {"A", &CKeyboard::GetKeyA, 25, 123, false, 2, 1, 1},
        {"S", &CKeyboard::GetKeyS, 63, 123, false, 2, 2, 2},
        {"D", &CKeyboard::GetKeyD, 104, 123, false, 2, 3, 3},
        {"F", &CKeyboard::GetKeyF, 147, 123, false, 2, 4, 4},
        {"G", &CKeyboard::GetKeyG, 186, 123, false, 2, 5, 5},
        {"H", &CKeyboard::GetKeyH, 227, 123, false, 2, 6, 6},
        {"J", &CKeyboard::GetKeyJ, 266, 123, false, 2, 7, 7},
        {"K", &CKeyboard::GetKeyK, 306, 123, false, 2, 8, 8},
        {"L", &CKeyboard::GetKeyL, 346, 123, false, 2, 9, 9},
        {"''", &CKeyboard::GetKeyQuotes, 387, 123, false, 2, 10, 10},
        {"Delete", &CKeyboard::GetKeyDelete, 421, 123, true, 2, 11, 11},
        {"Z", &CKeyboard::GetKeyZ, 25, 160, false, 3, 1, 1},
        {"X", &CKeyboard::GetKeyX, 63, 160, false, 3, 2, 2},
        {"C", &CKeyboard::GetKeyC, 104, 160, false, 3, 3, 3},
        {"V", &CKeyboard::GetKeyV, 147, 160, false, 3, 4, 4},
        {"B", &CKeyboard::GetKeyB, 186, 160, false, 3, 5, 5},
        {"N", &CKeyboard::GetKeyN, 227, 160, false, 3, 6, 6},
        {"M", &CKeyboard::GetKeyM, 266, 160, false, 3, 7, 7},
        {",", &CKeyboard::GetKeyComa, 306, 160, false, 3, 8, 8},
        {".", &CKeyboard::GetKeyDot, 348, 160, false, 3, 9, 9},
        {"!", &CKeyboard::GetKeyNotation, 387, 160, false, 3, 10, 10},
        {"OK!", &CKeyboard::GetKeyOK, 427, 160, true, 3, 11, 11},
        {"Shift", &CKeyboard::GetKeyShift, 32, 207, true, 4, 1, 2},
        {"Space", &CKeyboard::GetKeySpace, 208, 207, true, 4, 3, 9},
        {"Change", &CKeyboard::GetKeyChange, 403, 207, true, 4, 10, 11},
    };
    std::vector<KeyLabel> labels = {
        {&CKeyboard::GetWrittenWord, word, KeyFont::Help, kBlack, 15, 48, false}};
    for (const Key& key : keys) {
        const bool selected =
            key.row == row && column >= key.firstColumn && column <= key.lastColumn;
        const Rgb own = key.function ? kFunctionKey : kLetterKey;
        labels.push_back(
            {key.slot, key.text, KeyFont::Key, selected ? kBlack : own, key.x, key.y, true});
    }
    return labels;
}

}  // namespace model

#endif
