// End-to-end runs of the plain build: the road through every screen to a typed word,
// the script's end and missing data files.
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

using e2e::CountMessage;
using e2e::Image;
using e2e::Ink;
using e2e::kProgramMessages;
using e2e::Launch;
using e2e::Rect;
using e2e::RunResult;
using e2e::Script;
using e2e::TempDir;

// Label areas, from each label's top-left corner (menu_model.h): room for the first letters.
std::vector<Rect> ItemAreas(const std::vector<model::Spot>& spots, size_t count) {
    // Builds one 30x22 box from each spot's top-left corner, taking the first `count` spots, so
    // the spot list must hold at least that many entries; the box covers only the first letters of
    // each label, not the whole text.
    std::vector<Rect> areas;
    for (size_t i = 0; i < count; ++i) {
        areas.push_back(Rect{spots[i].x, spots[i].y, 30, 22});
    }
    return areas;
}
// Both the dictionary menu and the help menu take their boxes from kMenuSpots: the dictionary menu
// uses its first four spots, the help menu its first three. The loading screen has ten items, and
// the road's marks name them as row and column.
const std::vector<Rect> kMainMenuItems = ItemAreas(model::kMainSpots, 4);
const std::vector<Rect> kDictionaryMenuItems = ItemAreas(model::kMenuSpots, 4);
const std::vector<Rect> kHelpMenuItems = ItemAreas(model::kMenuSpots, 3);
// Road names map to 0-based indices as (column-1)*5 + (row-1), as the cases below use: load_1_2
// gives (2-1)*5 + 0 = 5, and load_5_1 gives 0 + 4 = 4.
const std::vector<Rect> kLoadItems = ItemAreas(model::kLoadSpots, 10);
// Help-line box at the bottom left: 252 + 20 reaches the 272-pixel screen height.
const Rect kHelpLine = {5, 252, 200, 20};
const Rect kMobileWord = {144, 48, 200, 20};
const Rect kMobilePrefix = {8, 53, 40, 18};
const Rect kMobileKeyAbc = {17, 83, 25, 18};
const Rect kMobileKeyMno = {56, 119, 25, 18};
const Rect kQwertyWord = {15, 48, 200, 20};
const Rect kQwertyKeyQ = {25, 87, 14, 18};
const Rect kQwertyKeyW = {63, 87, 16, 18};

// Rect has no equality in e2e_support.h. InkOf needs one to tell the word boxes from the other
// areas by value, and a field-by-field comparison gives it.
bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// The typed word is thin black text on a light plate; the keys and the prefix are bold, the
// prefix drawn black over the blue cycle line.
Ink InkOf(const Rect& area) {
    // Only the two word boxes use the Darker test. Every other area gets Black, including
    // kMobilePrefix, whose bold black letters sit over the blue cycle line.
    return area == kMobileWord || area == kQwertyWord ? Ink::Darker : Ink::Black;
}

// ---------------------------------------------------------------------------------------
// The road: one run through every menu, help page and placeholder to a word typed on both
// keyboards. Each step is a press (and release) and the name of the screen it leads to.

struct Step {
    const char* buttons;  // null: no press, only the name
    const char* mark;     // null: not looked at
};

// Order is the script: each mark names the snapshot taken after every press before it. "notice"
// has no press, so it names the screen before the first CROSS. A null mark still sends its press
// but nothing checks that screen. The last START is followed by the chord steps that RoadScript
// adds.
const Step kRoad[] = {
    {nullptr, "notice"},
    {"CROSS", "main1"},
    {"UP", "main1_up"},
    {"DOWN", "main2"},
    {"DOWN", "main3"},
    {"DOWN", "main4"},
    {"DOWN", "main4_down"},
    {"UP", nullptr},
    {"UP", nullptr},
    {"UP", "main1_back"},
    {"CROSS", "load_1_1"},
    {"RIGHT", "load_1_2"},
    {"DOWN", nullptr},
    {"DOWN", nullptr},
    {"DOWN", nullptr},
    {"DOWN", "load_5_2"},
    {"DOWN", "load_5_2_down"},
    {"RIGHT", "load_5_2_right"},
    {"LEFT", "load_5_1"},
    {"CROSS", "load_5_1_cross"},
    {"CIRCLE", "main_from_load"},
    {"DOWN", nullptr},
    {"CROSS", "dict1"},
    {"DOWN", "dict2"},
    {"CROSS", "random"},
    {"CIRCLE", "dict_from_random"},
    {"DOWN", nullptr},
    {"DOWN", "dict3"},
    {"CROSS", "online"},
    {"CIRCLE", "dict_from_online"},
    {"DOWN", nullptr},
    {"DOWN", nullptr},
    {"DOWN", "dict4"},
    {"CROSS", "history"},
    {"CIRCLE", "dict_from_history"},
    {"UP", "dict1_up"},
    {"CIRCLE", "main_from_dict"},
    {"DOWN", nullptr},
    {"DOWN", "main3_again"},
    {"CROSS", "extra"},
    {"CIRCLE", "main_from_extra"},
    {"DOWN", nullptr},
    {"DOWN", nullptr},
    {"DOWN", nullptr},
    {"CROSS", "help1"},
    {"DOWN", "help2"},
    {"DOWN", "help3"},
    {"DOWN", "help3_down"},
    {"UP", nullptr},
    {"UP", "help1_back"},
    {"CROSS", "info"},
    {"CROSS", "control_from_info"},
    {"CROSS", "about"},
    {"CROSS", "help_from_about"},
    {"DOWN", nullptr},
    {"CROSS", "control"},
    {"CIRCLE", "help_from_control"},
    {"CROSS", nullptr},
    {"CIRCLE", "help_from_info"},
    {"DOWN", nullptr},
    {"DOWN", nullptr},
    {"CROSS", nullptr},
    {"CIRCLE", "help_from_about_circle"},
    {"START", "main_from_help"},
    {"START", "main_start"},
    {"DOWN", nullptr},
    {"CROSS", nullptr},
    {"CROSS", "mobile_empty"},
    {"SELECT", "qwerty_empty"},
    {"SELECT", "mobile_back"},
    {"DOWN", nullptr},
    {"RIGHT", "mobile_mno"},
    {"CROSS", "mobile_m"},
    {"CROSS", "mobile_mn"},
    {"CROSS", "mobile_mno3"},
    {"CIRCLE", "mobile_o"},
    {"SELECT", "qwerty_o"},
    {"RIGHT", nullptr},
    {"SELECT", "mobile_from_qwerty"},
    {"DOWN", nullptr},
    {"SELECT", "qwerty_o_again"},
    {"CROSS", "qwerty_oq"},
    {"RIGHT", "qwerty_oq_on_w"},
    {"CROSS", "qwerty_oqw"},
    {"RTRIGGER", "qwerty_oqW"},
    {"RTRIGGER", "qwerty_oqW_again"},
    {"LTRIGGER", "qwerty_oqw_back"},
    {"SQUARE", "qwerty_oq_deleted"},
    {"START", "main_from_keyboard"},
    {"DOWN", nullptr},
    {"CROSS", nullptr},
    {"CROSS", "mobile_again"},
    {"START", nullptr},
};

// Press adds two samples per step (the buttons, then NONE) and Mark adds none, so a mark always
// names the screen after a release. The chord at the end is built from raw samples so that CROSS
// comes while DOWN is still held.
Script RoadScript() {
    Script script;
    for (const Step& step : kRoad) {
        if (step.buttons != nullptr) {
            script.Press(step.buttons);
        }
        if (step.mark != nullptr) {
            script.Mark(step.mark);
        }
    }
    // Holding DOWN and then adding CROSS on "Dictionary": CROSS enters the dictionary menu
    // and DOWN then moves its cursor to the second row.
    script.Sample("DOWN").Sample("DOWN+CROSS").Sample("NONE").Mark("dict2_chord");
    script.Press("START");
    return script;
}

class RoadTest : public ::testing::Test {
  protected:
    // Runs the program once for the whole suite, and every test reads the same run. The state
    // lives in static pointers because gtest makes a new fixture object for each test.
    // PSP_HOST_TRACE is added to the run's environment with a path inside the run's folder, and
    // the first test reads its trace from that path.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        script_ = new Script(RoadScript());
        Launch launch;
        launch.program = e2e::PlainProgram();
        launch.script = script_->Text();
        launch.env = {"PSP_HOST_TRACE=" + dir_->File("trace.txt")};
        // Run waits for the program to end, so every test starts after the snapshots, stderr and
        // trace are complete.
        result_ = new RunResult(e2e::Run(launch, *dir_));
        shots_ = new std::map<std::string, Image>;
    }

    // Frees the suite's state in the reverse order of creation, the scratch folder last, so its
    // snapshots and trace are removed only after everything else is gone.
    static void TearDownTestSuite() {
        delete shots_;
        delete result_;
        delete script_;
        delete dir_;
    }

    // Loads each mark's snapshot once and caches it by mark name. The returned reference stays
    // valid across later calls because inserting into a std::map never moves existing elements,
    // and some tests hold two Shot references at once. An unknown mark or an unreadable snapshot
    // only records a failure, and the returned image may then be empty.
    static const Image& Shot(const std::string& mark) {
        auto found = shots_->find(mark);
        if (found == shots_->end()) {
            int number = script_->SnapshotOf(mark);
            EXPECT_GT(number, 0) << "no step named " << mark;
            found = shots_->emplace(mark, Image::Load(result_->SnapshotPath(number))).first;
            EXPECT_FALSE(found->second.empty()) << "snapshot " << number << " of " << mark;
        }
        return found->second;
    }

    static TempDir* dir_;
    static Script* script_;
    static RunResult* result_;
    static std::map<std::string, Image>* shots_;
};

TempDir* RoadTest::dir_ = nullptr;
Script* RoadTest::script_ = nullptr;
RunResult* RoadTest::result_ = nullptr;
std::map<std::string, Image>* RoadTest::shots_ = nullptr;

TEST_F(RoadTest, RunsTheWholeScriptAndEndsWithStatusZero) {
    // ASSERT here, since status and snapshots mean little when the program was killed or timed
    // out.
    ASSERT_TRUE(result_->exited) << result_->Describe();
    EXPECT_EQ(result_->status, 0) << result_->Describe();
    // Every read saved a snapshot, the one that found the script exhausted included.
    EXPECT_EQ(result_->lastSnapshot, script_->SampleCount() + 1) << result_->Describe();
    // The road never reaches a failing path, so none of the program's six debug-screen messages
    // may appear even once.
    for (const char* message : kProgramMessages) {
        EXPECT_EQ(CountMessage(*result_, message), 0) << message;
    }
    std::vector<std::string> trace = e2e::ReadLines(dir_->File("trace.txt"));
    // Counts exact trace lines, so a change in the trace's wording makes both checks fail.
    EXPECT_EQ(e2e::CountLinesEqualTo(trace, "delay 1500000"), 2) << "the two splash waits";
    EXPECT_GE(e2e::CountLinesEqualTo(trace, "exit-request"), 1);
}

// Placeholder screens (Search Random, Search Online, History, Extra and Control) draw missed.png,
// and notice, info and about draw their own pictures. SameImage needs every pixel to match, so any
// label drawn over these screens fails the test.
TEST_F(RoadTest, FullScreenPicturesAppearWhole) {
    struct Case {
        const char* mark;
        const char* picture;
    };
    const Case cases[] = {
        {"notice", "aviso.jpg"},
        {"random", "missed.png"},
        {"online", "missed.png"},
        {"history", "missed.png"},
        {"extra", "missed.png"},
        {"control", "missed.png"},
        {"control_from_info", "missed.png"},
        {"info", "info.jpg"},
        {"about", "aboutPerson.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark);
        Image picture = e2e::Picture(c.picture);
        ASSERT_FALSE(picture.empty()) << c.picture;
        EXPECT_TRUE(e2e::SameImage(Shot(c.mark), picture)) << c.picture;
    }
}

// With tolerance 0 more than 80% of the pixels must equal the background exactly, and the shot
// must still differ somewhere, which shows the labels were drawn.
TEST_F(RoadTest, MenusAndKeyboardsShowTheirBackgrounds) {
    struct Case {
        const char* mark;
        const char* background;
    };
    const Case cases[] = {
        {"main1", "menu.jpg"},
        {"dict1", "menudictionary.jpg"},
        {"load_1_1", "loadmenu.jpg"},
        {"help1", "helpmenu.jpg"},
        {"mobile_empty", "keyboardM.jpg"},
        {"qwerty_empty", "keyboard.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark);
        Image background = e2e::Picture(c.background);
        ASSERT_FALSE(background.empty()) << c.background;
        const Image& shot = Shot(c.mark);
        // The labels cover a small part of the screen; the rest is the background.
        EXPECT_GT(e2e::MatchFraction(shot, background, 0), 0.8);
        EXPECT_FALSE(e2e::SameImage(shot, background)) << "no labels drawn";
    }
}

// Each pair should reach the same state by different routes, so the screens must match pixel for
// pixel. The `why` text is printed on failure.
TEST_F(RoadTest, TheSameStateShowsTheSameScreen) {
    struct Case {
        const char* mark;
        const char* sameAs;
        const char* why;
    };
    const Case cases[] = {
        {"main1_up", "main1", "UP on the first row stays there"},
        {"main4_down", "main4", "DOWN on the last row stays there"},
        {"main1_back", "main1", "UP back to the first row"},
        {"load_5_2_down", "load_5_2", "DOWN on the last row of the loading screen"},
        {"load_5_2_right", "load_5_2", "RIGHT on the last column"},
        {"load_5_1_cross", "load_5_1", "CROSS on the loading screen does nothing"},
        {"main_from_load", "main1", "CIRCLE returns to the main menu on its first row"},
        {"dict_from_random", "dict1", "CIRCLE from Search Random"},
        {"dict_from_online", "dict1", "CIRCLE from Search Online"},
        {"dict_from_history", "dict1", "CIRCLE from History"},
        {"dict1_up", "dict1", "UP on the first row of the dictionary menu"},
        {"main_from_dict", "main1", "CIRCLE from the dictionary menu"},
        {"main3_again", "main3", "the third row again"},
        {"main_from_extra", "main1", "CIRCLE from Extra"},
        {"help3_down", "help3", "DOWN on the last row of the help menu"},
        {"help1_back", "help1", "UP back to the first row"},
        {"help_from_about", "help1", "CROSS on About returns to the help menu"},
        {"help_from_control", "help1", "CIRCLE from Control"},
        {"help_from_info", "help1", "CIRCLE from Info"},
        {"help_from_about_circle", "help1", "CIRCLE from About"},
        {"main_from_help", "main1", "START from the help menu"},
        {"main_start", "main1", "START on the main menu"},
        {"mobile_back", "mobile_empty", "SELECT back to the multi-tap keyboard"},
        {"qwerty_o_again", "qwerty_o", "the QWERTY keyboard entered again on Q"},
        {"qwerty_oqW_again", "qwerty_oqW", "a second RTRIGGER does nothing"},
        {"qwerty_oqw_back", "qwerty_oqw", "LTRIGGER undoes the shift"},
        {"qwerty_oq_deleted", "qwerty_oq_on_w", "SQUARE deletes the last letter"},
        {"main_from_keyboard", "main1", "START from the QWERTY keyboard"},
        {"dict2_chord", "dict2", "DOWN held while CROSS enters the dictionary menu"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(e2e::SameImage(Shot(c.mark), Shot(c.sameAs)))
            << c.mark << " vs " << c.sameAs << ": " << c.why;
    }
}

// Pairs whose screens must differ somewhere: a different menu, a moved cursor, a new letter or a
// shift.
TEST_F(RoadTest, DistinctScreensDiffer) {
    const std::pair<const char*, const char*> cases[] = {
        {"notice", "main1"},
        {"main1", "main2"},
        {"main1", "dict1"},
        {"main1", "load_1_1"},
        {"main1", "help1"},
        {"dict1", "help1"},
        {"dict1", "dict2"},
        {"load_1_1", "load_1_2"},
        {"help1", "help2"},
        {"info", "about"},
        {"dict2", "random"},
        {"mobile_empty", "qwerty_empty"},
        {"mobile_empty", "mobile_mno"},
        {"mobile_mno3", "mobile_o"},
        {"qwerty_oqw", "qwerty_oqW"},
        {"qwerty_o", "qwerty_oq"},
    };
    for (const auto& [a, b] : cases) {
        EXPECT_FALSE(e2e::SameImage(Shot(a), Shot(b))) << a << " vs " << b;
    }
}

// The highlighted item is drawn black, every other item grey (never dark).
TEST_F(RoadTest, OnlyTheHighlightedMenuItemIsBlack) {
    // `selected` is 0-based, unlike the 1-based marks: dict3 is index 2.
    struct Case {
        const char* mark;
        const char* background;
        const std::vector<Rect>& items;
        int itemCount;
        int selected;  // 0-based
        bool helpLine;
    };
    const Case cases[] = {
        {"main1", "menu.jpg", kMainMenuItems, 4, 0, false},
        {"main2", "menu.jpg", kMainMenuItems, 4, 1, false},
        {"main3", "menu.jpg", kMainMenuItems, 4, 2, false},
        {"main4", "menu.jpg", kMainMenuItems, 4, 3, false},
        {"dict1", "menudictionary.jpg", kDictionaryMenuItems, 4, 0, true},
        {"dict2", "menudictionary.jpg", kDictionaryMenuItems, 4, 1, true},
        {"dict3", "menudictionary.jpg", kDictionaryMenuItems, 4, 2, true},
        {"dict4", "menudictionary.jpg", kDictionaryMenuItems, 4, 3, true},
        {"help1", "helpmenu.jpg", kHelpMenuItems, 3, 0, true},
        {"help2", "helpmenu.jpg", kHelpMenuItems, 3, 1, true},
        {"help3", "helpmenu.jpg", kHelpMenuItems, 3, 2, true},
        {"load_1_1", "loadmenu.jpg", kLoadItems, 10, 0, true},
        {"load_1_2", "loadmenu.jpg", kLoadItems, 10, 5, true},
        {"load_5_2", "loadmenu.jpg", kLoadItems, 10, 9, true},
        {"load_5_1", "loadmenu.jpg", kLoadItems, 10, 4, true},
    };
    // Each case loads its background again; only the shots are cached.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark);
        Image background = e2e::Picture(c.background);
        const Image& shot = Shot(c.mark);
        for (int i = 0; i < c.itemCount; ++i) {
            // The highlighted item must show at least 10 black pixels in its box. Every other item
            // must show none, since grey text never falls below 60 in all channels. The help line
            // is measured as Darker, because it is thin text rather than bold.
            int ink = e2e::InkCount(shot, background, c.items[i], Ink::Black);
            if (i == c.selected) {
                EXPECT_GE(ink, 10) << "item " << i + 1 << " should be black";
            } else {
                EXPECT_EQ(ink, 0) << "item " << i + 1 << " should be grey";
            }
        }
        int helpInk = e2e::InkCount(shot, background, kHelpLine, Ink::Darker);
        if (c.helpLine) {
            EXPECT_GE(helpInk, 10) << "the mascot's help line";
        } else {
            EXPECT_EQ(helpInk, 0) << "no help line";
        }
    }
}

// Each case says whether its area should show ink on that screen. A key box tells whether the
// cursor is on it, the prefix box shows the letters stepped through, and the word box shows
// committed text.
TEST_F(RoadTest, KeyboardLabelsAndTypedText) {
    struct Case {
        const char* mark;
        const char* background;
        Rect area;
        bool ink;
        const char* what;
    };
    const Case cases[] = {
        {"mobile_empty", "keyboardM.jpg", kMobileWord, false, "no word before typing"},
        {"mobile_empty", "keyboardM.jpg", kMobilePrefix, false, "no prefix before typing"},
        {"mobile_empty", "keyboardM.jpg", kMobileKeyAbc, true, "abc selected"},
        {"mobile_empty", "keyboardM.jpg", kMobileKeyMno, false, "mno not selected"},
        {"mobile_mno", "keyboardM.jpg", kMobileKeyMno, true, "mno selected"},
        {"mobile_mno", "keyboardM.jpg", kMobileKeyAbc, false, "abc no longer selected"},
        {"mobile_mno", "keyboardM.jpg", kMobilePrefix, false, "nothing stepped through yet"},
        {"mobile_m", "keyboardM.jpg", kMobilePrefix, true, "the prefix m"},
        {"mobile_mno3", "keyboardM.jpg", kMobilePrefix, true, "the prefix mno"},
        {"mobile_mno3", "keyboardM.jpg", kMobileWord, false, "cross alone types nothing"},
        {"mobile_o", "keyboardM.jpg", kMobileWord, true, "circle commits o"},
        {"mobile_o", "keyboardM.jpg", kMobilePrefix, true, "the prefix stays"},
        {"mobile_from_qwerty", "keyboardM.jpg", kMobilePrefix, false, "SELECT emptied the prefix"},
        {"mobile_from_qwerty", "keyboardM.jpg", kMobileKeyAbc, true, "the cursor back on abc"},
        {"mobile_from_qwerty", "keyboardM.jpg", kMobileWord, true, "the word is kept"},
        {"qwerty_empty", "keyboard.jpg", kQwertyWord, false, "no word before typing"},
        {"qwerty_empty", "keyboard.jpg", kQwertyKeyQ, true, "Q selected"},
        {"qwerty_empty", "keyboard.jpg", kQwertyKeyW, false, "W not selected"},
        {"qwerty_o", "keyboard.jpg", kQwertyWord, true, "the word typed on the other keyboard"},
        {"qwerty_oq_on_w", "keyboard.jpg", kQwertyKeyW, true, "W selected"},
        {"qwerty_oq_on_w", "keyboard.jpg", kQwertyKeyQ, false, "Q no longer selected"},
        {"mobile_again", "keyboardM.jpg", kMobileWord, true, "the word is kept"},
        {"mobile_again", "keyboardM.jpg", kMobilePrefix, false, "START emptied the prefix"},
    };
    for (const Case& c : cases) {
        // InkOf picks Darker for the word boxes and Black for keys and the prefix. At least 5
        // pixels count as present, and exactly 0 as absent.
        int ink = e2e::InkCount(Shot(c.mark), e2e::Picture(c.background), c.area, InkOf(c.area));
        if (c.ink) {
            EXPECT_GE(ink, 5) << c.mark << ": " << c.what;
        } else {
            EXPECT_EQ(ink, 0) << c.mark << ": " << c.what;
        }
    }
}

// Compares the rightmost ink column of one screen with the next. For example, the prefix "m" might
// end at column 20 and "mn" at 28, and then the check passes because 28 > 20.
TEST_F(RoadTest, EachTypedCharacterWidensTheWordAndThePrefix) {
    struct Case {
        const char* shorter;
        const char* longer;
        const char* background;
        Rect area;
    };
    const Case cases[] = {
        {"mobile_m", "mobile_mn", "keyboardM.jpg", kMobilePrefix},
        {"mobile_mn", "mobile_mno3", "keyboardM.jpg", kMobilePrefix},
        {"qwerty_o", "qwerty_oq", "keyboard.jpg", kQwertyWord},
        {"qwerty_oq", "qwerty_oqw", "keyboard.jpg", kQwertyWord},
    };
    for (const Case& c : cases) {
        Image background = e2e::Picture(c.background);
        int shorterEdge = e2e::InkRightEdge(Shot(c.shorter), background, c.area, InkOf(c.area));
        int longerEdge = e2e::InkRightEdge(Shot(c.longer), background, c.area, InkOf(c.area));
        // Checked first, so that a longer edge of -1 cannot look wider when the shorter text was
        // never found.
        EXPECT_GE(shorterEdge, 0) << c.shorter;
        EXPECT_GT(longerEdge, shorterEdge) << c.shorter << " -> " << c.longer;
    }
}

// RTRIGGER must change the word box and leave every pixel outside it equal, so neither the key
// labels nor anything else redraws with the shift.
TEST_F(RoadTest, TheShiftChangesOnlyTheWord) {
    const Image& lower = Shot("qwerty_oqw");
    const Image& upper = Shot("qwerty_oqW");
    EXPECT_FALSE(e2e::SameRegion(lower, upper, kQwertyWord));
    EXPECT_TRUE(e2e::SameOutside(lower, upper, kQwertyWord)) << "the key labels never shift";
}

// Whole menu screens as their background with the labels the program draws over it.
TEST_F(RoadTest, MenuScreensShowExactlyTheirTexts) {
    // Builds the expected screen from the program's own picture and font with the labels of
    // menu_model.h and needs an exact match. `selected` is 1-based here (dict3 is 3, load_5_2 is
    // 10), while the hint arrays are 0-based, which is why dict3 takes kDictionaryHints[2].
    struct Case {
        const char* mark;
        const char* background;
        std::vector<e2e::Label> labels;
    };
    const Case cases[] = {
        {"main1", "menu.jpg", e2e::MainMenuLabels(1)},
        {"main4", "menu.jpg", e2e::MainMenuLabels(4)},
        {"dict3", "menudictionary.jpg",
         e2e::MenuLabels(model::kDictionaryItems, model::kMenuSpots, 3,
                         &model::kDictionaryHints[2])},
        {"help2", "helpmenu.jpg",
         e2e::MenuLabels(model::kHelpItems, model::kMenuSpots, 2, &model::kHelpHints[1])},
        {"load_5_2", "loadmenu.jpg",
         e2e::MenuLabels(model::kLoadItems, model::kLoadSpots, 10, &model::kLoadHint)},
        {"load_1_1", "loadmenu.jpg",
         e2e::MenuLabels(model::kLoadItems, model::kLoadSpots, 1, &model::kLoadHint)},
    };
    for (const Case& c : cases) {
        Image expected = e2e::Compose(c.background, c.labels);
        // An empty composition means the background or the font could not be loaded, so the
        // comparison would tell nothing.
        ASSERT_FALSE(expected.empty()) << c.background;
        EXPECT_TRUE(e2e::SameImage(Shot(c.mark), expected)) << c.mark;
    }
}

// The word is expected as 11-point, not bold, black text at the top-left of its box. Only the box
// is compared, so the keys and the prefix do not matter here. mobile_again still shows "oq"
// because the word survives switching keyboards and returning to the main menu.
TEST_F(RoadTest, TheWordShowsExactlyWhatWasTyped) {
    struct Case {
        const char* mark;
        const char* word;
        bool mobile;
    };
    const Case cases[] = {
        {"mobile_o", "o", true},      {"qwerty_o", "o", false},
        {"qwerty_oq", "oq", false},   {"qwerty_oqw", "oqw", false},
        {"qwerty_oqW", "oqW", false}, {"qwerty_oq_deleted", "oq", false},
        {"mobile_again", "oq", true},
    };
    for (const Case& c : cases) {
        Rect area = c.mobile ? kMobileWord : kQwertyWord;
        Image expected = e2e::Compose(c.mobile ? "keyboardM.jpg" : "keyboard.jpg",
                                      {{c.word, 11, false, {0, 0, 0}, area.x, area.y}});
        EXPECT_TRUE(e2e::SameRegion(Shot(c.mark), expected, area)) << c.mark << ": " << c.word;
    }
}

// The typed word stands as far from its box's left border (the gold edge of the plate in
// the background) on the multi-tap keyboard as on the QWERTY keyboard.
TEST_F(RoadTest, TheWordLeavesTheSameMarginInBothWordBoxes) {
    // Finds the word's first ink column by scanning one-pixel-wide strips from the box's left
    // edge. It then walks left along the row 8 below the box top in the bare background until it
    // reaches a gold pixel (red at least 180, blue at most 120), which is taken as the plate's
    // border. If ink starts at x=150 and the border is at x=146, the margin is 4.
    struct Case {
        const char* mark;
        const char* background;
        Rect area;
    };
    const Case cases[] = {{"mobile_o", "keyboardM.jpg", kMobileWord},
                          {"qwerty_o", "keyboard.jpg", kQwertyWord}};
    int margins[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        Image background = e2e::Picture(c.background);
        int ink = -1;
        for (int x = c.area.x; x < c.area.x + c.area.w && ink < 0; ++x) {
            if (e2e::InkCount(Shot(c.mark), background, {x, c.area.y, 1, c.area.h}, InkOf(c.area)) >
                0) {
                ink = x;
            }
        }
        ASSERT_GE(ink, 0) << c.mark << ": no word";
        const int row = c.area.y + 8;
        // Reads the background, not the shot, so the word's own ink cannot be taken for the
        // border.
        for (int x = ink - 1; x >= 0 && margins[i] < 0; --x) {
            e2e::Rgb p = background.At(x, row);
            if (p.r >= 180 && p.b <= 120) {
                margins[i] = ink - x;
            }
        }
        ASSERT_GT(margins[i], 0) << c.background << ": no border left of the word";
    }
    // margins[0] is the multi-tap keyboard and margins[1] is QWERTY, in the order of `cases`.
    EXPECT_EQ(margins[1], margins[0])
        << "multi-tap margin " << margins[0] << ", QWERTY " << margins[1];
}

// ---------------------------------------------------------------------------------------
// Missing data files: the message, and the program runs on.

Script ShortRoad() {
    // A shorter road, one screen of each kind: the notice, the main menu, a placeholder (Extra),
    // the dictionary menu and both keyboards. mobile_a is meant to show one committed letter, and
    // each mark comes after its release.
    Script script;
    script.Mark("notice");
    script.Press("CROSS").Mark("main1");
    script.Press("DOWN").Press("DOWN").Mark("main3");
    script.Press("CROSS").Mark("extra");
    script.Press("CIRCLE").Press("DOWN").Press("CROSS").Mark("dict1");
    script.Press("CROSS").Mark("mobile");
    script.Press("CROSS").Press("CIRCLE").Mark("mobile_a");
    script.Press("SELECT").Mark("qwerty");
    script.Press("START").Mark("main_end");
    return script;
}

// The scratch folder is held through unique_ptr because TempDir can be neither copied nor moved,
// and RunWithout must return a MissingRun by value. Shot is not cached and reads the file on each
// call.
struct MissingRun {
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    Script script = ShortRoad();
    RunResult result;
    Image Shot(const std::string& mark) const {
        return Image::Load(result.SnapshotPath(script.SnapshotOf(mark)));
    }
};

// The copy lacks the omitted files and sits inside the run's own scratch folder, so the snapshots,
// the messages and the copied program are removed together.
MissingRun RunWithout(const std::string& program, const std::vector<std::string>& omit) {
    MissingRun run;
    Launch launch;
    launch.program = e2e::CopyProgram(program, run.dir->path(), omit);
    launch.script = run.script.Text();
    run.result = e2e::Run(launch, *run.dir);
    return run;
}

// A failing ASSERT here leaves only this helper, not the calling test, so the test's later checks
// still run against a failed run.
void ExpectWholeScriptRun(const MissingRun& run) {
    ASSERT_TRUE(run.result.exited) << run.result.Describe();
    EXPECT_EQ(run.result.status, 0) << run.result.Describe();
    EXPECT_EQ(run.result.lastSnapshot, run.script.SampleCount() + 1) << run.result.Describe();
}

// Without missed.png, "No image loaded" is expected exactly once on this road, and the Extra
// screen keeps the main menu that was showing before it.
TEST(MissingFileTest, MissingPlaceholderLeavesTheScreenAsItWas) {
    MissingRun run = RunWithout(e2e::PlainProgram(), {"images/missed.png"});
    ExpectWholeScriptRun(run);
    EXPECT_EQ(CountMessage(run.result, "No image loaded"), 1) << run.result.stderrText;
    EXPECT_TRUE(e2e::SameImage(run.Shot("extra"), run.Shot("main3")))
        << "nothing is drawn over the main menu";
}

// Without menu.jpg the main menu draws its labels over the notice that is still on the screen, so
// the shot mostly matches aviso.jpg, and the highlighted first item is still black ink over it.
TEST(MissingFileTest, MissingMenuBackgroundLeavesTheNoticeUnderTheLabels) {
    MissingRun run = RunWithout(e2e::PlainProgram(), {"images/menu.jpg"});
    ExpectWholeScriptRun(run);
    EXPECT_EQ(CountMessage(run.result, "No image loaded"), 1) << run.result.stderrText;
    Image notice = e2e::Picture("aviso.jpg");
    Image main = run.Shot("main1");
    EXPECT_GT(e2e::MatchFraction(main, notice, 0), 0.8);
    EXPECT_GE(e2e::InkCount(main, notice, kMainMenuItems[0], Ink::Black), 10)
        << "the labels are drawn";
}

// Without the font every screen on this road, the keyboards included, must equal its bare
// background, so no text of any kind is drawn.
TEST(MissingFileTest, MissingFontDrawsScreensWithoutText) {
    MissingRun run = RunWithout(e2e::PlainProgram(), {"fonts/comic.ttf"});
    ExpectWholeScriptRun(run);
    struct Case {
        const char* mark;
        const char* picture;
    };
    const Case cases[] = {
        {"main1", "menu.jpg"},
        {"dict1", "menudictionary.jpg"},
        {"mobile_a", "keyboardM.jpg"},
        {"qwerty", "keyboard.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(e2e::SameImage(run.Shot(c.mark), e2e::Picture(c.picture))) << c.mark;
    }
}

}  // namespace
