/*
 * Builds the texts of the menu screens and renders them as SDL_ttf labels. The constructor stores
 * each text as a std::string and as a heap-allocated C-string copy. The engine methods render the
 * copies with the global menusurface's fonts into the shared labelText slots. They highlight the
 * selected item and, on the dictionary, help and load screens, add a hint in the help font. Init
 * loads the fonts first. A screen with fewer items leaves the higher slots as an earlier screen
 * drew them. The destructor closes the fonts, frees every copy and deletes the holder.
 */
#include "CMenu.h"
#include "CMenuSurface.h"

#include <cstring>
#include <initializer_list>

// Shared by every CMenu and deleted by its destructor.
CMenuSurface* menusurface = new CMenuSurface;

namespace {

// The text of all five suggestion labels.
const char* const kSuggestionText = "blubb";

// One text entry: the string, its private copy and the text it is given.
struct TextEntry {
    // The string and its copy are kept side by side; the engines render only the copy.
    std::string* text;
    char** copy;
    const char* value;
};

// Fills one batch of entries: assigns every string, then allocates every copy, then copies
// every string with its terminating NUL.
void FillBatch(std::initializer_list<TextEntry> batch) {
    for (const TextEntry& entry : batch) {
        *entry.text = entry.value;
    }
    // Each entry gets its own array, even for repeated texts such as the ten load labels; the
    // destructor releases them with delete[].
    for (const TextEntry& entry : batch) {
        *entry.copy = new char[entry.text->length() + 1];
    }
    for (const TextEntry& entry : batch) {
        // Copies length + 1 bytes so the terminating NUL comes along.
        std::memcpy(*entry.copy, entry.text->c_str(), entry.text->length() + 1);
    }
}

// One label of a screen: the slot it is rendered into and its text.
struct Label {
    // Points to a CMenu slot; a null slot in the help argument means no help line.
    SDL_Surface** slot;
    const char* text;
};

// A missing font gives no label; SDL_ttf is never handed a null font.
SDL_Surface* RenderLabel(const char* text, TTF_Font* font, SDL_Color color) {
    // Null when no font is at hand.
    return font != nullptr ? TTF_RenderText_Blended(font, text, color) : nullptr;
}

// Renders the items of a screen in slot order, the one at `highlighted` (1-based) in the
// selected colour, then the help line, when there is one, in the help font.
void RenderScreen(std::initializer_list<Label> items, int highlighted, SDL_Color selected,
                  SDL_Color normal, Label help = {nullptr, nullptr}) {
    // Counts from 1 to match the 1-based highlight; a value beyond the list highlights nothing.
    int number = 1;
    for (const Label& item : items) {
        *item.slot = RenderLabel(item.text, menusurface->GetFont(),
                                 number == highlighted ? selected : normal);
        ++number;
    }
    // The hint uses the selected colour, not the normal one.
    if (help.slot != nullptr) {
        *help.slot = RenderLabel(help.text, menusurface->GetHelpFont(), selected);
    }
}

// Both bounds are inclusive.
bool InRange(int value, int first, int last) {
    return value >= first && value <= last;
}

}  // namespace

// Selected is black and normal is grey (100, 100, 100). All texts are copied here, so the engines
// need only Init's fonts.
CMenu::CMenu() {
    colorSelected.r = 0;
    colorSelected.g = 0;
    colorSelected.b = 0;
    colorNormal.r = 100;
    colorNormal.g = 100;
    colorNormal.b = 100;
    MainMenuLabelInit();
    LoadMenuLabelInit();
    DictionaryMainMenuLabelInit();
    HelpMainMenuLabelInit();
}

// Deletes the shared holder, so its fonts are gone for every other CMenu. A later destructor finds
// it null and skips the close; deleting null does nothing.
CMenu::~CMenu() {
    if (menusurface != nullptr) {
        menusurface->CloseFont();
    }
    // All 29 copies that the four label inits allocate, each freed with delete[].
    char* const copies[] = {
        mainMenuLabel1CStr,       mainMenuLabel2CStr,       mainMenuLabel3CStr,
        mainMenuLabel4CStr,       dictionaryMenuLabel1CStr, dictionaryMenuLabel2CStr,
        dictionaryMenuLabel3CStr, dictionaryMenuLabel4CStr, dictionaryMenuHint1CStr,
        dictionaryMenuHint2CStr,  dictionaryMenuHint3CStr,  dictionaryMenuHint4CStr,
        helpMenuLabel1CStr,       helpMenuLabel2CStr,       helpMenuLabel3CStr,
        helpMenuHint1CStr,        helpMenuHint2CStr,        helpMenuHint3CStr,
        loadMenuLabel1CStr,       loadMenuLabel2CStr,       loadMenuLabel3CStr,
        loadMenuLabel4CStr,       loadMenuLabel5CStr,       loadMenuLabel6CStr,
        loadMenuLabel7CStr,       loadMenuLabel8CStr,       loadMenuLabel9CStr,
        loadMenuLabel10CStr,      loadMenuHintCStr,
    };
    for (char* copy : copies) {
        delete[] copy;
    }
    delete menusurface;
    menusurface = nullptr;
}

// Texts of the main screen, rendered by MainMenuEngine in this order.
void CMenu::MainMenuLabelInit() {
    FillBatch({
        {&mainMenuLabel1, &mainMenuLabel1CStr, "Load Dictionaries"},
        {&mainMenuLabel2, &mainMenuLabel2CStr, "Dictionary"},
        {&mainMenuLabel3, &mainMenuLabel3CStr, "Extra"},
        {&mainMenuLabel4, &mainMenuLabel4CStr, "Help"},
    });
}

// The ten load slots, then the hint in a batch of its own.
void CMenu::LoadMenuLabelInit() {
    FillBatch({
        {&loadMenuLabel1, &loadMenuLabel1CStr, "not available"},
        {&loadMenuLabel2, &loadMenuLabel2CStr, "not available"},
        {&loadMenuLabel3, &loadMenuLabel3CStr, "not available"},
        {&loadMenuLabel4, &loadMenuLabel4CStr, "not available"},
        {&loadMenuLabel5, &loadMenuLabel5CStr, "not available"},
        {&loadMenuLabel6, &loadMenuLabel6CStr, "not available"},
        {&loadMenuLabel7, &loadMenuLabel7CStr, "not available"},
        {&loadMenuLabel8, &loadMenuLabel8CStr, "not available"},
        {&loadMenuLabel9, &loadMenuLabel9CStr, "not available"},
        {&loadMenuLabel10, &loadMenuLabel10CStr, "not available"},
    });
    FillBatch({
        {&loadMenuHint, &loadMenuHintCStr,
         "Profesor Zel\xFA"
         ": Just select one dictionary"},
    });
}

// DictionaryMenuEngine pairs labels 1 to 4 with hints 1 to 4 by item number.
void CMenu::DictionaryMainMenuLabelInit() {
    FillBatch({
        {&dictionaryMenuLabel1, &dictionaryMenuLabel1CStr, "Search"},
        {&dictionaryMenuLabel2, &dictionaryMenuLabel2CStr, "Search Random"},
        {&dictionaryMenuLabel3, &dictionaryMenuLabel3CStr, "Search Online"},
        {&dictionaryMenuLabel4, &dictionaryMenuLabel4CStr, "History"},
    });
    FillBatch({
        {&dictionaryMenuHint1, &dictionaryMenuHint1CStr,
         "Profesor Zel\xFA"
         ": You can searchs a word in the actual dictionary"},
        {&dictionaryMenuHint2, &dictionaryMenuHint2CStr,
         "Profesor Zel\xFA"
         ": You can do a random searchs in the actual dictionary. It is pretty "
         "cool."},
        {&dictionaryMenuHint3, &dictionaryMenuHint3CStr,
         "Profesor Zel\xFA"
         ": Search on some Dictionary-Website. Don't forget to put WiFi button "
         "ON!"},
        {&dictionaryMenuHint4, &dictionaryMenuHint4CStr,
         "Profesor Zel\xFA"
         ": List of the last 5 searchs, you have done."},
    });
}

// Three labels and three hints, paired by item in HelpMenuEngine.
void CMenu::HelpMainMenuLabelInit() {
    FillBatch({
        {&helpMenuLabel1, &helpMenuLabel1CStr, "Info"},
        {&helpMenuLabel2, &helpMenuLabel2CStr, "Control"},
        {&helpMenuLabel3, &helpMenuLabel3CStr, "About"},
    });
    FillBatch({
        {&helpMenuHint1, &helpMenuHint1CStr,
         "Profesor Zel\xFA"
         ": Some hints about the application"},
        {&helpMenuHint2, &helpMenuHint2CStr,
         "Profesor Zel\xFA"
         ": About the control settings."},
        {&helpMenuHint3, &helpMenuHint3CStr,
         "Profesor Zel\xFA"
         ": About us, me and my creator."},
    });
}

// Loads the fonts the engines render with.
void CMenu::Init() {
    menusurface->LoadFont();
}

// An item outside 1 to 4 leaves every slot as it was; slots 5 to 10 and the help slot are never
// touched here.
void CMenu::MainMenuEngine(int item) {
    if (!InRange(item, 1, 4)) {
        return;
    }
    RenderScreen({{&labelText1, mainMenuLabel1CStr},
                  {&labelText2, mainMenuLabel2CStr},
                  {&labelText3, mainMenuLabel3CStr},
                  {&labelText4, mainMenuLabel4CStr}},
                 item, colorSelected, colorNormal);
}

void CMenu::DictionaryMenuEngine(int item) {
    if (!InRange(item, 1, 4)) {
        return;
    }
    // Indexed by item - 1, which is 0 to 3 after the range check; item 2 shows the random-search
    // hint.
    const char* const hints[] = {dictionaryMenuHint1CStr, dictionaryMenuHint2CStr,
                                 dictionaryMenuHint3CStr, dictionaryMenuHint4CStr};
    RenderScreen({{&labelText1, dictionaryMenuLabel1CStr},
                  {&labelText2, dictionaryMenuLabel2CStr},
                  {&labelText3, dictionaryMenuLabel3CStr},
                  {&labelText4, dictionaryMenuLabel4CStr}},
                 item, colorSelected, colorNormal, {&helpLabelText, hints[item - 1]});
}

// Three items, so labelText4 keeps whatever an earlier screen left in it.
void CMenu::HelpMenuEngine(int item) {
    if (!InRange(item, 1, 3)) {
        return;
    }
    const char* const hints[] = {helpMenuHint1CStr, helpMenuHint2CStr, helpMenuHint3CStr};
    RenderScreen({{&labelText1, helpMenuLabel1CStr},
                  {&labelText2, helpMenuLabel2CStr},
                  {&labelText3, helpMenuLabel3CStr}},
                 item, colorSelected, colorNormal, {&helpLabelText, hints[item - 1]});
}

// Five rows in two columns; column 1 is slots 1 to 5, column 2 slots 6 to 10.
void CMenu::LoadEngine(int row, int column) {
    // Row and column are checked separately; both must be in range.
    if (!InRange(row, 1, 5)) {
        return;
    }
    if (!InRange(column, 1, 2)) {
        return;
    }
    // Row 3, column 2 highlights 3 + 5 * 1 = 8, that is labelText8. The hint line is the same for
    // every slot.
    RenderScreen({{&labelText1, loadMenuLabel1CStr},
                  {&labelText2, loadMenuLabel2CStr},
                  {&labelText3, loadMenuLabel3CStr},
                  {&labelText4, loadMenuLabel4CStr},
                  {&labelText5, loadMenuLabel5CStr},
                  {&labelText6, loadMenuLabel6CStr},
                  {&labelText7, loadMenuLabel7CStr},
                  {&labelText8, loadMenuLabel8CStr},
                  {&labelText9, loadMenuLabel9CStr},
                  {&labelText10, loadMenuLabel10CStr}},
                 row + 5 * (column - 1), colorSelected, colorNormal,
                 {&helpLabelText, loadMenuHintCStr});
}

// Five identical labels where only the highlight moves. No help line is rendered, so the help slot
// keeps its last value.
void CMenu::SuggestionEngine(int item) {
    if (!InRange(item, 1, 5)) {
        return;
    }
    RenderScreen({{&labelText1, kSuggestionText},
                  {&labelText2, kSuggestionText},
                  {&labelText3, kSuggestionText},
                  {&labelText4, kSuggestionText},
                  {&labelText5, kSuggestionText}},
                 item, colorSelected, colorNormal);
}

// Getters return the slot as last rendered by any screen.
SDL_Surface* CMenu::GetLabelText1() {
    return labelText1;
}
SDL_Surface* CMenu::GetLabelText2() {
    return labelText2;
}
SDL_Surface* CMenu::GetLabelText3() {
    return labelText3;
}
SDL_Surface* CMenu::GetLabelText4() {
    return labelText4;
}
SDL_Surface* CMenu::GetLabelText5() {
    return labelText5;
}
SDL_Surface* CMenu::GetLabelText6() {
    return labelText6;
}
SDL_Surface* CMenu::GetLabelText7() {
    return labelText7;
}
SDL_Surface* CMenu::GetLabelText8() {
    return labelText8;
}
SDL_Surface* CMenu::GetLabelText9() {
    return labelText9;
}
SDL_Surface* CMenu::GetLabelText10() {
    return labelText10;
}
SDL_Surface* CMenu::GetHelpLabelText() {
    return helpLabelText;
}

// Writes no slot; a null font gives null.
SDL_Surface* CMenu::DrawLabel(const char* text, TTF_Font* font, SDL_Color color) {
    return RenderLabel(text, font, color);
}
