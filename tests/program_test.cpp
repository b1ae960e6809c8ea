// Screen state machine of the main unit: what each button does on the notice screen, the
// menus, the help pages and the placeholders, and what each press draws.
#include <string.h>

#include <algorithm>
#include <iterator>

#include "program_fixture.h"

namespace program {
namespace {

// One press on one screen: where it leads and what it draws. `to` null: nothing happens.
struct Case {
    // Label handed to SCOPED_TRACE, so a failing expectation names the case it came from.
    std::string what;
    // Flag of the screen shown before the press. Run dereferences it both to show the screen and,
    // when `to` is null, to check it is still set, so it must never be null.
    bool* from;
    // Cursor row set before the press. It is also the row expected afterwards when `to` is null.
    int row;
    int column;
    // Button bits handed to Press as one sample. Several bits may be combined, as the
    // keyboard-button and empty-mask tests do.
    unsigned int mask;
    // Null means the press must change nothing: the screen, row and column stay as set, and the
    // frame must equal the value-initialised Frame that Nothing supplies.
    bool* to;
    // Checked only when `to` is non-null; otherwise Run expects the starting row and column again.
    int toRow;
    int toColumn;
    // Expected draw steps of this one press, compared with Steps() after it.
    Frame frame;
};

// Builds a no-change case: `to` is null, the target cursor is 0,0 but unused, and the frame is
// value-initialised, so Run also expects Steps() to equal an empty Frame.
Case Nothing(const std::string& what, bool* from, int row, int column, unsigned int mask) {
    return {what, from, row, column, mask, nullptr, 0, 0, {}};
}

// Fixture that turns Case tables into checks. Each case starts over from Show, so cases in one
// table do not depend on each other's screens.
class NavigationTest : public ProgramTest {
  protected:
    // Runs one case with a typed word and QWERTY state that no transition may touch.
    void Run(const Case& c) {
        SCOPED_TRACE(c.what);
        // The word and QWERTY values are written after Show, so they are the ones the press meets
        // whatever Show leaves behind.
        Show(*c.from, c.row, c.column);
        strcpy(writtenword, "xy");
        IndexCharacter = 7;
        ShiftTime = true;

        Press(c.mask);

        // On a no-change case the starting flag must still be set; otherwise the target flag must
        // be. ShownScreen() reports which screen was set instead.
        bool* shown = c.to != nullptr ? c.to : c.from;
        EXPECT_TRUE(*shown) << "shown: " << ShownScreen();
        EXPECT_EQ(c.to != nullptr ? c.toRow : c.row, UpDownSetting);
        EXPECT_EQ(c.to != nullptr ? c.toColumn : c.column, LeftRightSetting);
        // Run never writes SuggesstionSetting, yet every case expects it to be 1 after the press.
        // The Search case accordingly expects MobileFrame with suggestion 1.
        EXPECT_EQ(1, SuggesstionSetting);
        // Exact comparison, so extra or missing draws fail as well as wrong ones. For example, a
        // clamped DOWN that skipped its redraw would fail.
        EXPECT_EQ(c.frame, Steps());
        EXPECT_EQ("xy", Word());
        EXPECT_EQ(7, IndexCharacter);
        EXPECT_TRUE(ShiftTime);
    }

    // Runs the cases in table order; a failure in one case does not stop the later ones, since
    // EXPECT rather than ASSERT is used.
    void RunAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            Run(c);
        }
    }
};

// The screens of ScreenFlags() that `keep` selects, in that order.
template <typename Keep>
std::vector<ScreenFlag> ScreensWhere(Keep keep) {
    // Filters ScreenFlags() while keeping its order, so the case tables built from it follow that
    // order too.
    std::vector<ScreenFlag> screens;
    for (const ScreenFlag& screen : ScreenFlags()) {
        if (keep(screen.flag)) {
            screens.push_back(screen);
        }
    }
    return screens;
}

// Every screen except the two keyboards. The keyboard-button and empty-mask tests expect no
// reaction on any of these.
std::vector<ScreenFlag> NonKeyboardScreens() {
    return ScreensWhere(
        [](bool* flag) { return flag != &OnKeyboardMobileMenu && flag != &OnKeyboardQWERTYMenu; });
}

// Screens that only CIRCLE, START and, for some, CROSS leave: the notice, help pages and
// placeholders.
std::vector<ScreenFlag> ImageScreens() {
    // The list holds const pointers, so std::find compares each `bool*` flag against `const bool*`
    // entries. Screens absent from this list are the image-only ones.
    const bool* const menus[] = {&OnMainMenu,     &OnLoadDictionary,     &OnMainDictionaryMenu,
                                 &OnHelpMainMenu, &OnKeyboardMobileMenu, &OnKeyboardQWERTYMenu};
    return ScreensWhere([&menus](bool* flag) {
        // Keeps a screen only when its flag is not one of the six menus and keyboards.
        return std::find(std::begin(menus), std::end(menus), flag) == std::end(menus);
    });
}

// The state the program starts in, as the process loaded it: only
// the notice screen's flag set, the cursor at 1, the word and the prefix empty, nothing
// pending, IndexCharacter 0 and ShiftTime false.
TEST(ProgramLoadState, TheProgramStartsOnTheNoticeWithNothingTyped) {
    // Reads the state as the process loaded it, before any fixture setup, so it checks initial
    // values rather than what Show writes.
    const ProgramState& state = LoadState();
    ASSERT_EQ(ScreenFlags().size(), state.screenFlags.size());
    // Only entry 0 of ScreenFlags() may be set. The test relies on that first entry being the
    // notice screen, which the comment above names as the start screen.
    for (size_t i = 0; i < state.screenFlags.size(); ++i) {
        EXPECT_EQ(i == 0, state.screenFlags[i]) << ScreenFlags()[i].name;
    }
    EXPECT_FALSE(state.oneResultMenu);
    EXPECT_EQ(1, state.upDown);
    EXPECT_EQ(1, state.leftRight);
    EXPECT_EQ(1, state.suggestion);
    // The whole buffer, sizeof writtenword bytes, must be zero, not just its first byte; the same
    // holds for the prefix on the next line.
    EXPECT_EQ(std::string(sizeof writtenword, '\0'), state.wordBytes);
    EXPECT_EQ(std::string(sizeof intelisense, '\0'), state.prefixBytes);
    EXPECT_EQ(-1, state.indexCharacterIntelisense);
    EXPECT_EQ(0, state.indexCharacter);
    EXPECT_FALSE(state.shiftTime);
}

// Help pages chain under CROSS: Info to Control to About to the help menu. The Search case expects
// the multi-tap keyboard to show Run's sentinel word "xy" with an empty prefix and suggestion 1.
TEST_F(NavigationTest, CrossEntersTheScreenOfTheRowUnderTheCursor) {
    // Extra, Search Random, Search Online, History and the Control page all draw
    // ImageFrame("missed"). Pressing CROSS on any of them, and on the loading screen, is expected
    // to do nothing.
    RunAll({
        {"notice", &OnStartGame, 1, 1, kCross, &OnMainMenu, 1, 1, MainMenuFrame(1)},
        {"main: Load Dictionaries", &OnMainMenu, 1, 1, kCross, &OnLoadDictionary, 1, 1,
         LoadFrame(1, 1)},
        {"main: Dictionary", &OnMainMenu, 2, 1, kCross, &OnMainDictionaryMenu, 1, 1,
         DictionaryMenuFrame(1)},
        {"main: Extra", &OnMainMenu, 3, 1, kCross, &OnExtraMenu, 1, 1, ImageFrame("missed")},
        {"main: Help", &OnMainMenu, 4, 1, kCross, &OnHelpMainMenu, 1, 1, HelpMenuFrame(1)},
        {"dictionary: Search", &OnMainDictionaryMenu, 1, 1, kCross, &OnKeyboardMobileMenu, 1, 1,
         MobileFrame(1, 1, "", "xy", 1)},
        {"dictionary: Search Random", &OnMainDictionaryMenu, 2, 1, kCross, &OneRandomMenu, 1, 1,
         ImageFrame("missed")},
        {"dictionary: Search Online", &OnMainDictionaryMenu, 3, 1, kCross, &OnMissed, 1, 1,
         ImageFrame("missed")},
        {"dictionary: History", &OnMainDictionaryMenu, 4, 1, kCross, &OnHistoryMenu, 1, 1,
         ImageFrame("missed")},
        {"help: Info", &OnHelpMainMenu, 1, 1, kCross, &OnHelpAboutDictionary, 1, 1,
         ImageFrame("bghelpinfo")},
        {"help: Control", &OnHelpMainMenu, 2, 1, kCross, &OnHelpControlMenu, 1, 1,
         ImageFrame("missed")},
        {"help: About", &OnHelpMainMenu, 3, 1, kCross, &OnHelpAboutPersons, 1, 1,
         ImageFrame("bghelpperson")},
        {"Info page", &OnHelpAboutDictionary, 1, 1, kCross, &OnHelpControlMenu, 1, 1,
         ImageFrame("missed")},
        {"Control placeholder", &OnHelpControlMenu, 1, 1, kCross, &OnHelpAboutPersons, 1, 1,
         ImageFrame("bghelpperson")},
        {"About page", &OnHelpAboutPersons, 1, 1, kCross, &OnHelpMainMenu, 1, 1, HelpMenuFrame(1)},
        Nothing("loading screen", &OnLoadDictionary, 3, 2, kCross),
        Nothing("Extra", &OnExtraMenu, 1, 1, kCross),
        Nothing("Search Random", &OneRandomMenu, 1, 1, kCross),
        Nothing("Search Online", &OnMissed, 1, 1, kCross),
        Nothing("History", &OnHistoryMenu, 1, 1, kCross),
    });
}

// Every back move lands on row 1, column 1 whatever the start, e.g. loading screen at 5,2 goes to
// main menu row 1. The notice, the main menu and the QWERTY keyboard ignore CIRCLE.
TEST_F(NavigationTest, CircleGoesBackOneLevelWithTheCursorOnTheFirstRow) {
    RunAll({
        {"loading screen", &OnLoadDictionary, 5, 2, kCircle, &OnMainMenu, 1, 1, MainMenuFrame(1)},
        {"dictionary menu", &OnMainDictionaryMenu, 3, 1, kCircle, &OnMainMenu, 1, 1,
         MainMenuFrame(1)},
        {"Extra", &OnExtraMenu, 1, 1, kCircle, &OnMainMenu, 1, 1, MainMenuFrame(1)},
        {"help menu", &OnHelpMainMenu, 3, 1, kCircle, &OnMainMenu, 1, 1, MainMenuFrame(1)},
        {"Search Random", &OneRandomMenu, 1, 1, kCircle, &OnMainDictionaryMenu, 1, 1,
         DictionaryMenuFrame(1)},
        {"Search Online", &OnMissed, 1, 1, kCircle, &OnMainDictionaryMenu, 1, 1,
         DictionaryMenuFrame(1)},
        {"History", &OnHistoryMenu, 1, 1, kCircle, &OnMainDictionaryMenu, 1, 1,
         DictionaryMenuFrame(1)},
        {"Info page", &OnHelpAboutDictionary, 1, 1, kCircle, &OnHelpMainMenu, 1, 1,
         HelpMenuFrame(1)},
        {"Control placeholder", &OnHelpControlMenu, 1, 1, kCircle, &OnHelpMainMenu, 1, 1,
         HelpMenuFrame(1)},
        {"About page", &OnHelpAboutPersons, 1, 1, kCircle, &OnHelpMainMenu, 1, 1, HelpMenuFrame(1)},
        Nothing("notice", &OnStartGame, 1, 1, kCircle),
        Nothing("main menu", &OnMainMenu, 3, 1, kCircle),
        Nothing("QWERTY keyboard", &OnKeyboardQWERTYMenu, 2, 5, kCircle),
    });
}

TEST_F(NavigationTest, StartGoesToTheMainMenuFromEveryOtherScreen) {
    // Pairs each screen with a non-default cursor so that the reset to 1,1 is observable.
    struct From {
        ScreenFlag screen;
        int row;
        int column;
    };
    // The main menu is left out; START there is covered by its own test below.
    const std::vector<From> screens = {
        {{"notice", &OnStartGame}, 1, 1},
        {{"loading screen", &OnLoadDictionary}, 4, 2},
        {{"dictionary menu", &OnMainDictionaryMenu}, 3, 1},
        {{"help menu", &OnHelpMainMenu}, 2, 1},
        {{"multi-tap keyboard", &OnKeyboardMobileMenu}, 2, 2},
        {{"QWERTY keyboard", &OnKeyboardQWERTYMenu}, 3, 9},
        {{"Extra", &OnExtraMenu}, 1, 1},
        {{"Search Random", &OneRandomMenu}, 1, 1},
        {{"Search Online", &OnMissed}, 1, 1},
        {{"History", &OnHistoryMenu}, 1, 1},
        {{"Info page", &OnHelpAboutDictionary}, 1, 1},
        {{"Control placeholder", &OnHelpControlMenu}, 1, 1},
        {{"About page", &OnHelpAboutPersons}, 1, 1},
    };
    for (const From& from : screens) {
        SCOPED_TRACE(from.screen.name);
        Show(*from.screen.flag, from.row, from.column);
        // Evaluated after Show, so the suggestion line starts at 4 only in the multi-tap case;
        // START must bring it back to 1 there as well.
        SuggesstionSetting = OnKeyboardMobileMenu ? 4 : 1;
        strcpy(writtenword, "word");
        strcpy(intelisense, "mn");  // left pending on the multi-tap keyboard
        IndexCharacterIntelisense = 1;
        IndexCharacter = 33;
        ShiftTime = true;

        Press(kStart);

        EXPECT_TRUE(OnMainMenu) << ShownScreen();
        EXPECT_EQ(1, UpDownSetting);
        EXPECT_EQ(1, LeftRightSetting);
        EXPECT_EQ(1, SuggesstionSetting);
        EXPECT_EQ(MainMenuFrame(1), Steps());
        EXPECT_EQ("", Prefix());
        EXPECT_EQ(-1, IndexCharacterIntelisense);
        EXPECT_EQ("word", Word());
        EXPECT_EQ(33, IndexCharacter);
        EXPECT_TRUE(ShiftTime);
    }
}

// START already on the main menu is expected to keep row 3 and draw nothing.
TEST_F(NavigationTest, StartOnTheMainMenuDoesNothing) {
    Run(Nothing("main menu row 3", &OnMainMenu, 3, 1, kStart));
}

TEST_F(NavigationTest, DownAndUpMoveTheRowClampedAtBothEndsAndRedrawEveryTime) {
    // rows is the last valid row; frame builds the expected drawing for a given row.
    struct Menu {
        const char* name;
        bool* flag;
        int rows;
        Frame (*frame)(int);
    };
    const Menu menus[] = {
        {"main menu", &OnMainMenu, 4, MainMenuFrame},
        {"dictionary menu", &OnMainDictionaryMenu, 4, DictionaryMenuFrame},
        {"help menu", &OnHelpMainMenu, 3, HelpMenuFrame},
    };
    std::vector<Case> cases;
    for (const Menu& m : menus) {
        for (int row = 1; row <= m.rows; ++row) {
            // Clamped targets: on the main menu (4 rows) DOWN from 4 stays at 4, yet
            // MainMenuFrame(4) is still expected, so every press redraws even at an end.
            int down = row < m.rows ? row + 1 : m.rows;
            int up = row > 1 ? row - 1 : 1;
            cases.push_back({std::string(m.name) + " DOWN from " + std::to_string(row), m.flag, row,
                             1, kDown, m.flag, down, 1, m.frame(down)});
            cases.push_back({std::string(m.name) + " UP from " + std::to_string(row), m.flag, row,
                             1, kUp, m.flag, up, 1, m.frame(up)});
        }
    }
    // The loading screen is a 5 by 2 grid; vertical moves keep the column, e.g. DOWN from 5,2
    // stays 5,2 and draws LoadFrame(5, 2).
    for (int column = 1; column <= 2; ++column) {
        for (int row = 1; row <= 5; ++row) {
            int down = row < 5 ? row + 1 : 5;
            int up = row > 1 ? row - 1 : 1;
            std::string at = std::to_string(row) + "," + std::to_string(column);
            cases.push_back({"loading screen DOWN from " + at, &OnLoadDictionary, row, column,
                             kDown, &OnLoadDictionary, down, column, LoadFrame(down, column)});
            cases.push_back({"loading screen UP from " + at, &OnLoadDictionary, row, column, kUp,
                             &OnLoadDictionary, up, column, LoadFrame(up, column)});
        }
    }
    RunAll(cases);
}

// Same clamping sideways: RIGHT from row,2 keeps row,2 and still draws LoadFrame(row, 2).
TEST_F(NavigationTest, RightAndLeftMoveTheLoadingScreenColumnClamped) {
    std::vector<Case> cases;
    for (int row = 1; row <= 5; ++row) {
        std::string r = std::to_string(row);
        cases.push_back({"RIGHT from " + r + ",1", &OnLoadDictionary, row, 1, kRight,
                         &OnLoadDictionary, row, 2, LoadFrame(row, 2)});
        cases.push_back({"RIGHT from " + r + ",2", &OnLoadDictionary, row, 2, kRight,
                         &OnLoadDictionary, row, 2, LoadFrame(row, 2)});
        cases.push_back({"LEFT from " + r + ",2", &OnLoadDictionary, row, 2, kLeft,
                         &OnLoadDictionary, row, 1, LoadFrame(row, 1)});
        cases.push_back({"LEFT from " + r + ",1", &OnLoadDictionary, row, 1, kLeft,
                         &OnLoadDictionary, row, 1, LoadFrame(row, 1)});
    }
    RunAll(cases);
}

// Image screens have no cursor at all, and the three menus have only rows, so the listed
// directions must keep the cursor and draw nothing.
TEST_F(NavigationTest, DirectionsDoNothingWhereThereIsNoCursorToMove) {
    std::vector<Case> cases;
    for (const ScreenFlag& s : ImageScreens()) {
        for (unsigned int mask : {kDown, kUp, kRight, kLeft}) {
            cases.push_back(Nothing(s.name, s.flag, 1, 1, mask));
        }
    }
    const ScreenFlag columnless[] = {{"main menu", &OnMainMenu},
                                     {"dictionary menu", &OnMainDictionaryMenu},
                                     {"help menu", &OnHelpMainMenu}};
    for (const ScreenFlag& s : columnless) {
        for (unsigned int mask : {kRight, kLeft}) {
            cases.push_back(Nothing(s.name, s.flag, 2, 1, mask));
        }
    }
    RunAll(cases);
}

TEST_F(NavigationTest, KeyboardButtonsDoNothingOutsideTheKeyboards) {
    // The five buttons are tried one at a time and then all together in one mask.
    const unsigned int keyboardButtons[] = {PSP_CTRL_RTRIGGER, PSP_CTRL_LTRIGGER, PSP_CTRL_SQUARE,
                                            PSP_CTRL_SELECT, PSP_CTRL_TRIANGLE};
    std::vector<Case> cases;
    for (const ScreenFlag& s : NonKeyboardScreens()) {
        for (unsigned int mask : keyboardButtons) {
            cases.push_back(
                Nothing(std::string(s.name) + " mask " + std::to_string(mask), s.flag, 1, 1, mask));
        }
        cases.push_back(Nothing(std::string(s.name) + " all five together", s.flag, 1, 1,
                                PSP_CTRL_RTRIGGER | PSP_CTRL_LTRIGGER | PSP_CTRL_SQUARE |
                                    PSP_CTRL_SELECT | PSP_CTRL_TRIANGLE));
    }
    RunAll(cases);
}

// Both a zero mask and a mask of bits outside the tested buttons must leave every non-keyboard
// screen unchanged.
TEST_F(NavigationTest, EmptyMaskAndButtonsWithoutHandlerDoNothing) {
    for (const ScreenFlag& s : NonKeyboardScreens()) {
        Run(Nothing(std::string(s.name) + " empty mask", s.flag, 1, 1, 0));
        Run(Nothing(std::string(s.name) + " untested bits", s.flag, 1, 1, 0x10000 | 0x2 | 0x4));
    }
}

// Only the screen flags are checked between presses; the frame is checked once, after the fourth
// press closes the loop.
TEST_F(NavigationTest, CrossThroughTheHelpPagesComesBackToTheHelpMenu) {
    Show(OnHelpMainMenu, 1);
    Press(kCross);
    EXPECT_TRUE(OnHelpAboutDictionary);
    Press(kCross);
    EXPECT_TRUE(OnHelpControlMenu);
    Press(kCross);
    EXPECT_TRUE(OnHelpAboutPersons);
    Press(kCross);
    EXPECT_TRUE(OnHelpMainMenu);
    EXPECT_EQ(HelpMenuFrame(1), Steps());
}

// DOWN then RIGHT moves to 2,2, and CROSS there draws nothing. CIRCLE still returns to row 1
// rather than to the row held before.
TEST_F(NavigationTest, LoadDictionariesAndBackReturnsToRowOne) {
    Show(OnMainMenu, 1);
    Press(kCross);
    EXPECT_EQ(LoadFrame(1, 1), Steps());
    Press(kDown);
    Press(kRight);
    EXPECT_EQ(LoadFrame(2, 2), Steps());
    Press(kCross);
    EXPECT_TRUE(NothingDrawn());
    Press(kCircle);
    EXPECT_TRUE(OnMainMenu);
    EXPECT_EQ(MainMenuFrame(1), Steps());
}

// Several buttons in one sample: each handler acts on the screen the earlier ones left. The
// cases hold each pair of neighbours in the handler order (CROSS, CIRCLE, START,
// DOWN, UP, RIGHT, LEFT, RTRIGGER, LTRIGGER, SQUARE, SELECT, TRIANGLE), each where the two
// handlers run in the other order would draw something else; so any other order fails.
TEST_F(NavigationTest, HandlersOfOneMaskRunInOrderOnTheScreenTheEarlierOnesLeft) {
    // Besides the cursor, each case fixes the word, the pending prefix, IndexCharacter and
    // ShiftTime before the press, because some orders are only visible through them.
    struct Combined {
        const char* what;
        bool* from;
        int row;
        int column;
        const char* word;    // the typed word before the press
        const char* prefix;  // pending on the multi-tap keyboard before the press
        int index;           // IndexCharacter before the press
        bool shift;          // ShiftTime before the press
        unsigned int mask;
        bool* to;
        int toRow;
        const char* toWord;
        Frame frame;
    };
    // Traced first case: CROSS on row 2 enters the dictionary menu and draws
    // DictionaryMenuFrame(1). CIRCLE then returns to the main menu and draws MainMenuFrame(1).
    // Steps() holds both in that order, which CIRCLE first (a no-op on the main menu) could not
    // produce.
    const Combined cases[] = {
        {"CROSS+CIRCLE on Dictionary: in and straight back out", &OnMainMenu, 2, 1, "", "", 0,
         false, kCross | kCircle, &OnMainMenu, 1, "",
         Concat(DictionaryMenuFrame(1), MainMenuFrame(1))},
        {"CROSS+START on the notice: START sees the main menu", &OnStartGame, 1, 1, "", "", 0,
         false, kCross | kStart, &OnMainMenu, 1, "", MainMenuFrame(1)},
        {"CIRCLE+START on the multi-tap with a pending a: commit, then the main menu",
         &OnKeyboardMobileMenu, 1, 1, "", "a", 0, false, kCircle | kStart, &OnMainMenu, 1, "a",
         Concat(MobileFrame(1, 1, "a", "a", 1), MainMenuFrame(1))},
        {"DOWN held, CROSS added: DOWN acts on the dictionary menu", &OnMainMenu, 2, 1, "", "", 0,
         false, kDown | kCross, &OnMainDictionaryMenu, 2, "",
         Concat(DictionaryMenuFrame(1), DictionaryMenuFrame(2))},
        {"CROSS+DOWN on Help: DOWN acts on the help menu", &OnMainMenu, 4, 1, "", "", 0, false,
         kDown | kCross, &OnHelpMainMenu, 2, "", Concat(HelpMenuFrame(1), HelpMenuFrame(2))},
        {"CIRCLE+DOWN on History: back, then down", &OnHistoryMenu, 1, 1, "", "", 0, false,
         kCircle | kDown, &OnMainDictionaryMenu, 2, "",
         Concat(DictionaryMenuFrame(1), DictionaryMenuFrame(2))},
        {"CROSS on Info page enters Control; CIRCLE then goes to the help menu",
         &OnHelpAboutDictionary, 1, 1, "", "", 0, false, kCross | kCircle, &OnHelpMainMenu, 1, "",
         Concat(ImageFrame("missed"), HelpMenuFrame(1))},
        {"START+DOWN on Extra: main menu, then row 2", &OnExtraMenu, 1, 1, "", "", 0, false,
         kStart | kDown, &OnMainMenu, 2, "", Concat(MainMenuFrame(1), MainMenuFrame(2))},
        {"DOWN+UP on the main menu: row 2, then row 1", &OnMainMenu, 1, 1, "", "", 0, false,
         kDown | kUp, &OnMainMenu, 1, "", Concat(MainMenuFrame(2), MainMenuFrame(1))},
        {"UP+RIGHT on the loading screen", &OnLoadDictionary, 2, 1, "", "", 0, false, kUp | kRight,
         &OnLoadDictionary, 1, "", Concat(LoadFrame(1, 1), LoadFrame(1, 2))},
        {"RIGHT+LEFT on the loading screen", &OnLoadDictionary, 1, 1, "", "", 0, false,
         kRight | kLeft, &OnLoadDictionary, 1, "", Concat(LoadFrame(1, 2), LoadFrame(1, 1))},
        {"LEFT+RTRIGGER on the multi-tap: the key, then the suggestion line", &OnKeyboardMobileMenu,
         1, 2, "", "", 0, false, kLeft | kRTrigger, &OnKeyboardMobileMenu, 1, "",
         Concat(MobileFrame(1, 1, "", "", 1), MobileFrame(1, 1, "", "", 2))},
        {"RTRIGGER+LTRIGGER on the QWERTY: up, then down again", &OnKeyboardQWERTYMenu, 1, 1, "q",
         "", 16, false, kRTrigger | kLTrigger, &OnKeyboardQWERTYMenu, 1, "q",
         Concat(QwertyFrame(1, 1, "Q"), QwertyFrame(1, 1, "q"))},
        {"LTRIGGER+SQUARE on the QWERTY: down, then deleted", &OnKeyboardQWERTYMenu, 1, 1, "Q", "",
         42, true, kLTrigger | kSquare, &OnKeyboardQWERTYMenu, 1, "",
         Concat(QwertyFrame(1, 1, "q"), QwertyFrame(1, 1, ""))},
        {"SQUARE+SELECT on the multi-tap: deleted there, then the QWERTY", &OnKeyboardMobileMenu, 1,
         1, "ab", "", 0, false, kSquare | kSelect, &OnKeyboardQWERTYMenu, 1, "a",
         Concat(MobileFrame(1, 1, "", "a", 1), QwertyFrame(1, 1, "a"))},
        {"SELECT+TRIANGLE on the multi-tap: the QWERTY, then a space there", &OnKeyboardMobileMenu,
         1, 1, "", "", 0, false, kSelect | kTriangle, &OnKeyboardQWERTYMenu, 1, " ",
         Concat(QwertyFrame(1, 1, ""), QwertyFrame(1, 1, " "))},
    };
    // Unlike Run, neither the column, IndexCharacter nor ShiftTime is checked after the press; the
    // QWERTY cases show IndexCharacter and ShiftTime only through the drawn text.
    for (const Combined& c : cases) {
        SCOPED_TRACE(c.what);
        Show(*c.from, c.row, c.column);
        strcpy(writtenword, c.word);
        strcpy(intelisense, c.prefix);
        // Pending index from the prefix length: "a" gives 0 and "" gives -1, matching the load
        // state's value for nothing pending.
        IndexCharacterIntelisense = static_cast<int>(strlen(c.prefix)) - 1;
        IndexCharacter = c.index;
        ShiftTime = c.shift;
        Press(c.mask);
        EXPECT_TRUE(*c.to) << ShownScreen();
        EXPECT_EQ(c.toRow, UpDownSetting);
        EXPECT_EQ(c.toWord, Word());
        EXPECT_EQ(c.frame, Steps());
    }
}

// One held button across samples: DOWN alone moves to row 2. Adding CROSS enters the dictionary
// menu at row 1 and DOWN then moves it to 2. Releasing CROSS gives a new mask, and DOWN is
// expected to move again, to 3.
TEST_F(NavigationTest, HoldingDownThenCrossThenReleasingCross) {
    Show(OnMainMenu, 1);
    Press(kDown);  // DOWN pressed: row 2, "Dictionary"
    EXPECT_EQ(MainMenuFrame(2), Steps());
    Press(kDown | kCross);  // CROSS added while DOWN is held
    EXPECT_TRUE(OnMainDictionaryMenu);
    EXPECT_EQ(2, UpDownSetting);
    Press(kDown);  // CROSS released: the mask changed, DOWN acts again
    EXPECT_EQ(3, UpDownSetting);
    EXPECT_EQ(DictionaryMenuFrame(3), Steps());
}

// Expected path: CROSS twice leaves "ab" pending, START clears it on the way to the main menu,
// DOWN selects Dictionary, and CROSS twice re-enters Search. The keyboard must then show an empty
// prefix with "kept" unchanged.
TEST_F(NavigationTest, SearchEntersTheMultiTapKeyboardWithTheWordKept) {
    Show(OnMainDictionaryMenu, 1);
    strcpy(writtenword, "kept");
    Press(kCross);
    EXPECT_TRUE(OnKeyboardMobileMenu);
    EXPECT_EQ(MobileFrame(1, 1, "", "kept", 1), Steps());
    PressTimes(kCross, 2);  // "ab" pending
    Press(kStart);
    Press(kDown);
    Press(kCross);
    Press(kCross);
    EXPECT_TRUE(OnKeyboardMobileMenu);
    EXPECT_EQ("", Prefix());
    EXPECT_EQ(MobileFrame(1, 1, "", "kept", 1), Steps());
}

}  // namespace
}  // namespace program
