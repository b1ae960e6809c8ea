#include "program_fixture.h"

#include <stdio.h>
#include <string.h>

#include <deque>
#include <iterator>
#include <map>

#include "sdl_environment.h"

namespace program {

const SDL_Color kBlack = {0, 0, 0, 0};
const SDL_Color kGrey = {100, 100, 100, 0};
const SDL_Color kGroupKey = {0, 150, 255, 0};
const SDL_Color kFunctionKey = {130, 150, 255, 0};
const SDL_Color kLetterKey = {0, 15, 255, 0};

namespace {

// Non-printable and non-ASCII bytes as \xNN, so that Latin-1 texts compare readably.
std::string Escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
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
    const std::pair<SDL_Surface*, const char*> images[] = {
        {missed, "missed"},
        {bgmainmenu, "bgmainmenu"},
        {bgdictionarymainmenu, "bgdictionarymainmenu"},
        {bgloaddictionarmenu, "bgloaddictionarmenu"},
        {bghelpmainmenu, "bghelpmainmenu"},
        {bghelpinfo, "bghelpinfo"},
        {bghelpperson, "bghelpperson"},
        {keyboardmobile, "keyboardmobile"},
        {keyboardqwerty, "keyboardqwerty"},
        {message, "message"},
    };
    for (const auto& entry : images) {
        if (entry.first == image) {
            return entry.second;
        }
    }
    return "unknown image";
}

// One step of a recording: an image blit, a label blit (with its render) or a flip.
struct Step {
    enum Kind { Image, Label, UnrenderedLabel, Flip } kind;
    const recorder::Event* event;
    const recorder::Event* render;  // Label only
};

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
                if (!e.hasDestinationRect) {
                    steps.push_back({Step::Image, &e, nullptr});
                    break;
                }
                const recorder::Event* render = nullptr;
                if (e.surface != nullptr) {
                    auto found = pending.find(e.surface);
                    if (found != pending.end()) {
                        render = found->second;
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

std::vector<std::string> Texts(const std::vector<const char*>& texts) {
    return std::vector<std::string>(texts.begin(), texts.end());
}

struct Spot {
    int x;
    int y;
};

// Items of a menu, the selected one black, then its help line.
Frame MenuFrame(const std::string& image, const std::vector<std::string>& items,
                const std::vector<Spot>& spots, int selected, const std::string* help) {
    Frame frame = {"image " + image};
    for (size_t i = 0; i < items.size(); ++i) {
        bool isSelected = static_cast<int>(i) + 1 == selected;
        frame.push_back(
            LabelStep(items[i], spots[i].x, spots[i].y, isSelected ? kBlack : kGrey, "item"));
    }
    if (help != nullptr) {
        frame.push_back(LabelStep(*help, 5, 252, kBlack, "menuhelp"));
    }
    frame.push_back("flip");
    return frame;
}

const std::string kZelu = "Profesor Zel\xFA";

}  // namespace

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

std::string LabelStep(const std::string& text, int x, int y, SDL_Color color,
                      const std::string& font) {
    return "label \"" + Escaped(text) + "\" at " + std::to_string(x) + "," + std::to_string(y) +
           " rgb(" + std::to_string(color.r) + "," + std::to_string(color.g) + "," +
           std::to_string(color.b) + ") " + font;
}

Frame MainMenuFrame(int row) {
    return MenuFrame("bgmainmenu", Texts({"Load Dictionaries", "Dictionary", "Extra", "Help"}),
                     {{71, 95}, {71, 138}, {71, 183}, {71, 225}}, row, nullptr);
}

Frame DictionaryMenuFrame(int row) {
    const std::string hints[] = {
        kZelu + ": You can searchs a word in the actual dictionary",
        kZelu + ": You can do a random searchs in the actual dictionary. It is pretty cool.",
        kZelu + ": Search on some Dictionary-Website. Don't forget to put WiFi button ON!",
        kZelu + ": List of the last 5 searchs, you have done.",
    };
    return MenuFrame("bgdictionarymainmenu",
                     Texts({"Search", "Search Random", "Search Online", "History"}),
                     {{71, 65}, {71, 107}, {71, 150}, {71, 192}}, row, &hints[row - 1]);
}

Frame HelpMenuFrame(int row) {
    const std::string hints[] = {
        kZelu + ": Some hints about the application",
        kZelu + ": About the control settings.",
        kZelu + ": About us, me and my creator.",
    };
    return MenuFrame("bghelpmainmenu", Texts({"Info", "Control", "About"}),
                     {{71, 65}, {71, 107}, {71, 150}}, row, &hints[row - 1]);
}

Frame LoadFrame(int row, int column) {
    const std::string hint = kZelu + ": Just select one dictionary";
    std::vector<std::string> items(10, "not available");
    std::vector<Spot> spots;
    for (int x : {71, 305}) {
        for (int y : {48, 90, 135, 178, 220}) {
            spots.push_back({x, y});
        }
    }
    return MenuFrame("bgloaddictionarmenu", items, spots, row + 5 * (column - 1), &hint);
}

std::string CycleOf(int row, int column) {
    static const char* const cycles[3][3] = {
        {"abcABC\xE1\xE0\xE2\xE4\xE6\xC1\xC0\xC2\xC4\xC6\xE7\xC7",
         "defDEF\xE9\xE8\xEA\xEB\xC9\xC8"
         "\xCA\xCB",
         "ghiGHI\xED\xEC\xEE\xEF\xCD\xCC\xCE\xCF"},
        {"jklJKL", "mnoMNO\xF1\xD1\xF3\xF2\xF4\xF6\xD3\xD2\xD4\xD6", "pqrsPQRS\xDF"},
        {"tuvTUV\xFA\xF9\xFB\xFC\xDA\xD9\xDB\xDC", "wxyzWXYZ", "\xBF?\xA1!,.:;\xBB\xAB"},
    };
    return cycles[row - 1][column - 1];
}

Frame MobileFrame(int row, int column, const std::string& prefix, const std::string& word,
                  int suggestion) {
    struct Key {
        const char* text;
        int x;
        int y;
    };
    const Key cycleKeys[] = {{"abc", 17, 83},  {"def", 56, 83},   {"ghi", 96, 83},
                             {"jkl", 17, 119}, {"mno", 56, 119},  {"pqrs", 93, 119},
                             {"tuv", 17, 155}, {"wxyz", 53, 155}, {".,?!", 96, 155}};
    const Key functionKeys[] = {
        {"Space", 19, 213}, {"Change", 77, 213}, {"Delete", 140, 213}, {"OK!", 210, 213}};
    const char* const functionHelp[] = {"Instert a space", "Change to another keyboard",
                                        "Delete last character", "SEARCH IT!"};

    bool onCycleKey = row <= 3 && column <= 3;
    int selectedCycle = onCycleKey ? (row - 1) * 3 + (column - 1) : -1;
    int selectedFunction = row == 4 ? column - 1 : (column == 4 ? 3 : -1);

    Frame frame = {"image keyboardmobile"};
    frame.push_back(LabelStep(onCycleKey ? CycleOf(row, column) : "", 8, 53, kLetterKey, "cycle"));
    frame.push_back(LabelStep(prefix, 8, 53, kBlack, "cycle"));
    frame.push_back(LabelStep(word, 144, 48, kBlack, "keyhelp"));
    for (int i = 0; i < 9; ++i) {
        const Key& key = cycleKeys[i];
        frame.push_back(
            LabelStep(key.text, key.x, key.y, i == selectedCycle ? kBlack : kGroupKey, "key"));
    }
    for (int i = 0; i < 4; ++i) {
        const Key& key = functionKeys[i];
        frame.push_back(LabelStep(key.text, key.x, key.y,
                                  i == selectedFunction ? kBlack : kFunctionKey, "key"));
    }
    frame.push_back(LabelStep(
        row == 4 ? functionHelp[column - 1] : "On the right side you will find some suggestions", 5,
        252, kBlack, "keyhelp"));
    const int suggestionY[] = {75, 95, 116, 138, 160};
    for (int line = 1; line <= 5; ++line) {
        frame.push_back(LabelStep("blubb", 150, suggestionY[line - 1],
                                  line == suggestion ? kBlack : kGrey, "item"));
    }
    frame.push_back("flip");
    return frame;
}

Frame QwertyFrame(int row, int column, const std::string& word) {
    struct Key {
        const char* text;
        int x;
        int y;
        bool function;
        int row;
        int firstColumn;
        int lastColumn;
    };
    static const Key keys[] = {
        {"Q", 25, 87, false, 1, 1, 1},      {"W", 63, 87, false, 1, 2, 2},
        {"E", 104, 87, false, 1, 3, 3},     {"R", 147, 87, false, 1, 4, 4},
        {"T", 186, 87, false, 1, 5, 5},     {"Y", 227, 87, false, 1, 6, 6},
        {"U", 266, 87, false, 1, 7, 7},     {"I", 306, 87, false, 1, 8, 8},
        {"O", 344, 87, false, 1, 9, 9},     {"P", 387, 87, false, 1, 10, 10},
        {"?", 428, 87, false, 1, 11, 11},   {"A", 25, 123, false, 2, 1, 1},
        {"S", 63, 123, false, 2, 2, 2},     {"D", 104, 123, false, 2, 3, 3},
        {"F", 147, 123, false, 2, 4, 4},    {"G", 186, 123, false, 2, 5, 5},
        {"H", 227, 123, false, 2, 6, 6},    {"J", 266, 123, false, 2, 7, 7},
        {"K", 306, 123, false, 2, 8, 8},    {"L", 346, 123, false, 2, 9, 9},
        {"''", 387, 123, false, 2, 10, 10}, {"Delete", 421, 123, true, 2, 11, 11},
        {"Z", 25, 160, false, 3, 1, 1},     {"X", 63, 160, false, 3, 2, 2},
        {"C", 104, 160, false, 3, 3, 3},    {"V", 147, 160, false, 3, 4, 4},
        {"B", 186, 160, false, 3, 5, 5},    {"N", 227, 160, false, 3, 6, 6},
        {"M", 266, 160, false, 3, 7, 7},    {",", 306, 160, false, 3, 8, 8},
        {".", 348, 160, false, 3, 9, 9},    {"!", 387, 160, false, 3, 10, 10},
        {"OK!", 427, 160, true, 3, 11, 11}, {"Shift", 32, 207, true, 4, 1, 2},
        {"Space", 208, 207, true, 4, 3, 9}, {"Change", 403, 207, true, 4, 10, 11},
    };
    Frame frame = {"image keyboardqwerty", LabelStep(word, 15, 48, kBlack, "keyhelp")};
    for (const Key& key : keys) {
        bool selected = key.row == row && column >= key.firstColumn && column <= key.lastColumn;
        SDL_Color own = key.function ? kFunctionKey : kLetterKey;
        frame.push_back(LabelStep(key.text, key.x, key.y, selected ? kBlack : own, "key"));
    }
    frame.push_back("flip");
    return frame;
}

Frame ImageFrame(const std::string& image) {
    return {"image " + image, "flip"};
}

Frame Concat(const Frame& first, const Frame& second) {
    Frame both = first;
    both.insert(both.end(), second.begin(), second.end());
    return both;
}

const char* UseLoadedArtwork() {
    struct File {
        SDL_Surface** image;
        const char* path;
    };
    static const File files[] = {
        {&logo, "images/tormavelisk.jpg"},
        {&logo2, "images/logo.jpg"},
        {&message, "images/aviso.jpg"},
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

void ClearArtwork() {
    missed = bgmainmenu = bgdictionarymainmenu = bgloaddictionarmenu = bghelpmainmenu = bghelpinfo =
        bghelpperson = keyboardmobile = keyboardqwerty = nullptr;
    logo = logo2 = message = nullptr;
}

void ResetProgramState() {
    SetAllMenusOff();
    OnStartGame = true;
    UpDownSetting = 1;
    LeftRightSetting = 1;
    SuggesstionSetting = 1;
    memset(writtenword, 0, sizeof writtenword);
    memset(intelisense, 0, sizeof intelisense);
    IndexCharacterIntelisense = -1;
    IndexCharacter = 0;
    ShiftTime = false;
}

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

void ProgramTest::Show(bool& flag, int row, int column) {
    SetAllMenusOff();
    flag = true;
    UpDownSetting = row;
    LeftRightSetting = column;
    SuggesstionSetting = 1;
}

void ProgramTest::Press(unsigned int mask) {
    recorder::Start();
    RunButtonHandlers(mask);
    recorder::Stop();
    EXPECT_EQ("", recorder::CheckLabelLifetimes()) << "mask 0x" << std::hex << mask;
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

void ProgramTest::PressTimes(unsigned int mask, int times) {
    for (int i = 0; i < times; ++i) {
        Press(mask);
    }
}

}  // namespace program
