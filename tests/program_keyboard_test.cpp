// Keyboard input of the main unit: multi-tap stepping and committing, QWERTY typing and
// shifting, the full and the empty word, and the switches between the two keyboards.
#include <string.h>

#include "program_fixture.h"

namespace program {
namespace {

// 64 characters is as many as the word holds, as TheWordStopsAtSixtyFourCharacters shows.
const std::string kFullWord(64, 'w');

class MultiTapTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        Show(OnKeyboardMobileMenu);
    }
    // Moves the cursor without a press, so nothing is drawn or recorded.
    static void At(int row, int column) {
        UpDownSetting = row;
        LeftRightSetting = column;
    }
};

class QwertyTest : public ProgramTest {
  protected:
    // Starts on the QWERTY keyboard at 1,1.
    void SetUp() override {
        ProgramTest::SetUp();
        Show(OnKeyboardQWERTYMenu);
    }
    // CROSS on the key at (row, column).
    static void Type(int row, int column) {
        UpDownSetting = row;
        LeftRightSetting = column;
        Press(kCross);
    }
};

// ---------------------------------------------------------------------------------------
// Multi-tap keyboard

using model::CycleKey;
using model::kCycleKeys;

// DeleteIntelisenseArray clears the prefix left by the previous key, so each key starts with an
// empty cycle.
TEST_F(MultiTapTest, EveryCycleRunsOutAfterItsLastCharacterAndThenStartsAgain) {
    for (const CycleKey& key : kCycleKeys) {
        SCOPED_TRACE(key.text);
        At(key.row, key.column);
        DeleteIntelisenseArray();
        const std::string cycle = CycleOf(key.row, key.column);
        ASSERT_EQ(key.length, cycle.size());
        for (size_t presses = 1; presses <= key.length; ++presses) {
            Press(kCross);
            const std::string prefix = cycle.substr(0, presses);
            ASSERT_EQ(prefix, Prefix()) << "after " << presses << " presses";
            // Comparing presses + 1 bytes also checks the terminator that follows the prefix.
            EXPECT_EQ(0, memcmp(intelisense, prefix.c_str(), presses + 1));
            EXPECT_EQ(static_cast<int>(presses) - 1, IndexCharacterIntelisense);
            EXPECT_EQ(MobileFrame(key.row, key.column, prefix, "", 1), Steps());
        }
        // One press past the cycle's length empties the prefix and sets the index to -1; the next
        // press starts the cycle again at its first character.
        Press(kCross);  // run out
        EXPECT_EQ("", Prefix());
        EXPECT_EQ(-1, IndexCharacterIntelisense);
        EXPECT_EQ(MobileFrame(key.row, key.column, "", "", 1), Steps());
        Press(kCross);  // again from the start
        EXPECT_EQ(cycle.substr(0, 1), Prefix());
        EXPECT_EQ(0, IndexCharacterIntelisense);
        EXPECT_EQ("", Word());
    }
}

// After `length` presses the whole cycle is pending, so CIRCLE appends the cycle's last character.
// The expected word grows by one character per key.
TEST_F(MultiTapTest, CircleCommitsThePendingCharacterOfEveryKeyAtItsLastPosition) {
    std::string expected;
    for (const CycleKey& key : kCycleKeys) {
        SCOPED_TRACE(key.text);
        At(key.row, key.column);
        DeleteIntelisenseArray();
        PressTimes(kCross, static_cast<int>(key.length));
        Press(kCircle);
        expected += CycleOf(key.row, key.column).back();
        EXPECT_EQ(expected, Word());
        EXPECT_EQ(MobileFrame(key.row, key.column, CycleOf(key.row, key.column), expected, 1),
                  Steps());
    }
}

// Key 2,2 starts with "mno". Committing does not clear the prefix, so a second CIRCLE appends 'o'
// again, and the next CROSS extends the same prefix to "mnoM" with index 3.
TEST_F(MultiTapTest, CircleLeavesTheCharacterPendingSoThatCrossGoesOn) {
    At(2, 2);
    PressTimes(kCross, 3);
    Press(kCircle);
    Press(kCircle);
    EXPECT_EQ("oo", Word());
    EXPECT_EQ("mno", Prefix());
    EXPECT_EQ(MobileFrame(2, 2, "mno", "oo", 1), Steps());
    Press(kCross);
    EXPECT_EQ("mnoM", Prefix());
    Press(kCircle);
    EXPECT_EQ("ooM", Word());
    EXPECT_EQ(3, IndexCharacterIntelisense);
}

TEST_F(MultiTapTest, CircleWithNothingPendingRedrawsAndAppendsNothing) {
    struct Situation {
        const char* what;
        void (*reach)();
    };
    // Each reach function runs after Show and writing "ab". The last one overwrites the word with
    // 63 characters, one short of full.
    const Situation situations[] = {
        {"right after entering", [] {}},
        {"after a direction press",
         [] {
             PressTimes(kCross, 2);
             Press(kRight);
         }},
        {"after the cycle ran out", [] { PressTimes(kCross, 19); }},
        {"one character short of a full word", [] { strcpy(writtenword, kFullWord.c_str() + 1); }},
    };
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.what);
        Show(OnKeyboardMobileMenu);
        strcpy(writtenword, "ab");
        s.reach();
        const std::string word = Word();
        Press(kCircle);
        EXPECT_EQ(word, Word());
        // The expected frame uses the cursor wherever the situation left it, with an empty prefix.
        EXPECT_EQ(MobileFrame(UpDownSetting, LeftRightSetting, "", word, 1), Steps());
    }
}

TEST_F(MultiTapTest, CrossAndCircleInOneSampleStepThenCommit) {
    // The CROSS handler runs before the CIRCLE handler, and each draws a full frame, so the two
    // frames appear concatenated in that order.
    Press(kCross | kCircle);
    EXPECT_EQ("a", Prefix());
    EXPECT_EQ("a", Word());
    EXPECT_EQ(Concat(MobileFrame(1, 1, "a", "", 1), MobileFrame(1, 1, "a", "a", 1)), Steps());
}

TEST_F(MultiTapTest, EveryDirectionPressEmptiesThePrefixAlsoAgainstTheEdge) {
    struct Move {
        int row;
        int column;
        unsigned int button;
        int toRow;
        int toColumn;
    };
    // Each entry is a start cell, a button and the cell the cursor should reach. Rows and columns
    // stay within 1 to 4, so pressing against an edge leaves the cursor where it is.
    const Move moves[] = {
        {1, 1, kUp, 1, 1},   {1, 1, kLeft, 1, 1}, {1, 2, kRight, 1, 3}, {1, 3, kRight, 1, 4},
        {2, 2, kDown, 3, 2}, {2, 1, kUp, 1, 1},   {3, 2, kLeft, 3, 1},  {3, 1, kDown, 4, 1},
        {3, 3, kDown, 4, 3}, {4, 2, kDown, 4, 2}, {2, 4, kRight, 2, 4}, {4, 4, kRight, 4, 4},
        {4, 4, kDown, 4, 4}, {4, 1, kLeft, 4, 1}, {1, 4, kUp, 1, 4},    {4, 3, kUp, 3, 3},
        {1, 4, kLeft, 1, 3},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(std::to_string(m.row) + "," + std::to_string(m.column) + " button " +
                     std::to_string(m.button));
        Show(OnKeyboardMobileMenu, m.row, m.column);
        SuggesstionSetting = 3;
        // Only the 3 by 3 cells have a cycle, so only they can get a pending prefix before the
        // move.
        if (m.row <= 3 && m.column <= 3) {
            PressTimes(kCross, 2);
            ASSERT_EQ(2u, Prefix().size());
        }
        Press(m.button);
        EXPECT_EQ(m.toRow, UpDownSetting);
        EXPECT_EQ(m.toColumn, LeftRightSetting);
        EXPECT_EQ(3, SuggesstionSetting);
        EXPECT_EQ("", Prefix());
        EXPECT_EQ(-1, IndexCharacterIntelisense);
        EXPECT_EQ(MobileFrame(m.toRow, m.toColumn, "", "", 3), Steps());
    }
}

// The cycle of key 1,2 starts with "de" and that of key 1,3 with 'g'. Moving to another key drops
// the old prefix instead of carrying it over.
TEST_F(MultiTapTest, AfterMovingToAnotherKeyItsCycleStartsFromTheBeginning) {
    At(1, 2);
    PressTimes(kCross, 2);
    EXPECT_EQ("de", Prefix());
    Press(kRight);
    Press(kCross);
    EXPECT_EQ("g", Prefix());
    EXPECT_EQ(MobileFrame(1, 3, "g", "", 1), Steps());
}

// Row 4: Space appends ' ', Delete removes the last character, and OK! draws nothing and stays on
// the keyboard.
TEST_F(MultiTapTest, FunctionRowKeys) {
    strcpy(writtenword, "ab");
    IndexCharacter = 33;
    ShiftTime = true;

    At(4, 1);  // Space
    Press(kCross);
    EXPECT_EQ("ab ", Word());
    EXPECT_EQ(MobileFrame(4, 1, "", "ab ", 1), Steps());

    // Unlike SQUARE, as SquareDeletesAndClearsTheShiftStateKeepingThePrefix shows, the Delete key
    // leaves IndexCharacter and ShiftTime as they were.
    At(4, 3);  // Delete: the QWERTY state stays
    Press(kCross);
    Press(kCross);
    EXPECT_EQ("a", Word());
    EXPECT_EQ(33, IndexCharacter);
    EXPECT_TRUE(ShiftTime);
    EXPECT_EQ(MobileFrame(4, 3, "", "a", 1), Steps());

    At(4, 4);  // OK!
    Press(kCross);
    EXPECT_TRUE(NothingDrawn());
    EXPECT_EQ("a", Word());
    EXPECT_TRUE(OnKeyboardMobileMenu);
}

// The Change key at 4,2 resets the cursor to 1,1, the suggestion line to 1, IndexCharacter to 0
// and ShiftTime to false, and leaves the prefix and its index alone.
TEST_F(MultiTapTest, ChangeEntersQwertyWithIndexCharacterZeroAndThePrefixUntouched) {
    strcpy(writtenword, "ab");
    strcpy(intelisense, "ab");  // as left by "abc" pressed twice
    IndexCharacterIntelisense = 1;
    IndexCharacter = 33;
    ShiftTime = true;
    Show(OnKeyboardMobileMenu, 4, 2);
    SuggesstionSetting = 4;
    Press(kCross);
    EXPECT_TRUE(OnKeyboardQWERTYMenu);
    EXPECT_EQ(1, UpDownSetting);
    EXPECT_EQ(1, LeftRightSetting);
    EXPECT_EQ(1, SuggesstionSetting);
    EXPECT_EQ(0, IndexCharacter);
    EXPECT_FALSE(ShiftTime);
    EXPECT_EQ("ab", Prefix());
    EXPECT_EQ(1, IndexCharacterIntelisense);
    EXPECT_EQ(QwertyFrame(1, 1, "ab"), Steps());
}

// SELECT also switches to QWERTY and clears ShiftTime, but unlike Change it keeps IndexCharacter.
TEST_F(MultiTapTest, SelectEntersQwertyKeepingIndexCharacter) {
    strcpy(writtenword, "ab");
    IndexCharacter = 33;
    ShiftTime = true;
    At(1, 1);
    PressTimes(kCross, 2);
    Press(kSelect);
    EXPECT_TRUE(OnKeyboardQWERTYMenu);
    EXPECT_EQ(33, IndexCharacter);
    EXPECT_FALSE(ShiftTime);
    EXPECT_EQ("ab", Prefix());
    EXPECT_EQ(QwertyFrame(1, 1, "ab"), Steps());
}

TEST_F(MultiTapTest, NoKeyInColumnFourAndNoCommitOutsideTheCycleKeys) {
    strcpy(writtenword, "ab");
    // Column 4 and row 4 hold no cycle key, so CIRCLE draws nothing there.
    const int positions[][2] = {{1, 4}, {2, 4}, {3, 4}, {4, 1}, {4, 2}, {4, 3}, {4, 4}};
    for (const auto& p : positions) {
        SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
        At(p[0], p[1]);
        Press(kCircle);
        EXPECT_TRUE(NothingDrawn());
        // CROSS is tried only on rows 1 to 3, because the row-4 keys have their own CROSS actions.
        if (p[0] <= 3) {
            Press(kCross);
            EXPECT_TRUE(NothingDrawn());
        }
        EXPECT_EQ("ab", Word());
        EXPECT_TRUE(OnKeyboardMobileMenu);
    }
}

TEST_F(MultiTapTest, TriggersMoveTheSuggestionLineWithinOneToFive) {
    At(1, 1);
    PressTimes(kCross, 2);
    for (int line = 1; line <= 5; ++line) {
        SCOPED_TRACE(line);
        SuggesstionSetting = line;
        Press(kRTrigger);
        // The triggers clamp the line to 1 to 5: R at 5 and L at 1 leave it unchanged but still
        // redraw.
        int up = line < 5 ? line + 1 : 5;
        EXPECT_EQ(up, SuggesstionSetting);
        EXPECT_EQ(MobileFrame(1, 1, "ab", "", up), Steps());
        SuggesstionSetting = line;
        Press(kLTrigger);
        int down = line > 1 ? line - 1 : 1;
        EXPECT_EQ(down, SuggesstionSetting);
        EXPECT_EQ(MobileFrame(1, 1, "ab", "", down), Steps());
        EXPECT_EQ("ab", Prefix());
    }
}

// SQUARE removes the last character, resets IndexCharacter to 0 and ShiftTime to false, and keeps
// the pending prefix.
TEST_F(MultiTapTest, SquareDeletesAndClearsTheShiftStateKeepingThePrefix) {
    strcpy(writtenword, "abc");
    IndexCharacter = 33;
    ShiftTime = true;
    PressTimes(kCross, 1);
    Press(kSquare);
    EXPECT_EQ("ab", Word());
    EXPECT_EQ(0, IndexCharacter);
    EXPECT_FALSE(ShiftTime);
    EXPECT_EQ("a", Prefix());
    EXPECT_EQ(MobileFrame(1, 1, "a", "ab", 1), Steps());
}

// TRIANGLE appends a space and leaves "abc" pending, uncommitted.
TEST_F(MultiTapTest, TriangleAppendsASpaceKeepingThePrefix) {
    PressTimes(kCross, 3);
    Press(kTriangle);
    EXPECT_EQ(" ", Word());
    EXPECT_EQ("abc", Prefix());
    EXPECT_EQ(MobileFrame(1, 1, "abc", " ", 1), Steps());
}

TEST_F(MultiTapTest, SelectAndTriangleInOneSampleDrawQwertyTwice) {
    // SELECT runs first and switches to QWERTY; TRIANGLE then runs on the QWERTY screen and
    // appends the space. Each draws a full frame.
    Press(kSelect | kTriangle);
    EXPECT_TRUE(OnKeyboardQWERTYMenu);
    EXPECT_EQ(" ", Word());
    EXPECT_EQ(Concat(QwertyFrame(1, 1, ""), QwertyFrame(1, 1, " ")), Steps());
}

// ---------------------------------------------------------------------------------------
// QWERTY keyboard

// What CROSS types at each position: a letter (its index), a punctuation mark, a space.
struct TypedKey {
    int row;
    int column;
    // Points either at a string literal or at the static buffer in TypingKeys, so it stays valid
    // after that function returns.
    const char* typed;
    int letterIndex;  // -1 for punctuation; -2 for the space keys
};

// Gives 26 letters (rows 1 to 3), 5 punctuation keys and 7 space keys (row 4, columns 3 to 9).
// letterIndex is the letter minus 'a', so 'q' gives 16.
std::vector<TypedKey> TypingKeys() {
    std::vector<TypedKey> keys;
    const char* const letters[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    for (int row = 1; row <= 3; ++row) {
        for (int i = 0; letters[row - 1][i] != '\0'; ++i) {
            // The static array gives each one-letter string a lifetime beyond the function. Later
            // calls rewrite it with the same bytes.
            static char text[3][11][2];
            text[row - 1][i][0] = letters[row - 1][i];
            text[row - 1][i][1] = '\0';
            keys.push_back({row, i + 1, text[row - 1][i], letters[row - 1][i] - 'a'});
        }
    }
    keys.push_back({1, 11, "?", -1});
    keys.push_back({2, 10, "\xBB", -1});
    keys.push_back({3, 8, ",", -1});
    keys.push_back({3, 9, ":", -1});
    keys.push_back({3, 10, "!", -1});
    for (int column = 3; column <= 9; ++column) {
        keys.push_back({4, column, " ", -2});
    }
    return keys;
}

TEST_F(QwertyTest, EveryTypingKeyAppendsItsCharacter) {
    const std::vector<TypedKey> keys = TypingKeys();
    ASSERT_EQ(26u + 5u + 7u, keys.size());
    for (const TypedKey& key : keys) {
        SCOPED_TRACE(std::to_string(key.row) + "," + std::to_string(key.column));
        strcpy(writtenword, "W");
        // Starting from index 48 with shift on separates the three outcomes. A letter sets the
        // index to its own value and clears shift. Punctuation keeps 48 but clears shift. A space
        // keeps both.
        IndexCharacter = 48;
        ShiftTime = true;
        Type(key.row, key.column);
        const std::string word = std::string("W") + key.typed;
        EXPECT_EQ(word, Word());
        if (key.letterIndex >= 0) {
            EXPECT_EQ(key.letterIndex, IndexCharacter);
            EXPECT_FALSE(ShiftTime);
        } else if (key.letterIndex == -1) {
            EXPECT_EQ(48, IndexCharacter);
            EXPECT_FALSE(ShiftTime);
        } else {
            EXPECT_EQ(48, IndexCharacter);
            EXPECT_TRUE(ShiftTime);
        }
        EXPECT_EQ(QwertyFrame(key.row, key.column, word), Steps());
        EXPECT_TRUE(OnKeyboardQWERTYMenu);
    }
}

TEST_F(QwertyTest, ShiftKeyTogglesTheCaseOfTheLastLetter) {
    // Row 4, columns 1 and 2 are both Shift keys. Each press flips the last letter's case; the
    // index moves by 26, from 16 to 42 and back.
    for (int column : {1, 2}) {
        SCOPED_TRACE(column);
        strcpy(writtenword, "aq");
        IndexCharacter = 16;
        ShiftTime = false;
        Type(4, column);
        EXPECT_EQ("aQ", Word());
        EXPECT_EQ(42, IndexCharacter);
        EXPECT_TRUE(ShiftTime);
        EXPECT_EQ(QwertyFrame(4, column, "aQ"), Steps());
        Type(4, column);
        EXPECT_EQ("aq", Word());
        EXPECT_EQ(16, IndexCharacter);
        EXPECT_FALSE(ShiftTime);
        EXPECT_EQ(QwertyFrame(4, column, "aq"), Steps());
    }
}

TEST_F(QwertyTest, TriggersShiftOnceEachWay) {
    Type(1, 1);
    EXPECT_EQ("q", Word());
    Press(kRTrigger);
    EXPECT_EQ("Q", Word());
    EXPECT_TRUE(ShiftTime);
    EXPECT_EQ(QwertyFrame(1, 1, "Q"), Steps());
    // A trigger that would not change the shift state does nothing and draws nothing.
    Press(kRTrigger);
    EXPECT_TRUE(NothingDrawn());
    EXPECT_EQ("Q", Word());
    EXPECT_EQ(42, IndexCharacter);
    Press(kLTrigger);
    EXPECT_EQ("q", Word());
    EXPECT_FALSE(ShiftTime);
    EXPECT_EQ(16, IndexCharacter);
    EXPECT_EQ(QwertyFrame(1, 1, "q"), Steps());
    Press(kLTrigger);
    EXPECT_TRUE(NothingDrawn());
    EXPECT_EQ("q", Word());
}

// Shifting overwrites the last character with the letter at IndexCharacter, whatever that
// character is: "q " becomes "qQ", and "Q " becomes "Qq" with index 16.
TEST_F(QwertyTest, AShiftReplacesTheLastCharacterWhateverItIs) {
    Type(1, 1);  // q
    Type(4, 5);  // space
    Press(kRTrigger);
    EXPECT_EQ("qQ", Word());
    EXPECT_EQ(42, IndexCharacter);

    strcpy(writtenword, "");
    Type(1, 1);        // q
    Press(kRTrigger);  // Q
    Press(kTriangle);  // Q and a space
    EXPECT_EQ("Q ", Word());
    EXPECT_EQ(QwertyFrame(1, 1, "Q "), Steps());
    Press(kLTrigger);
    EXPECT_EQ("Qq", Word());
    EXPECT_EQ(16, IndexCharacter);
}

TEST_F(QwertyTest, PunctuationAfterAShiftLeavesAnUpperCaseIndexThatStaysInRange) {
    Type(1, 1);        // q
    Press(kRTrigger);  // Q
    Type(3, 8);        // ,
    EXPECT_EQ("Q,", Word());
    EXPECT_FALSE(ShiftTime);
    // Punctuation leaves the index at its upper-case value 42 and only clears ShiftTime. R can
    // therefore act again and writes 'Q' over the comma.
    EXPECT_EQ(42, IndexCharacter);
    Press(kRTrigger);  // upper case again: the same upper-case letter
    EXPECT_EQ("QQ", Word());
    EXPECT_EQ(42, IndexCharacter);
    EXPECT_TRUE(ShiftTime);
    EXPECT_EQ(QwertyFrame(3, 8, "QQ"), Steps());

    Type(3, 10);  // !
    // A Shift key press with the index already upper case keeps 42 and again writes 'Q' over the
    // last character.
    Type(4, 1);   // the Shift key with the index already upper case
    EXPECT_EQ("QQQ", Word());
    EXPECT_EQ(42, IndexCharacter);
}

TEST_F(QwertyTest, OkClearsTheShiftStateAndDrawsNothing) {
    Type(1, 1);
    Press(kRTrigger);
    // OK! at 3,11 clears ShiftTime and keeps the cursor there without drawing. The L trigger after
    // it then draws nothing, since the state is already lower case.
    Type(3, 11);  // OK!
    EXPECT_TRUE(NothingDrawn());
    EXPECT_FALSE(ShiftTime);
    EXPECT_EQ("Q", Word());
    EXPECT_EQ(11, LeftRightSetting);
    Press(kLTrigger);
    EXPECT_TRUE(NothingDrawn());
    EXPECT_EQ("Q", Word());
}

TEST_F(QwertyTest, DeleteKeyAndSquareDeleteAndResetTheShiftState) {
    // Value 0 selects the Delete key at 2,11. For SQUARE the cursor is placed at 2,11 too, so both
    // cases expect the same frame.
    for (unsigned int which : {0u, kSquare}) {
        SCOPED_TRACE(which == 0 ? "Delete key" : "SQUARE");
        strcpy(writtenword, "abc");
        IndexCharacter = 28;
        ShiftTime = true;
        if (which == 0) {
            Type(2, 11);
        } else {
            UpDownSetting = 2;
            LeftRightSetting = 11;
            Press(kSquare);
        }
        EXPECT_EQ("ab", Word());
        EXPECT_EQ(0, IndexCharacter);
        EXPECT_FALSE(ShiftTime);
        EXPECT_EQ(QwertyFrame(2, 11, "ab"), Steps());
    }
}

TEST_F(QwertyTest, TriangleAppendsASpaceKeepingTheShiftState) {
    strcpy(writtenword, "Q");
    IndexCharacter = 42;
    ShiftTime = true;
    Press(kTriangle);
    EXPECT_EQ("Q ", Word());
    EXPECT_EQ(42, IndexCharacter);
    EXPECT_TRUE(ShiftTime);
    EXPECT_EQ(QwertyFrame(1, 1, "Q "), Steps());
}

// Key 3,2's cycle starts with "wx", so two presses and CIRCLE give "x". Change then sets the index
// to 0, so R writes 'A' with index 26 over the 'x'.
TEST_F(QwertyTest, MultiTapLetterThenChangeThenShiftGivesUpperCaseA) {
    Show(OnKeyboardMobileMenu, 3, 2);
    PressTimes(kCross, 2);  // "wx", x pending
    Press(kCircle);
    EXPECT_EQ("x", Word());
    Press(kDown);   // row 4, "Change"
    Press(kCross);  // to QWERTY, IndexCharacter 0
    Press(kRTrigger);
    EXPECT_EQ("A", Word());
    EXPECT_EQ(26, IndexCharacter);
}

TEST_F(QwertyTest, CursorMovesClampedAndRedrawsEveryTime) {
    struct Move {
        int row;
        int column;
        unsigned int button;
        int toRow;
        int toColumn;
    };
    // The grid is 4 rows by 11 columns. Every press redraws, even when clamped, and the loop adds
    // one-step right moves along row 4 from column 3 to column 10.
    std::vector<Move> moves = {
        {1, 1, kUp, 1, 1},      {1, 1, kLeft, 1, 1},    {4, 11, kDown, 4, 11},
        {4, 11, kRight, 4, 11}, {1, 5, kDown, 2, 5},    {3, 5, kDown, 4, 5},
        {4, 5, kUp, 3, 5},      {2, 10, kRight, 2, 11}, {3, 11, kLeft, 3, 10},
        {1, 11, kRight, 1, 11}, {4, 1, kDown, 4, 1},
    };
    for (int column = 3; column <= 10; ++column) {
        moves.push_back({4, column, kRight, 4, column + 1});
    }
    for (const Move& m : moves) {
        SCOPED_TRACE(std::to_string(m.row) + "," + std::to_string(m.column) + " button " +
                     std::to_string(m.button));
        Show(OnKeyboardQWERTYMenu, m.row, m.column);
        strcpy(writtenword, "mi");
        Press(m.button);
        EXPECT_EQ(m.toRow, UpDownSetting);
        EXPECT_EQ(m.toColumn, LeftRightSetting);
        EXPECT_EQ(QwertyFrame(m.toRow, m.toColumn, "mi"), Steps());
    }
}

// Both routes back to multi-tap reset the cursor, the suggestion line, the prefix and ShiftTime,
// and keep IndexCharacter and the word.
TEST_F(QwertyTest, SelectAndChangeReturnToTheMultiTapKeyboardWithThePrefixEmptied) {
    for (bool useSelect : {true, false}) {
        SCOPED_TRACE(useSelect ? "SELECT" : "Change key");
        Show(OnKeyboardMobileMenu, 1, 1);
        strcpy(writtenword, "kept");
        PressTimes(kCross, 2);  // "ab" pending
        Press(kSelect);
        IndexCharacter = 40;
        ShiftTime = true;
        if (useSelect) {
            UpDownSetting = 3;
            LeftRightSetting = 4;
            Press(kSelect);
        } else {
            Type(4, 11);
        }
        EXPECT_TRUE(OnKeyboardMobileMenu);
        EXPECT_EQ(1, UpDownSetting);
        EXPECT_EQ(1, LeftRightSetting);
        EXPECT_EQ(1, SuggesstionSetting);
        EXPECT_EQ("", Prefix());
        EXPECT_EQ(-1, IndexCharacterIntelisense);
        EXPECT_FALSE(ShiftTime);
        EXPECT_EQ(40, IndexCharacter);
        EXPECT_EQ("kept", Word());
        EXPECT_EQ(MobileFrame(1, 1, "", "kept", 1), Steps());
    }
}

// ---------------------------------------------------------------------------------------
// The full and the empty word

TEST_F(QwertyTest, TheWordStopsAtSixtyFourCharacters) {
    // Each of the first 64 TRIANGLE presses draws. After that, presses draw nothing, and the
    // terminator stays at byte 64.
    for (int i = 1; i <= 64; ++i) {
        Press(kTriangle);
        ASSERT_FALSE(NothingDrawn()) << i;
    }
    EXPECT_EQ(std::string(64, ' '), Word());
    for (int i = 0; i < 5; ++i) {
        Press(kTriangle);
        EXPECT_TRUE(NothingDrawn());
    }
    EXPECT_EQ(64u, strlen(writtenword));
    EXPECT_EQ('\0', writtenword[64]);
}

TEST_F(QwertyTest, AppendingPressesOnAFullWordDoNothingAtAll) {
    struct Append {
        const char* what;
        bool* screen;
        int row;
        int column;
        unsigned int mask;
    };
    // Every press that appends is tried on a full word. None draws, and none changes
    // IndexCharacter or ShiftTime, even those that would otherwise clear shift.
    std::vector<Append> appends = {
        {"QWERTY TRIANGLE", &OnKeyboardQWERTYMenu, 1, 1, kTriangle},
        {"multi-tap TRIANGLE", &OnKeyboardMobileMenu, 1, 1, kTriangle},
        {"multi-tap Space", &OnKeyboardMobileMenu, 4, 1, kCross},
    };
    for (const TypedKey& key : TypingKeys()) {
        appends.push_back({"QWERTY key", &OnKeyboardQWERTYMenu, key.row, key.column, kCross});
    }
    for (const Append& a : appends) {
        SCOPED_TRACE(std::string(a.what) + " " + std::to_string(a.row) + "," +
                     std::to_string(a.column));
        Show(*a.screen, a.row, a.column);
        strcpy(writtenword, kFullWord.c_str());
        IndexCharacter = 30;
        ShiftTime = true;
        Press(a.mask);
        EXPECT_TRUE(NothingDrawn());
        EXPECT_EQ(kFullWord, Word());
        EXPECT_EQ(30, IndexCharacter);
        EXPECT_TRUE(ShiftTime);
    }
}

// On a full word CROSS still steps the cycle and draws, while CIRCLE does nothing. After SQUARE
// frees one byte, the still-pending 'a' is committed.
TEST_F(MultiTapTest, CommitOnAFullWordDoesNothingWhileSteppingStillWorks) {
    strcpy(writtenword, kFullWord.c_str());
    Press(kCircle);  // nothing pending: the word is full all the same
    EXPECT_TRUE(NothingDrawn());
    EXPECT_EQ(kFullWord, Word());
    Press(kCross);
    EXPECT_EQ("a", Prefix());
    EXPECT_EQ(MobileFrame(1, 1, "a", kFullWord, 1), Steps());
    Press(kCircle);
    EXPECT_TRUE(NothingDrawn());
    EXPECT_EQ(kFullWord, Word());
    Press(kSquare);
    EXPECT_EQ(kFullWord.substr(0, 63), Word());
    EXPECT_EQ(MobileFrame(1, 1, "a", kFullWord.substr(0, 63), 1), Steps());
    Press(kCircle);
    EXPECT_EQ(kFullWord.substr(0, 63) + "a", Word());
}

TEST_F(QwertyTest, SquareShortensAFullWordAndTheNextLetterFillsItAgain) {
    strcpy(writtenword, kFullWord.c_str());
    Press(kSquare);
    EXPECT_EQ(63u, Word().size());
    EXPECT_EQ(QwertyFrame(1, 1, kFullWord.substr(0, 63)), Steps());
    // Key 1,2 types 'w', which fills the word again; its index is 'w' - 'a' = 22.
    Type(1, 2);
    EXPECT_EQ(kFullWord, Word());
    EXPECT_EQ(22, IndexCharacter);
}

TEST_F(ProgramTest, DeletingFromAnEmptyWordRedrawsAndLeavesItEmpty) {
    struct Delete {
        const char* what;
        bool* screen;
        int row;
        int column;
        unsigned int mask;
        Frame frame;
    };
    // Each case pairs a screen, cursor and button with the redraw expected for an empty word.
    const Delete deletes[] = {
        {"multi-tap Delete", &OnKeyboardMobileMenu, 4, 3, kCross, MobileFrame(4, 3, "", "", 1)},
        {"multi-tap SQUARE", &OnKeyboardMobileMenu, 2, 2, kSquare, MobileFrame(2, 2, "", "", 1)},
        {"QWERTY Delete", &OnKeyboardQWERTYMenu, 2, 11, kCross, QwertyFrame(2, 11, "")},
        {"QWERTY SQUARE", &OnKeyboardQWERTYMenu, 3, 3, kSquare, QwertyFrame(3, 3, "")},
    };
    for (const Delete& d : deletes) {
        SCOPED_TRACE(d.what);
        Show(*d.screen, d.row, d.column);
        Press(d.mask);
        EXPECT_EQ("", Word());
        EXPECT_EQ(d.frame, Steps());
    }
}

// Shifting an empty word still moves the index (5 becomes 31), sets ShiftTime and redraws, but
// writes no character. The Shift key then moves it back to 5.
TEST_F(QwertyTest, ShiftOnAnEmptyWordMovesTheIndexAndWritesNothing) {
    IndexCharacter = 5;
    Press(kRTrigger);
    EXPECT_TRUE(ShiftTime);
    EXPECT_EQ(31, IndexCharacter);
    EXPECT_EQ("", Word());
    EXPECT_EQ(QwertyFrame(1, 1, ""), Steps());
    Type(4, 2);  // the Shift key back to lower case
    EXPECT_FALSE(ShiftTime);
    EXPECT_EQ(5, IndexCharacter);
    EXPECT_EQ("", Word());
    EXPECT_EQ(QwertyFrame(4, 2, ""), Steps());
}

}  // namespace
}  // namespace program
