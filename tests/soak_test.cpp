// Soak test: seeded random button masks through the program's real handlers and drawing,
// with the screen, cursor, typing and label invariants checked after every pass. It passes
// the masks to RunButtonHandlers as the main loop would; the loop itself (the priming read,
// the comparison of the mask alone) is held by HeldButtonTest (e2e_record_test.cpp), which
// runs the built programs.
//
// SOAK_SEED replays a run (the seed is printed), SOAK_SAMPLES sets the number of samples.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <pspctrl.h>

#include "main.h"
#include "program_fixture.h"
#include "recorder.h"
#include "sdl_environment.h"

namespace {

// Used when SOAK_SEED is unset or empty; the run prints whichever seed it used so that a failure
// can be replayed.
const std::uint64_t kDefaultSeed = 20240611;
// Used when SOAK_SAMPLES is unset or empty, and also the run length from which the test demands a
// filled word on both keyboards and an upper shift of a capital.
const long kDefaultSamples = 100000;

// ---------------------------------------------------------------------------------------
// Screens and their cursor grids

enum Screen {
    // Each value indexes screenGrids and the per-screen counters, so this order must match the
    // table's rows; kScreenCount (fourteen) sizes those arrays.
    kNotice,
    kMainMenu,
    kLoadDictionary,
    kDictionaryMenu,
    kHelpMenu,
    kMobileKeyboard,
    kQwertyKeyboard,
    kExtra,
    kRandom,
    kMissed,
    kHistory,
    kHelpInfo,
    kHelpControl,
    kHelpAbout,
    kScreenCount
};

// flag points at the program's own global for the screen. rows, columns and suggestions are the
// inclusive upper bounds of UpDownSetting, LeftRightSetting and SuggesstionSetting on that screen,
// each with lower bound 1.
struct ScreenGrid {
    bool* flag;
    const char* name;
    int rows;
    int columns;
    int suggestions;
};

const ScreenGrid screenGrids[kScreenCount] = {
    {&OnStartGame, "notice", 1, 1, 1},
    {&OnMainMenu, "main menu", 4, 1, 1},
    {&OnLoadDictionary, "dictionary loading", 5, 2, 1},
    {&OnMainDictionaryMenu, "dictionary menu", 4, 1, 1},
    {&OnHelpMainMenu, "help menu", 3, 1, 1},
    {&OnKeyboardMobileMenu, "multi-tap keyboard", 4, 4, 5},
    {&OnKeyboardQWERTYMenu, "QWERTY keyboard", 4, 11, 1},
    {&OnExtraMenu, "Extra", 1, 1, 1},
    {&OneRandomMenu, "Search Random", 1, 1, 1},
    {&OnMissed, "Search Online", 1, 1, 1},
    {&OnHistoryMenu, "History", 1, 1, 1},
    {&OnHelpAboutDictionary, "Info", 1, 1, 1},
    {&OnHelpControlMenu, "Control", 1, 1, 1},
    {&OnHelpAboutPersons, "About", 1, 1, 1},
};

// The screen shown, or -1 when not exactly one screen flag is set.
int ShownScreen() {
    // Stops at the second set flag: with the notice and main-menu flags both set, i reaches 1 with
    // shown already 0 and -1 is returned.
    int shown = -1;
    for (int i = 0; i < kScreenCount; ++i) {
        if (*screenGrids[i].flag) {
            if (shown != -1) {
                return -1;
            }
            shown = i;
        }
    }
    return shown;
}

bool IsKeyboard(int screen) {
    return screen == kMobileKeyboard || screen == kQwertyKeyboard;
}

// ---------------------------------------------------------------------------------------
// Typing state

struct Cycle {
    // The length is explicit, and only that many bytes of the table are read.
    const char* characters;
    int length;
};

// Every character that a key can type: the tables' bytes.
std::array<bool, 256> TypeableCharacters() {
    // Value-initialised to all false, so a byte counts as typeable only if some table holds it.
    std::array<bool, 256> typeable{};
    // Each length bounds how many bytes are read from its table, so it must not exceed that
    // table's size.
    const Cycle tables[] = {{abc, 18}, {def, 14}, {ghi, 14}, {jkl, 6},    {mno, 16},
                            {pqrs, 9}, {tuv, 14}, {wxyz, 8}, {pmark, 11}, {characters, 52}};
    for (const Cycle& table : tables) {
        for (int i = 0; i < table.length; ++i) {
            typeable[static_cast<unsigned char>(table.characters[i])] = true;
        }
    }
    return typeable;
}

size_t WordLength() {
    // memchr keeps the search inside the buffer, so an unterminated word yields the buffer size
    // instead of reading past it.
    const void* end = memchr(writtenword, '\0', sizeof writtenword);
    return end ? static_cast<const char*>(end) - writtenword : sizeof writtenword;
}

size_t PrefixLength() {
    // Same bounded search as WordLength, for the pending multi-tap prefix.
    const void* end = memchr(intelisense, '\0', sizeof intelisense);
    return end ? static_cast<const char*>(end) - intelisense : sizeof intelisense;
}

// ---------------------------------------------------------------------------------------
// Invariants

bool InRange(int value, int low, int high) {
    return value >= low && value <= high;
}

// What is wrong with the program's state; empty when every invariant holds.
std::string CheckState() {
    // Every check runs and appends its own line, so one report can list several broken invariants.
    std::ostringstream problems;
    int shown = ShownScreen();
    if (shown < 0) {
        problems << "not exactly one of the fourteen screen flags is set\n";
    }
    if (OneResultMenu) {
        problems << "OneResultMenu is set\n";
    }
    if (shown >= 0) {
        const ScreenGrid& grid = screenGrids[shown];
        // Example: the main menu's grid is 4 by 1 by 1, so UpDownSetting 5 or LeftRightSetting 2
        // there is reported.
        if (!InRange(UpDownSetting, 1, grid.rows) || !InRange(LeftRightSetting, 1, grid.columns) ||
            !InRange(SuggesstionSetting, 1, grid.suggestions)) {
            problems << "cursor (" << UpDownSetting << ", " << LeftRightSetting << ", "
                     << SuggesstionSetting << ") outside the grid of the " << grid.name
                     << " screen\n";
        }
    }

    size_t wordLength = WordLength();
    if (wordLength > 64) {
        problems << "word not terminated within 64 characters\n";
    } else {
        // Static, so the table of typeable bytes is built once per process and reused on every
        // pass.
        static const std::array<bool, 256> typeable = TypeableCharacters();
        for (size_t i = 0; i < wordLength; ++i) {
            if (!typeable[static_cast<unsigned char>(writtenword[i])]) {
                problems << "word byte " << i << " (0x" << std::hex
                         << static_cast<int>(static_cast<unsigned char>(writtenword[i])) << std::dec
                         << ") is no character of the tables\n";
            }
        }
    }

    // The prefix length must be IndexCharacterIntelisense + 1: an empty prefix pairs with -1, and
    // "abc" pairs with 2.
    size_t prefixLength = PrefixLength();
    if (prefixLength > 18) {
        problems << "prefix not terminated within 18 characters\n";
    } else if (static_cast<int>(prefixLength) != IndexCharacterIntelisense + 1) {
        problems << "prefix of " << prefixLength << " characters with IndexCharacterIntelisense "
                 << IndexCharacterIntelisense << "\n";
    }
    if (shown == kMobileKeyboard && prefixLength > 0 && prefixLength <= 18) {
        // Only rows and columns 1 to 3 are handed to CycleOf; any other cursor position is treated
        // as a key without a cycle.
        const bool onCycleKey = UpDownSetting >= 1 && UpDownSetting <= 3 && LeftRightSetting >= 1 &&
                                LeftRightSetting <= 3;
        const std::string cycle =
            onCycleKey ? program::CycleOf(UpDownSetting, LeftRightSetting) : "";
        if (cycle.empty()) {
            problems << "prefix pending on the key at (" << UpDownSetting << ", "
                     << LeftRightSetting << "), which has no cycle\n";
        } else if (prefixLength > cycle.size() ||
                   cycle.compare(0, prefixLength, intelisense, prefixLength) != 0) {
            problems << "prefix is not the start of the cycle of the key at (" << UpDownSetting
                     << ", " << LeftRightSetting << ")\n";
        }
    }
    // Leaving both keyboards must clear the prefix and also reset its index to -1.
    if (shown >= 0 && !IsKeyboard(shown) &&
        (prefixLength != 0 || IndexCharacterIntelisense != -1)) {
        problems << "prefix pending away from the keyboards\n";
    }

    // IndexCharacter indexes the 52 characters of the table, so 0..51 is its range.
    if (!InRange(IndexCharacter, 0, 51)) {
        problems << "IndexCharacter " << IndexCharacter << " outside 0..51\n";
    }
    // While shift is on, IndexCharacter must lie in the upper half, 26..51.
    if (ShiftTime && !InRange(IndexCharacter, 26, 51)) {
        problems << "ShiftTime set with IndexCharacter " << IndexCharacter
                 << " naming no upper-case letter\n";
    }
    return problems.str();
}

// The whole buffer is copied, so the later comparison does not depend on the terminator; length is
// clamped as in TakeWord.
struct WordSnapshot {
    char text[sizeof writtenword];
    size_t length;
};

WordSnapshot TakeWord() {
    WordSnapshot snapshot;
    memcpy(snapshot.text, writtenword, sizeof writtenword);
    // The clamp to 64 keeps the length of an unterminated buffer within the range that
    // CheckWordChange compares.
    snapshot.length = std::min<size_t>(WordLength(), 64);
    return snapshot;
}

// The handlers that can edit the word; each edits at most its last character once.
const unsigned int kEditingButtons = PSP_CTRL_CROSS | PSP_CTRL_CIRCLE | PSP_CTRL_RTRIGGER |
                                     PSP_CTRL_LTRIGGER | PSP_CTRL_SQUARE | PSP_CTRL_TRIANGLE;
// The twelve buttons the handlers test; a mask with none of them must draw nothing at all.
const unsigned int kHandledButtons = PSP_CTRL_CROSS | PSP_CTRL_CIRCLE | PSP_CTRL_START |
                                     PSP_CTRL_DOWN | PSP_CTRL_UP | PSP_CTRL_RIGHT | PSP_CTRL_LEFT |
                                     PSP_CTRL_RTRIGGER | PSP_CTRL_LTRIGGER | PSP_CTRL_SQUARE |
                                     PSP_CTRL_SELECT | PSP_CTRL_TRIANGLE;

// The word changes only at its end: by appends, deletes and re-casing of the last character.
std::string CheckWordChange(const WordSnapshot& before, unsigned int mask) {
    // Each editing button in the mask permits one character of change, so a chord of CROSS and
    // CIRCLE may append two characters.
    int edits = __builtin_popcount(mask & kEditingButtons);
    size_t after = std::min<size_t>(WordLength(), 64);
    size_t common = 0;
    // common is the length of the prefix the word kept unchanged.
    while (common < before.length && common < after && before.text[common] == writtenword[common]) {
        ++common;
    }
    long grown = static_cast<long>(after) - static_cast<long>(before.length);
    long kept = static_cast<long>(std::min(before.length, after)) - static_cast<long>(common);
    // Example: "abcdef" to "abc" under SQUARE gives -grown 3 > 1 and fails; "abcdef" to "zbcdef"
    // under CROSS gives kept 6 > 1 and fails; "abcdef" to "abcdefg" under CIRCLE gives grown 1,
    // kept 0 and passes.
    if (grown > edits || -grown > edits || kept > edits) {
        std::ostringstream problem;
        problem << "word changed from \"" << std::string(before.text, before.length) << "\" to \""
                << std::string(writtenword, after) << "\" by " << edits << " editing buttons\n";
        return problem.str();
    }
    return "";
}

// What one pass drew: labels live from their rendering to one blit and one free, every
// blit goes into the screen, a pass that draws ends with a flip, an entered screen is drawn,
// and a mask without handled buttons draws nothing.
std::string CheckPassDrawing(unsigned int mask, bool screenChanged) {
    std::string problems = recorder::CheckLabelLifetimes();
    const std::vector<recorder::Event>& events = recorder::Events();
    for (const recorder::Event& event : events) {
        // Only the first stray blit is reported; the loop breaks after it.
        if (event.kind == recorder::Kind::Blit && event.destination != screen) {
            problems += "a blit into another surface than the screen\n";
            break;
        }
    }
    // Any pass that recorded events must end on a flip.
    if (!events.empty() && events.back().kind != recorder::Kind::Flip) {
        problems += "the pass drew without flipping at its end\n";
    }
    // A changed screen needs at least one flip in the pass.
    if (screenChanged && recorder::EventsOf(recorder::Kind::Flip).empty()) {
        problems += "a screen was entered without being drawn\n";
    }
    // Foreign bits alone must leave the recorder empty: no render, blit or flip.
    if ((mask & kHandledButtons) == 0 && !events.empty()) {
        problems += "a mask without any of the twelve buttons drew\n";
    }
    return problems;
}

// ---------------------------------------------------------------------------------------
// The button generator

const unsigned int kButtons[] = {
    PSP_CTRL_CROSS,    PSP_CTRL_CIRCLE, PSP_CTRL_START,  PSP_CTRL_DOWN,
    PSP_CTRL_UP,       PSP_CTRL_RIGHT,  PSP_CTRL_LEFT,   PSP_CTRL_RTRIGGER,
    PSP_CTRL_LTRIGGER, PSP_CTRL_SQUARE, PSP_CTRL_SELECT, PSP_CTRL_TRIANGLE,
};
// Bits the controller reports that no handler tests (home, hold, note, screen).
const unsigned int kForeignBits[] = {0x010000, 0x020000, 0x800000, 0x400000};

// The weight is relative to the sum of all typing weights plus the run's square weight.
struct WeightedButton {
    unsigned int bit;
    int weight;
};

// Presses during a typing run: mostly the keys that type.
const WeightedButton typingButtons[] = {
    {PSP_CTRL_CROSS, 30},   {PSP_CTRL_CIRCLE, 18}, {PSP_CTRL_DOWN, 5},     {PSP_CTRL_UP, 5},
    {PSP_CTRL_RIGHT, 5},    {PSP_CTRL_LEFT, 5},    {PSP_CTRL_RTRIGGER, 5}, {PSP_CTRL_LTRIGGER, 5},
    {PSP_CTRL_TRIANGLE, 5}, {PSP_CTRL_SELECT, 1},
};

// The taps from the main menu, cursor on row 1, to each screen.
std::vector<unsigned int> PathFromMainMenu(int target) {
    // Each path assumes the main menu with its cursor on row 1, which GoTo sets up first; each
    // entry becomes a tap (press, then release).
    const unsigned int D = PSP_CTRL_DOWN, X = PSP_CTRL_CROSS;
    switch (target) {
        case kMainMenu:
            return {};
        case kLoadDictionary:
            return {X};
        case kDictionaryMenu:
            return {D, X};
        case kExtra:
            return {D, D, X};
        case kHelpMenu:
            return {D, D, D, X};
        case kMobileKeyboard:
            return {D, X, X};
        case kRandom:
            return {D, X, D, X};
        case kMissed:
            return {D, X, D, D, X};
        case kHistory:
            return {D, X, D, D, D, X};
        case kQwertyKeyboard:
            // The QWERTY path is the multi-tap path followed by SELECT.
            return {D, X, X, PSP_CTRL_SELECT};
        case kHelpInfo:
            return {D, D, D, X, X};
        case kHelpControl:
            return {D, D, D, X, D, X};
        case kHelpAbout:
            return {D, D, D, X, D, D, X};
        default:
            // kNotice and any unknown value get no taps, leaving the generator at the main menu.
            return {};
    }
}

// Next returns planned masks from queue_ and plans more only when the queue is empty, using the
// screen now shown; held_ is the last pushed mask, so taps and holds build on whatever buttons are
// still held. The masks therefore depend on both the seed and the screens reported back.
class ButtonGenerator {
  public:
    explicit ButtonGenerator(std::uint64_t seed) : rng_(seed) {}

    // The next controller sample's mask, for the screen now shown.
    unsigned int Next(int shown) {
        // Each path through Plan pushes at least one mask, so the queue is never empty at front().
        if (queue_.empty()) {
            Plan(shown);
        }
        unsigned int mask = queue_.front();
        queue_.pop_front();
        return mask;
    }

  private:
    // Returns a value in 0..bound-1; bound must not be zero.
    std::uint64_t Draw(std::uint64_t bound) { return rng_() % bound; }
    bool Chance(int percent) { return Draw(100) < static_cast<std::uint64_t>(percent); }
    unsigned int AnyButton() { return kButtons[Draw(12)]; }

    // The table weights sum to 84, so total is 84 + squareWeight_. With a square weight of 4,
    // total is 88 and picks 84..87 fall past the table to SQUARE, a 4 in 88 chance; with weight 0,
    // SQUARE is never chosen.
    unsigned int TypingButton() {
        int total = squareWeight_;
        for (const WeightedButton& button : typingButtons) {
            total += button.weight;
        }
        int pick = static_cast<int>(Draw(total));
        for (const WeightedButton& button : typingButtons) {
            if (pick < button.weight) {
                return button.bit;
            }
            pick -= button.weight;
        }
        return PSP_CTRL_SQUARE;
    }

    // Every pushed mask becomes the new held state, so later presses and releases are relative to
    // it.
    void Push(unsigned int mask) {
        held_ = mask;
        queue_.push_back(mask);
    }
    // Two samples: the held buttons plus bits, then the held buttons alone. If bits are all held
    // already, the first mask equals the held state and makes no pass.
    void Tap(unsigned int bits) {
        unsigned int rest = held_;
        Push(rest | bits);
        Push(rest);
    }

    // A scripted road to the target screen: release, START, cursor to row 1, the path.
    void GoTo(int target) {
        // Releasing everything first makes START a fresh press; the three UP taps then move the
        // cursor to the row 1 that the path expects.
        Push(0);
        Tap(PSP_CTRL_START);
        for (int i = 0; i < 3; ++i) {
            Tap(PSP_CTRL_UP);
        }
        for (unsigned int bit : PathFromMainMenu(target)) {
            Tap(bit);
        }
        // A keyboard target starts a run of 50..649 typing plans, with a square weight of 0..39
        // drawn per run: low weights let the word fill, high ones keep emptying it.
        if (IsKeyboard(target)) {
            // A long typing run, some filling the word and some emptying it.
            typingLeft_ = 50 + static_cast<long>(Draw(600));
            squareWeight_ = static_cast<int>(Draw(40));
        }
    }

    void Plan(int shown) {
        // A typing run ends as soon as the shown screen is no longer a keyboard, for example after
        // SELECT or START.
        if (typingLeft_ > 0 && !IsKeyboard(shown)) {
            typingLeft_ = 0;
        }
        if (typingLeft_ > 0) {
            --typingLeft_;
            PlanTyping();
            return;
        }
        // One plan in ten jumps to a screen. Draw yields 0..14: 0 (the notice) and 14 both become
        // keyboards, so each keyboard gets 2 in 15 and every other screen 1 in 15. The notice is
        // never a target and is only the start state.
        if (Chance(10)) {
            // The keyboards twice as often as the other screens.
            int target = static_cast<int>(Draw(kScreenCount + 1));
            if (target == kNotice) {
                target = kMobileKeyboard;
            } else if (target == kScreenCount) {
                target = kQwertyKeyboard;
            }
            GoTo(target);
            return;
        }
        PlanWalk();
    }

    // Split of 100: 80 single taps, 8 chords, 6 hold-or-release toggles, 3 full releases, 3
    // foreign taps.
    void PlanTyping() {
        int kind = static_cast<int>(Draw(100));
        if (kind < 80) {
            Tap(TypingButton());
        } else if (kind < 88) {
            // Both draws may pick the same button, which gives a single press.
            Tap(TypingButton() | TypingButton());  // a chord
        } else if (kind < 94) {
            Push(held_ ^ TypingButton());  // hold or release
        } else if (kind < 97) {
            Push(0);
        } else {
            Tap(kForeignBits[Draw(4)]);
        }
    }

    // Split of 100: 45 taps, 10 chords of two or three buttons, 15 holds, 12 single releases, 8
    // full releases, 5 repeats of the held mask, 5 foreign-bit toggles.
    void PlanWalk() {
        int kind = static_cast<int>(Draw(100));
        if (kind < 45) {
            Tap(AnyButton());
        } else if (kind < 55) {
            Tap(AnyButton() | AnyButton() | (Chance(30) ? AnyButton() : 0));
        } else if (kind < 70) {
            Push(held_ | AnyButton());  // press and hold
        } else if (kind < 82) {
            Push(held_ & ~AnyButton());  // release one, if it was held
        } else if (kind < 90) {
            Push(0);
        } else if (kind < 95) {
            Push(held_);  // no change: no pass
        } else {
            Push(held_ ^ kForeignBits[Draw(4)]);
        }
    }

    // Seeded once, so the same seed and the same shown screens reproduce the same masks.
    std::mt19937_64 rng_;
    std::deque<unsigned int> queue_;
    unsigned int held_ = 0;
    long typingLeft_ = 0;
    // Applies until the first keyboard jump draws a weight for its run.
    int squareWeight_ = 4;
};

// ---------------------------------------------------------------------------------------
// Setup

std::uint64_t SeedFromEnvironment() {
    // strtoull with base 0 accepts decimal, 0x-prefixed hex or 0-prefixed octal; text without
    // digits gives seed 0.
    const char* text = getenv("SOAK_SEED");
    return text && *text ? strtoull(text, nullptr, 0) : kDefaultSeed;
}

long SamplesFromEnvironment() {
    const char* text = getenv("SOAK_SAMPLES");
    // Zero, negative or non-numeric text yields a value that the test's ASSERT_GE(samples, 1)
    // rejects.
    return text && *text ? strtol(text, nullptr, 0) : kDefaultSamples;
}

class SoakTest : public ::testing::Test {
  protected:
    // Runs once for the suite: takes the screen surface from the test environment, initialises the
    // menus and the keyboard, and keeps UseLoadedArtwork's result, which SetUp requires to be
    // null.
    static void SetUpTestSuite() {
        screen = testenv::Screen();
        menu->Init();
        keyboard->Init();
        missingImage = program::UseLoadedArtwork();
    }

    // Each test begins from the reset program state, which must itself pass every invariant.
    void SetUp() override {
        ASSERT_NE(nullptr, screen);
        ASSERT_EQ(nullptr, missingImage) << missingImage;
        program::ResetProgramState();
        ASSERT_EQ("", CheckState());
    }
    void TearDown() override { program::ResetProgramState(); }

    static const char* missingImage;
};

const char* SoakTest::missingImage = nullptr;

std::string Hex(unsigned int mask) {
    std::ostringstream text;
    text << "0x" << std::hex << mask;
    return text.str();
}

// Lengths are clamped to the buffer limits, so even an unterminated word or prefix prints within
// bounds.
std::string DescribeState() {
    int shown = ShownScreen();
    std::ostringstream text;
    text << "screen " << (shown >= 0 ? screenGrids[shown].name : "(none)") << ", cursor ("
         << UpDownSetting << ", " << LeftRightSetting << ", " << SuggesstionSetting << "), word \""
         << std::string(writtenword, std::min<size_t>(WordLength(), 64)) << "\", prefix \""
         << std::string(intelisense, std::min<size_t>(PrefixLength(), 18))
         << "\", IndexCharacterIntelisense " << IndexCharacterIntelisense << ", IndexCharacter "
         << IndexCharacter << ", ShiftTime " << ShiftTime;
    return text.str();
}

// ---------------------------------------------------------------------------------------
// Tests

TEST_F(SoakTest, RandomMasksKeepEveryInvariant) {
    const std::uint64_t seed = SeedFromEnvironment();
    const long samples = SamplesFromEnvironment();
    RecordProperty("seed", std::to_string(seed));
    RecordProperty("samples", std::to_string(samples));
    std::cout << "soak: SOAK_SEED=" << seed << " SOAK_SAMPLES=" << samples << std::endl;
    ASSERT_GE(samples, 1);

    ButtonGenerator generator(seed);
    std::array<long, kScreenCount> visits{};
    std::array<long, kScreenCount> passesOn{};
    std::array<bool, kScreenCount> filledWordOn{};
    std::deque<unsigned int> recentMasks;
    // Visits count screen changes, so the start screen is counted here; this is the only way the
    // notice reaches a nonzero count.
    visits[kNotice] = 1;        // the start state
    unsigned int lastMask = 0;  // the priming read: nothing held
    long passes = 0;
    long labels = 0;
    long upperShiftsFromUpperCase = 0;  // RTRIGGER while IndexCharacter names a capital

    const auto started = std::chrono::steady_clock::now();
    for (long sample = 0; sample < samples; ++sample) {
        int before = ShownScreen();
        unsigned int mask = generator.Next(before);
        recentMasks.push_back(mask);
        if (recentMasks.size() > 24) {
            recentMasks.pop_front();
        }
        // A repeated mask still counts as a sample and stays in recentMasks, but makes no pass.
        if (mask == lastMask) {
            continue;  // as the main loop: no change, no pass
        }
        lastMask = mask;
        ++passes;

        // Counted before the handlers run: RTRIGGER on the QWERTY while IndexCharacter is in the
        // upper half and shift is off.
        if (before == kQwertyKeyboard && (mask & PSP_CTRL_RTRIGGER) && !ShiftTime &&
            IndexCharacter >= 26) {
            ++upperShiftsFromUpperCase;
        }
        // The word and the recording bracket only the handler call, so the checks see exactly this
        // pass.
        WordSnapshot word = TakeWord();
        recorder::Start();
        RunButtonHandlers(mask);
        recorder::Stop();

        int after = ShownScreen();
        std::string problems =
            CheckState() + CheckWordChange(word, mask) + CheckPassDrawing(mask, after != before);
        if (!problems.empty()) {
            std::ostringstream masks;
            for (unsigned int recent : recentMasks) {
                masks << Hex(recent) << " ";
            }
            // FAIL ends the test here, so after is never -1 when it indexes the counters below;
            // SOAK_SAMPLES=sample+1 makes a replay stop on the failing sample.
            FAIL() << "sample " << sample << " (pass " << passes << "), mask " << Hex(mask)
                   << ", from the " << (before >= 0 ? screenGrids[before].name : "(none)")
                   << " screen:\n"
                   << problems << "state: " << DescribeState() << "\nlast masks: " << masks.str()
                   << "\nreplay with SOAK_SEED=" << seed << " SOAK_SAMPLES=" << sample + 1;
        }

        // Only renders that produced a surface count as labels.
        for (const recorder::Event& event : recorder::EventsOf(recorder::Kind::Render)) {
            labels += event.surface != nullptr;
        }
        if (after != before) {
            ++visits[after];
        }
        ++passesOn[after];
        // Reaching 64 characters on a keyboard marks that keyboard as having had a full word.
        if (IsKeyboard(after) && WordLength() == 64) {
            filledWordOn[after] = true;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::ostringstream report;
    report << "soak: " << samples << " samples, " << passes << " passes, " << labels
           << " labels in " << seconds << " s (seed " << seed << "); " << upperShiftsFromUpperCase
           << " upper shifts of a capital\n";
    for (int i = 0; i < kScreenCount; ++i) {
        report << "  " << screenGrids[i].name << ": " << visits[i] << " visits, " << passesOn[i]
               << " passes\n";
        RecordProperty(std::string("visits ") + screenGrids[i].name, std::to_string(visits[i]));
    }
    RecordProperty("seconds", std::to_string(seconds));
    std::cout << report.str() << std::flush;

    for (int i = 0; i < kScreenCount; ++i) {
        EXPECT_GT(visits[i], 0) << "the " << screenGrids[i].name << " screen was never visited";
    }
    EXPECT_GT(labels, 0) << "no label was rendered: the fonts did not open";
    // Short runs skip these checks; a full word and a shifted capital need many passes.
    if (samples >= kDefaultSamples) {
        // Long runs reach the full word on both keyboards.
        EXPECT_TRUE(filledWordOn[kMobileKeyboard]) << "the word never filled on the multi-tap";
        EXPECT_TRUE(filledWordOn[kQwertyKeyboard]) << "the word never filled on the QWERTY";
        EXPECT_GT(upperShiftsFromUpperCase, 0) << "no upper shift with a capital typed last";
    }
}

// The checker itself: each broken state below must be reported.
TEST_F(SoakTest, InvariantCheckRejectsBrokenStates) {
    struct Breakage {
        const char* what;
        void (*apply)();
    };
    // Each breakage is applied to a fresh reset state, in which only the notice flag is set.
    const Breakage breakages[] = {
        {"two screens", [] { OnMainMenu = true; }},
        {"no screen", [] { OnStartGame = false; }},
        {"OneResultMenu", [] { OneResultMenu = true; }},
        {"main menu row 5",
         [] {
             SetAllMenusOff();
             OnMainMenu = true;
             UpDownSetting = 5;
         }},
        {"main menu column 2",
         [] {
             SetAllMenusOff();
             OnMainMenu = true;
             LeftRightSetting = 2;
         }},
        {"help menu row 4",
         [] {
             SetAllMenusOff();
             OnHelpMainMenu = true;
             UpDownSetting = 4;
         }},
        {"loading screen column 3",
         [] {
             SetAllMenusOff();
             OnLoadDictionary = true;
             LeftRightSetting = 3;
         }},
        {"multi-tap suggestion 6",
         [] {
             SetAllMenusOff();
             OnKeyboardMobileMenu = true;
             SuggesstionSetting = 6;
         }},
        {"QWERTY column 12",
         [] {
             SetAllMenusOff();
             OnKeyboardQWERTYMenu = true;
             LeftRightSetting = 12;
         }},
        {"QWERTY suggestion 2",
         [] {
             SetAllMenusOff();
             OnKeyboardQWERTYMenu = true;
             SuggesstionSetting = 2;
         }},
        {"placeholder row 2",
         [] {
             SetAllMenusOff();
             OnMissed = true;
             UpDownSetting = 2;
         }},
        {"cursor row 0", [] { UpDownSetting = 0; }},
        {"unterminated word", [] { memset(writtenword, 'a', sizeof writtenword); }},
        {"word byte from no table", [] { strcpy(writtenword, "ab\x01"); }},
        {"prefix longer than its index",
         [] {
             SetAllMenusOff();
             OnKeyboardMobileMenu = true;
             strcpy(intelisense, "ab");
             IndexCharacterIntelisense = 0;
         }},
        {"prefix of another key",
         [] {
             SetAllMenusOff();
             OnKeyboardMobileMenu = true;
             // The cursor keeps the row of the reset state while the column moves to another key,
             // whose cycle does not begin with "ab".
             LeftRightSetting = 2;  // "def"
             strcpy(intelisense, "ab");
             IndexCharacterIntelisense = 1;
         }},
        {"prefix on a key without a cycle",
         [] {
             SetAllMenusOff();
             OnKeyboardMobileMenu = true;
             // Row 4 is outside rows 1..3, so the key has no cycle.
             UpDownSetting = 4;
             strcpy(intelisense, "a");
             IndexCharacterIntelisense = 0;
         }},
        {"prefix on the main menu",
         [] {
             SetAllMenusOff();
             OnMainMenu = true;
             strcpy(intelisense, "a");
             IndexCharacterIntelisense = 0;
         }},
        {"IndexCharacter 52", [] { IndexCharacter = 52; }},
        {"IndexCharacter -1", [] { IndexCharacter = -1; }},
        {"ShiftTime on a lower-case letter",
         [] {
             ShiftTime = true;
             IndexCharacter = 3;
         }},
    };
    for (const Breakage& breakage : breakages) {
        program::ResetProgramState();
        breakage.apply();
        EXPECT_NE("", CheckState()) << breakage.what;
    }

    // A valid multi-tap state passes: "abc" stepped to its third character.
    program::ResetProgramState();
    SetAllMenusOff();
    OnKeyboardMobileMenu = true;
    strcpy(intelisense, "abc");
    IndexCharacterIntelisense = 2;
    EXPECT_EQ("", CheckState());
}

// The word and pass checks: each broken change below must be reported.
TEST_F(SoakTest, PassCheckRejectsBrokenChanges) {
    // Word checks first, all against the one snapshot of "abcdef".
    strcpy(writtenword, "abcdef");
    WordSnapshot before = TakeWord();
    // common becomes 0, so kept is 6, more than the one edit CROSS allows.
    writtenword[0] = 'z';  // an edit away from the end
    EXPECT_NE("", CheckWordChange(before, PSP_CTRL_CROSS));
    strcpy(writtenword, "abcdef");
    writtenword[3] = '\0';  // three characters gone by one button
    EXPECT_NE("", CheckWordChange(before, PSP_CTRL_SQUARE));
    strcpy(writtenword, "abcdefg");
    // START is no editing button, so even one appended character exceeds zero edits.
    EXPECT_NE("", CheckWordChange(before, PSP_CTRL_START));  // START types nothing
    EXPECT_EQ("", CheckWordChange(before, PSP_CTRL_CIRCLE));

    // A label rendered and never freed, and a pass drawing without a flip.
    TTF_Font* font = TTF_OpenFont("fonts/comic.ttf", 11);
    ASSERT_NE(nullptr, font);
    recorder::Start();
    SDL_Surface* label = TTF_RenderText_Blended(font, "x", SDL_Color{0, 0, 0, 0});
    recorder::Stop();
    // A rendered label that is never blitted or freed fails the lifetime check, and there is no
    // flip either.
    EXPECT_NE("", CheckPassDrawing(PSP_CTRL_CROSS, false));
    // Freed after Stop, so the free does not reach the checked recording.
    SDL_FreeSurface(label);
    TTF_CloseFont(font);
    recorder::Start();
    surface->DrawSurface(bgmainmenu, screen);
    recorder::Stop();
    // One blit into the screen with no flip at the end must be reported.
    EXPECT_NE("", CheckPassDrawing(PSP_CTRL_CROSS, false));
    // The same recording under a foreign bit alone fails as a pass with no handled buttons.
    EXPECT_NE("", CheckPassDrawing(0x010000, false));  // drawn for no handled button
    recorder::Start();
    recorder::Stop();
    // An empty recording passes every drawing rule except the one for an entered screen.
    EXPECT_NE("", CheckPassDrawing(PSP_CTRL_CROSS, true));  // entered without a draw
}

}  // namespace
