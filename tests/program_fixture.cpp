/*
 * Turns what the program draws during a button press into readable text and builds the matching
 * expected frames from the menu and keyboard models, so that tests can compare the two as string
 * lists. SetUp stops any recording, fetches the screen, opens the fonts once per process, restores
 * every program global to the values snapshotted before main, and reattaches the artwork loaded
 * once per process. Press records exactly one handler run and checks it. Steps() then pairs the
 * recorded renders with their blits and names images and fonts by pointer. The Frame builders
 * produce the same strings from the model.
 */
#include "program_fixture.h"

#include <stdio.h>
#include <string.h>

#include <deque>
#include <iterator>
#include <map>

#include "artwork.h"
#include "menu_model.h"
#include "sdl_environment.h"

namespace program {

// LabelStep prints only r, g and b, so the zero alpha of both colours never takes part in a
// comparison; black marks the selected line and grey the others.
const SDL_Color kBlack = {0, 0, 0, 0};
const SDL_Color kGrey = {100, 100, 100, 0};

namespace {

// Non-printable and non-ASCII bytes as \xNN, so that Latin-1 texts compare readably.
std::string Escaped(const std::string& text) {
    // Printable ASCII is kept as is; the backslash is escaped too, so an escaped byte can never be
    // mistaken for a literal backslash. For example, byte 0xE9 becomes the four characters \xE9.
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            // Eight bytes hold the four output characters plus the terminator.
            snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        }
    }
    return out;
}

std::string FontName(TTF_Font* font) {
    if (font == nullptr) {
        return "no font";
    }
    // The table is rebuilt on every call, so it always compares against the font pointers the
    // surfaces hold now, which only exist after their Init. If two getters return the same
    // pointer, the first name in the list wins.
    const std::pair<TTF_Font*, const char*> fonts[] = {
        {menusurface->GetFont(), "item"},
        {menusurface->GetHelpFont(), "menuhelp"},
        {keyboardsurface->GetFontKey(), "key"},
        {keyboardsurface->GetFontSuggestion(), "cycle"},
        {keyboardsurface->GetFontHelp(), "keyhelp"},
        {keyboardsurface->GetFontWord(), "word"},
    };
    for (const auto& entry : fonts) {
        if (entry.first == font) {
            return entry.second;
        }
    }
    return "unknown font";
}

std::string ImageName(SDL_Surface* image) {
    if (image == nullptr) {
        return "null";
    }
// The X-macro pairs each artwork global's current pointer with that global's identifier as a
// string, so recorded images are named after the variable that holds them.
#define DICTIONARY_ARTWORK_NAME(global, path) {global, #global},
    const std::pair<SDL_Surface*, const char*> images[] = {
        DICTIONARY_ARTWORK(DICTIONARY_ARTWORK_NAME)};
#undef DICTIONARY_ARTWORK_NAME
    for (const auto& entry : images) {
        if (entry.first == image) {
            return entry.second;
        }
    }
    return "unknown image";
}

// One step of a recording: an image blit, a label blit (with its render) or a flip.
struct Step {
    // UnrenderedLabel is a blit with a destination rectangle for which no matching render was
    // recorded.
    enum Kind { Image, Label, UnrenderedLabel, Flip } kind;
    const recorder::Event* event;
    const recorder::Event* render;  // Label only
};

// Pairs each text render with the later blit of the same surface. Renders are keyed by surface, so
// a second render of one surface replaces the first. Renders that returned null are queued and
// matched in order to blits of a null surface. Example: Render s1 "a", Render s2 "b", Blit s2,
// Blit s1, Flip gives Label b, Label a, Flip. The returned pointers point into recorder::Events()
// and stay valid only until the next recording.
std::vector<Step> StepsOfRecording() {
    std::vector<Step> steps;
    std::map<SDL_Surface*, const recorder::Event*> pending;  // rendered, not yet blitted
    std::deque<const recorder::Event*> pendingNull;          // renders that gave no label
    for (const recorder::Event& e : recorder::Events()) {
        switch (e.kind) {
            case recorder::Kind::Render:
                if (e.surface != nullptr) {
                    pending[e.surface] = &e;
                } else {
                    pendingNull.push_back(&e);
                }
                break;
            case recorder::Kind::Blit: {
                // A blit without a destination rectangle is taken as a full-screen image and never
                // paired with a render.
                if (!e.hasDestinationRect) {
                    steps.push_back({Step::Image, &e, nullptr});
                    break;
                }
                const recorder::Event* render = nullptr;
                if (e.surface != nullptr) {
                    auto found = pending.find(e.surface);
                    if (found != pending.end()) {
                        render = found->second;
                        // Erasing the entry means a second blit of the same surface without a new
                        // render shows up as UnrenderedLabel.
                        pending.erase(found);
                    }
                } else if (!pendingNull.empty()) {
                    render = pendingNull.front();
                    pendingNull.pop_front();
                }
                steps.push_back({render ? Step::Label : Step::UnrenderedLabel, &e, render});
                break;
            }
            case recorder::Kind::Flip:
                steps.push_back({Step::Flip, &e, nullptr});
                break;
            case recorder::Kind::Free:
                break;
        }
    }
    return steps;
}

using model::Spot;

// Items of a menu, the selected one black, then its help line.
Frame MenuFrame(const std::string& image, const std::vector<std::string>& items,
                const std::vector<Spot>& spots, int selected, const std::string* help) {
    // `selected` is 1-based, and `spots` must have at least as many entries as `items`. A
    // `selected` of 0 or past the end makes every item grey.
    Frame frame = {"image " + image};
    for (size_t i = 0; i < items.size(); ++i) {
        bool isSelected = static_cast<int>(i) + 1 == selected;
        frame.push_back(
            LabelStep(items[i], spots[i].x, spots[i].y, isSelected ? kBlack : kGrey, "item"));
    }
    if (help != nullptr) {
        frame.push_back(
            LabelStep(*help, model::kHelpLineSpot.x, model::kHelpLineSpot.y, kBlack, "menuhelp"));
    }
    frame.push_back("flip");
    return frame;
}

}  // namespace

// The list is built once, at the first call. Its order is the index order of
// ProgramState::screenFlags, which CurrentState and ResetProgramState both depend on.
// OneResultMenu is kept out of the list and checked separately.
const std::vector<ScreenFlag>& ScreenFlags() {
    static const std::vector<ScreenFlag> flags = {
        {"notice", &OnStartGame},
        {"main menu", &OnMainMenu},
        {"loading screen", &OnLoadDictionary},
        {"dictionary menu", &OnMainDictionaryMenu},
        {"help menu", &OnHelpMainMenu},
        {"multi-tap keyboard", &OnKeyboardMobileMenu},
        {"QWERTY keyboard", &OnKeyboardQWERTYMenu},
        {"Extra placeholder", &OnExtraMenu},
        {"Search Random placeholder", &OneRandomMenu},
        {"Search Online placeholder", &OnMissed},
        {"History placeholder", &OnHistoryMenu},
        {"Info page", &OnHelpAboutDictionary},
        {"Control placeholder", &OnHelpControlMenu},
        {"About page", &OnHelpAboutPersons},
    };
    return flags;
}

// With main menu and OneResultMenu both set, the result is "several screens: [main menu]
// [OneResultMenu]". With nothing set it is "no screen" and no name follows.
std::string ShownScreen() {
    std::vector<std::string> shown;
    for (const ScreenFlag& screenFlag : ScreenFlags()) {
        if (*screenFlag.flag) {
            shown.push_back(screenFlag.name);
        }
    }
    if (OneResultMenu) {
        shown.push_back("OneResultMenu");
    }
    if (shown.size() == 1) {
        return shown[0];
    }
    std::string text = shown.empty() ? "no screen" : "several screens:";
    for (const std::string& name : shown) {
        text += " [" + name + "]";
    }
    return text;
}

// Each call pairs the recorder's events afresh. Any blit whose destination is not the screen
// global gets the suffix " (not onto screen)", and a flip of any other surface is reported as
// "flip of other", so a wrong target fails the comparison with a frame.
std::vector<std::string> Steps() {
    std::vector<std::string> out;
    for (const Step& step : StepsOfRecording()) {
        const recorder::Event& e = *step.event;
        std::string where =
            (screen != nullptr && e.destination == screen) ? "" : " (not onto screen)";
        switch (step.kind) {
            case Step::Image:
                out.push_back("image " + ImageName(e.surface) + where);
                break;
            case Step::Label:
                out.push_back(LabelStep(step.render->text, e.x, e.y, step.render->color,
                                        FontName(step.render->font)) +
                              where);
                break;
            case Step::UnrenderedLabel:
                out.push_back("label never rendered at " + std::to_string(e.x) + "," +
                              std::to_string(e.y) + where);
                break;
            case Step::Flip:
                out.push_back(screen != nullptr && e.surface == screen ? "flip" : "flip of other");
                break;
        }
    }
    return out;
}

// Keeps only paired labels, in blit order, with the raw font pointer instead of a name. Images,
// flips and unrendered labels are dropped.
std::vector<DrawnLabel> DrawnLabels() {
    std::vector<DrawnLabel> labels;
    for (const Step& step : StepsOfRecording()) {
        if (step.kind == Step::Label) {
            labels.push_back({step.render->text, step.event->x, step.event->y, step.render->color,
                              step.render->font});
        }
    }
    return labels;
}

// Example: LabelStep("Go", 10, 20, kGrey, "item") gives: label "Go" at 10,20 rgb(100,100,100)
// item.
std::string LabelStep(const std::string& text, int x, int y, SDL_Color color,
                      const std::string& font) {
    return "label \"" + Escaped(text) + "\" at " + std::to_string(x) + "," + std::to_string(y) +
           " rgb(" + std::to_string(color.r) + "," + std::to_string(color.g) + "," +
           std::to_string(color.b) + ") " + font;
}

Frame MainMenuFrame(int row) {
    return MenuFrame("bgmainmenu", model::kMainItems, model::kMainSpots, row, nullptr);
}

// `row` must be at least 1, because it also selects hint row - 1.
Frame DictionaryMenuFrame(int row) {
    return MenuFrame("bgdictionarymainmenu", model::kDictionaryItems, model::kMenuSpots, row,
                     &model::kDictionaryHints[row - 1]);
}

Frame HelpMenuFrame(int row) {
    return MenuFrame("bghelpmainmenu", model::kHelpItems, model::kMenuSpots, row,
                     &model::kHelpHints[row - 1]);
}

// Each column holds five items, so row 2 of column 2 selects item 2 + 5 = 7.
Frame LoadFrame(int row, int column) {
    return MenuFrame("bgloaddictionarmenu", model::kLoadItems, model::kLoadSpots,
                     row + 5 * (column - 1), &model::kLoadHint);
}

namespace {

// Returns the same names FontName gives for the keyboard fonts, so expected and recorded labels
// compare equal.
const char* FontNameOf(model::KeyFont font) {
    switch (font) {
        case model::KeyFont::Key:
            return "key";
        case model::KeyFont::Word:
            return "word";
        case model::KeyFont::Suggestion:
            return "cycle";
        case model::KeyFont::Help:
            return "keyhelp";
    }
    return "unknown font";
}

void AddKeyboardLabels(const std::vector<model::KeyLabel>& labels, Frame* frame) {
    for (const model::KeyLabel& label : labels) {
        // Model colour components are narrowed to Uint8, and alpha is 0 as in kBlack and kGrey.
        const SDL_Color colour = {static_cast<Uint8>(label.colour.r),
                                  static_cast<Uint8>(label.colour.g),
                                  static_cast<Uint8>(label.colour.b), 0};
        frame->push_back(LabelStep(label.text, label.x, label.y, colour, FontNameOf(label.font)));
    }
}

}  // namespace

// After the keyboard labels come all five suggestion lines, always in the item font. Only the line
// equal to `suggestion` is black, so a value outside 1 to 5 leaves every line grey.
Frame MobileFrame(int row, int column, const std::string& prefix, const std::string& word,
                  int suggestion) {
    Frame frame = {"image keyboardmobile"};
    AddKeyboardLabels(model::MobileLabels(row, column, prefix, word), &frame);
    for (int line = 1; line <= 5; ++line) {
        const model::Spot& at = model::kSuggestionSpots[line - 1];
        frame.push_back(LabelStep(model::kSuggestions[line - 1], at.x, at.y,
                                  line == suggestion ? kBlack : kGrey, "item"));
    }
    frame.push_back("flip");
    return frame;
}

Frame QwertyFrame(int row, int column, const std::string& word) {
    Frame frame = {"image keyboardqwerty"};
    AddKeyboardLabels(model::QwertyLabels(row, column, word), &frame);
    frame.push_back("flip");
    return frame;
}

Frame ImageFrame(const std::string& image) {
    return {"image " + image, "flip"};
}

// Used for a single press whose mask runs two handlers that each draw a whole frame.
Frame Concat(const Frame& first, const Frame& second) {
    Frame both = first;
    both.insert(both.end(), second.begin(), second.end());
    return both;
}

// Each path is loaded only at the first call; later calls only copy the kept pointers back into
// the globals, for example after ClearArtwork. A failed load is not retried, because `done` is set
// regardless. Returns the first missing path in X-macro order, and still stores null for every
// missing entry.
const char* UseLoadedArtwork() {
    struct File {
        SDL_Surface** image;
        const char* path;
    };
#define DICTIONARY_ARTWORK_FILE(global, path) {&global, path},
    static const File files[] = {DICTIONARY_ARTWORK(DICTIONARY_ARTWORK_FILE)};
#undef DICTIONARY_ARTWORK_FILE
    // Kept in static storage for the whole run: the images stay reachable, never freed.
    static SDL_Surface* loaded[std::size(files)];
    static bool done = false;
    if (!done) {
        for (size_t i = 0; i < std::size(files); ++i) {
            loaded[i] = surface->LoadSurface(files[i].path);
        }
        done = true;
    }
    const char* missing = nullptr;
    for (size_t i = 0; i < std::size(files); ++i) {
        *files[i].image = loaded[i];
        if (loaded[i] == nullptr && missing == nullptr) {
            missing = files[i].path;
        }
    }
    return missing;
}

// Afterwards ImageName reports any image blit as "null".
void ClearArtwork() {
#define DICTIONARY_ARTWORK_CLEAR(global, path) global = nullptr;
    DICTIONARY_ARTWORK(DICTIONARY_ARTWORK_CLEAR)
#undef DICTIONARY_ARTWORK_CLEAR
}

namespace {

// Copies the full buffers, bytes after the terminator included, so ResetProgramState restores them
// byte for byte.
ProgramState CurrentState() {
    ProgramState state;
    for (const ScreenFlag& screenFlag : ScreenFlags()) {
        state.screenFlags.push_back(*screenFlag.flag);
    }
    state.oneResultMenu = OneResultMenu;
    state.upDown = UpDownSetting;
    state.leftRight = LeftRightSetting;
    state.suggestion = SuggesstionSetting;
    state.wordBytes.assign(writtenword, sizeof writtenword);
    state.prefixBytes.assign(intelisense, sizeof intelisense);
    state.indexCharacterIntelisense = IndexCharacterIntelisense;
    state.indexCharacter = IndexCharacter;
    state.shiftTime = ShiftTime;
    return state;
}

// Taken before main, so before any test or fixture has written the state.
const ProgramState loadState = CurrentState();

}  // namespace

const ProgramState& LoadState() {
    return loadState;
}

// Writes the flags back through the same pointers, in the same order as they were read; both
// memcpy calls copy whole buffers.
void ResetProgramState() {
    const ProgramState& state = LoadState();
    for (size_t i = 0; i < ScreenFlags().size(); ++i) {
        *ScreenFlags()[i].flag = state.screenFlags[i];
    }
    OneResultMenu = state.oneResultMenu;
    UpDownSetting = state.upDown;
    LeftRightSetting = state.leftRight;
    SuggesstionSetting = state.suggestion;
    memcpy(writtenword, state.wordBytes.data(), sizeof writtenword);
    memcpy(intelisense, state.prefixBytes.data(), sizeof intelisense);
    IndexCharacterIntelisense = state.indexCharacterIntelisense;
    IndexCharacter = state.indexCharacter;
    ShiftTime = state.shiftTime;
}

// Recording is stopped first so that no drawing done in setup is recorded. The fonts are opened
// only once per process. State is reset before the artwork is attached. A failed ASSERT here ends
// the test before its body runs.
void ProgramTest::SetUp() {
    recorder::Stop();
    screen = testenv::Screen();
    ASSERT_NE(nullptr, screen);
    static bool fontsOpen = false;
    if (!fontsOpen) {
        menu->Init();
        keyboard->Init();
        fontsOpen = true;
    }

    ResetProgramState();

    const char* missing = UseLoadedArtwork();
    ASSERT_EQ(nullptr, missing) << missing << " missing in the app folder";
}

// SetAllMenusOff runs first so that only `flag` is set afterwards. Nothing is drawn or recorded.
void ProgramTest::Show(bool& flag, int row, int column) {
    SetAllMenusOff();
    flag = true;
    UpDownSetting = row;
    LeftRightSetting = column;
    SuggesstionSetting = 1;
}

// Only the handler run is recorded, so Steps() and NothingDrawn() describe just this press. A
// press that draws nothing leaves the event list empty and skips the flip check.
void ProgramTest::Press(unsigned int mask) {
    recorder::Start();
    RunButtonHandlers(mask);
    recorder::Stop();
    EXPECT_EQ("", recorder::CheckLabelLifetimes()) << "mask 0x" << std::hex << mask;
    // OneResultMenu is counted as well, so a press that leaves it set next to a screen counts as
    // two.
    int shown = OneResultMenu ? 1 : 0;
    for (const ScreenFlag& screenFlag : ScreenFlags()) {
        shown += *screenFlag.flag ? 1 : 0;
    }
    EXPECT_EQ(1, shown) << ShownScreen() << ", mask 0x" << std::hex << mask;
    EXPECT_FALSE(OneResultMenu);
    const std::vector<recorder::Event>& events = recorder::Events();
    if (screen != nullptr && !events.empty()) {
        EXPECT_EQ(recorder::Kind::Flip, events.back().kind)
            << "a press that draws ends with a flip, mask 0x" << std::hex << mask;
    }
}

// Each press is checked on its own. Because every Press restarts the recording, Steps() afterwards
// shows only the last one.
void ProgramTest::PressTimes(unsigned int mask, int times) {
    for (int i = 0; i < times; ++i) {
        Press(mask);
    }
}

}  // namespace program
