// The screens the main unit draws: blit order, positions, colours and fonts of every label,
// the pixels they leave on a plain screen, the help pages and the placeholder, a cursor out
// of range and a missing video surface.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "program_fixture.h"
#include "sdl_environment.h"

namespace program {
namespace {

using testenv::Fill;
using testenv::PixelAt;

// Each test here checks what one Draw call or one press leaves behind, reading it afterwards
// through Steps(), DrawnLabels() or recorder::Events().
class DrawingTest : public ProgramTest {
  protected:
    // Records one call of a Draw function.
    static void Record(void (*draw)()) {
        // Recording starts right before the call and stops right after, so events from Show() or
        // from earlier drawings in the same test stay out of what Steps() reports.
        recorder::Start();
        draw();
        recorder::Stop();
        // An empty string from CheckLabelLifetimes counts as success; any other text is printed as
        // the failure.
        EXPECT_EQ("", recorder::CheckLabelLifetimes());
    }
};

// Makes a 32-bit software surface with red, green and blue masks of 0x00FF0000, 0x0000FF00 and
// 0x000000FF and no alpha mask, filled with one colour; the caller owns it and must free it, as
// the placeholder test does with SDL_FreeSurface.
SDL_Surface* SolidImage(int w, int h, Uint8 r, Uint8 g, Uint8 b) {
    SDL_Surface* image =
        SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    Fill(image, r, g, b);
    return image;
}

// Compares r, g and b by absolute difference and ignores the fourth byte; with tolerance 0 it is
// an exact match, e.g. (10,20,30) against (12,20,30) passes at tolerance 2 but fails at 1.
bool Near(SDL_Color a, SDL_Color b, int tolerance) {
    return abs(a.r - b.r) <= tolerance && abs(a.g - b.g) <= tolerance &&
           abs(a.b - b.b) <= tolerance;
}

bool IsColor(SDL_Color c, Uint8 r, Uint8 g, Uint8 b) {
    return c.r == r && c.g == g && c.b == b;
}

// A label's rectangle, taken from its drawn position and the size TTF_SizeText gives its text,
// together with its colour and text.
struct Box {
    int x;
    int y;
    int w;
    int h;
    SDL_Color color;
    std::string text;

    // Bounds are half-open: a box at x 10 with w 5 holds columns 10 to 14, not 15.
    bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    // Strict comparisons mean that boxes which only touch, one ending at column 15 and the next
    // starting there, do not overlap.
    bool Overlaps(const Box& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
};

// How far a pixel lies along the line from white to `color` (0 white, 1 the colour), and
// how far it lies off that line, in colour steps.
struct Ink {
    // 0 for white, 1 for the full colour, above 1 for pixels darker than the colour.
    double alpha;
    // The largest distance, over r, g and b, between the pixel and the blend that alpha predicts.
    int off;
};

// Alpha is the mean of (255 - p) / (255 - c) over the channels where the colour lies at least 50
// below white. Example for colour (0,15,255) and pixel (128,135,255): r gives 127/255 and g gives
// 120/240, so alpha is about 0.499, and blue is left out because 255 - 255 would divide by zero.
Ink InkOf(SDL_Color pixel, SDL_Color color) {
    const int p[] = {pixel.r, pixel.g, pixel.b};
    const int c[] = {color.r, color.g, color.b};
    double sum = 0;
    int used = 0;
    for (int i = 0; i < 3; ++i) {
        // Channels at or near white have too small a range to show how much ink a pixel holds, and
        // a channel at 255 would divide by zero.
        if (255 - c[i] >= 50) {
            sum += (255.0 - p[i]) / (255.0 - c[i]);
            ++used;
        }
    }
    // When no channel qualifies, alpha stays 0, the predicted blend is white, and off becomes the
    // pixel's distance from white.
    double alpha = used ? sum / used : 0;
    int off = 0;
    // Off is measured over all three channels, including those left out of alpha, so a stray value
    // in any channel still counts.
    for (int i = 0; i < 3; ++i) {
        // Adding 0.5 before the cast rounds to the nearest value; in the example above r is
        // predicted as 128, g as 135 and b as 255, so off is 0.
        int predicted = static_cast<int>(255 - alpha * (255 - c[i]) + 0.5);
        off = std::max(off, abs(p[i] - predicted));
    }
    return {alpha, off};
}

// Checks the screen after a drawing on a white screen with no background: every label's
// box holds strong ink of its colour and, where no label of another colour overlaps it,
// only blends of white and that colour (so a grey label drawn black, or a blue key drawn
// black, fails); every pixel outside the boxes is still white.
void ExpectLabelPixelsOnWhite(const std::vector<DrawnLabel>& labels) {
    std::vector<Box> boxes;
    for (const DrawnLabel& label : labels) {
        // Labels with empty text get no box, so any pixel they changed would count as outside
        // every label.
        if (label.text.empty()) {
            continue;
        }
        int w = 0;
        int h = 0;
        // An ASSERT failing inside this void helper ends only the helper, not the calling test.
        ASSERT_EQ(0, TTF_SizeText(label.font, label.text.c_str(), &w, &h)) << label.text;
        boxes.push_back({label.x, label.y, w, h, label.color, label.text});
    }
    // With no box at all, every check below would pass without testing anything.
    ASSERT_FALSE(boxes.empty());
    SDL_Surface* s = screen;
    for (const Box& box : boxes) {
        SCOPED_TRACE(box.text);
        bool alone = true;
        for (const Box& other : boxes) {
            // Boxes are compared by address to skip the box itself; only a box of another colour
            // clears alone, because ink of the same colour cannot break the blend test.
            if (&other != &box && box.Overlaps(other) && !Near(other.color, box.color, 0)) {
                alone = false;
            }
        }
        double strongest = 0;
        int foreign = 0;
        // Both loops stop at the screen's edges, so a box that runs past them is checked only on
        // its visible part.
        for (int y = box.y; y < box.y + box.h && y < s->h; ++y) {
            for (int x = box.x; x < box.x + box.w && x < s->w; ++x) {
                Ink ink = InkOf(PixelAt(s, x, y), box.color);
                // Only pixels within 12 steps of the white-to-colour line can supply the strongest
                // ink.
                if (ink.off <= 12) {
                    strongest = std::max(strongest, ink.alpha);
                }
                // A pixel is foreign when it lies off the line, or lies more than 6% beyond the
                // colour; a black pixel in a (128,128,128) label has alpha 255/127, about 2.0, and
                // so counts.
                foreign += ink.off > 12 || ink.alpha > 1.06;
            }
        }
        // Black text of a few letters has pixels of full ink, which a grey one lacks; tiny
        // marks such as "." have none.
        double needed = Near(box.color, kBlack, 0) && box.text.size() >= 3 ? 0.85 : 0.4;
        EXPECT_GT(strongest, needed) << "no strong pixel of the label's colour";
        // Where a box overlaps a label of another colour, that colour's ink may blend into it, so
        // foreign pixels are checked only for boxes that stand alone.
        if (alone) {
            EXPECT_EQ(0, foreign) << "pixels that are no blend of white and the label's colour";
        }
    }
    // Every screen pixel is tested against every box; only exact white counts as untouched, so
    // even faint anti-aliasing outside the sized boxes fails the test.
    int changedOutside = 0;
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            bool inside = false;
            for (const Box& box : boxes) {
                inside = inside || box.Contains(x, y);
            }
            if (!inside && !IsColor(PixelAt(s, x, y), 255, 255, 255)) {
                ++changedOutside;
            }
        }
    }
    EXPECT_EQ(0, changedOutside) << "pixels changed outside the labels";
}

// ---------------------------------------------------------------------------------------
// What each Draw function blits, for every cursor position of its grid.

TEST_F(DrawingTest, MenuScreensForEveryCursorPosition) {
    // Covers rows 1 to 4 on the main and dictionary menus, 1 to 3 on the help menu and a 5-by-2
    // grid on the loading screen, comparing each recording with the frame the fixture builds for
    // that position.
    for (int row = 1; row <= 4; ++row) {
        SCOPED_TRACE(row);
        Show(OnMainMenu, row);
        Record(DrawMainMenu);
        EXPECT_EQ(MainMenuFrame(row), Steps());
        Show(OnMainDictionaryMenu, row);
        Record(DrawDictionaryMain);
        EXPECT_EQ(DictionaryMenuFrame(row), Steps());
    }
    for (int row = 1; row <= 3; ++row) {
        SCOPED_TRACE(row);
        Show(OnHelpMainMenu, row);
        Record(DrawHelpMain);
        EXPECT_EQ(HelpMenuFrame(row), Steps());
    }
    for (int column = 1; column <= 2; ++column) {
        for (int row = 1; row <= 5; ++row) {
            SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
            Show(OnLoadDictionary, row, column);
            Record(DrawLoadDictionary);
            EXPECT_EQ(LoadFrame(row, column), Steps());
        }
    }
}

TEST_F(DrawingTest, MultiTapScreenForEveryCursorPositionAndSuggestionLine) {
    // The word holds a byte above 127, so the multi-tap screen is also drawn with a character
    // outside ASCII.
    strcpy(writtenword,
           "Zel\xFA"
           "x");
    for (int row = 1; row <= 4; ++row) {
        for (int column = 1; column <= 4; ++column) {
            for (int line = 1; line <= 5; ++line) {
                SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column) + " line " +
                             std::to_string(line));
                Show(OnKeyboardMobileMenu, row, column);
                // Each cursor position is drawn with every suggestion line from 1 to 5.
                SuggesstionSetting = line;
                Record(DrawKeyboardMobile);
                EXPECT_EQ(MobileFrame(row, column, "", writtenword, line), Steps());
            }
        }
    }
}

TEST_F(DrawingTest, MultiTapScreenShowsThePrefixOverTheCycleLine) {
    Show(OnKeyboardMobileMenu, 3, 3);
    // A two-byte prefix, with the index set to its second byte.
    strcpy(intelisense, "\xBF?");
    IndexCharacterIntelisense = 1;
    Record(DrawKeyboardMobile);
    const Frame frame = MobileFrame(3, 3, "\xBF?", "", 1);
    EXPECT_EQ(frame, Steps());
    // Both labels are placed at (8,53); the coloured full cycle comes first and the black prefix
    // after it, so the prefix is drawn over the start of the cycle line.
    EXPECT_EQ(LabelStep("\xBF?\xA1!,.:;\xBB\xAB", 8, 53, SDL_Color{0, 15, 255, 0}, "cycle"),
              frame[1]);
    EXPECT_EQ(LabelStep("\xBF?", 8, 53, kBlack, "cycle"), frame[2]);
}

TEST_F(DrawingTest, QwertyScreenForEveryCursorPosition) {
    // Covers the 4-by-11 key grid with a three-byte word that includes a byte above 127.
    strcpy(writtenword, "aB\xE7");
    for (int row = 1; row <= 4; ++row) {
        for (int column = 1; column <= 11; ++column) {
            SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
            Show(OnKeyboardQWERTYMenu, row, column);
            Record(DrawKeyboardQWERTY);
            const Frame drawn = Steps();
            EXPECT_EQ(QwertyFrame(row, column, writtenword), drawn);
            // One black key on every position: the keys are the labels after the word.
            int black = 0;
            // Skips the first two steps and the final one and counts only key labels whose step
            // text holds rgb(0,0,0).
            for (size_t i = 2; i + 1 < drawn.size(); ++i) {
                black += drawn[i].find("rgb(0,0,0)") != std::string::npos;
            }
            EXPECT_EQ(1, black);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Pixels on a plain screen: no background image, the screen white before the drawing.

TEST_F(DrawingTest, LabelsLeaveTheirColoursOnAPlainScreen) {
    struct Plain {
        const char* what;
        bool* flag;
        int row;
        int column;
        void (*draw)();
    };
    // Each entry names the screen flag, cursor row and column, and Draw function for one screen
    // drawn on white.
    const Plain screens[] = {
        {"main menu row 2", &OnMainMenu, 2, 1, DrawMainMenu},
        {"dictionary menu row 3", &OnMainDictionaryMenu, 3, 1, DrawDictionaryMain},
        {"help menu row 2", &OnHelpMainMenu, 2, 1, DrawHelpMain},
        {"loading screen row 5 column 2", &OnLoadDictionary, 5, 2, DrawLoadDictionary},
        {"loading screen row 1 column 1", &OnLoadDictionary, 1, 1, DrawLoadDictionary},
        {"multi-tap on abc", &OnKeyboardMobileMenu, 1, 1, DrawKeyboardMobile},
        {"multi-tap on OK!", &OnKeyboardMobileMenu, 4, 4, DrawKeyboardMobile},
        {"QWERTY on ''", &OnKeyboardQWERTYMenu, 2, 10, DrawKeyboardQWERTY},
        {"QWERTY on Space", &OnKeyboardQWERTYMenu, 4, 5, DrawKeyboardQWERTY},
    };
    for (const Plain& p : screens) {
        SCOPED_TRACE(p.what);
        // No background image is drawn, so any pixel that is not white must come from a label.
        ClearArtwork();
        Fill(screen, 255, 255, 255);
        Show(*p.flag, p.row, p.column);
        SuggesstionSetting = 2;
        strcpy(writtenword, "Word");
        // This reads the flag after Show(), so only the multi-tap entries get a prefix, and only
        // on row 1: "abc" with index 2; every other entry gets an empty prefix and index -1.
        strcpy(intelisense, OnKeyboardMobileMenu && p.row == 1 ? "abc" : "");
        IndexCharacterIntelisense = static_cast<int>(strlen(intelisense)) - 1;
        Record(p.draw);
        std::vector<DrawnLabel> labels = DrawnLabels();
        int black = 0;
        for (const DrawnLabel& label : labels) {
            // Each screen must have at least one label in exact black with text, matching the
            // black cursor label.
            black += Near(label.color, kBlack, 0) && !label.text.empty();
        }
        EXPECT_GE(black, 1);
        ExpectLabelPixelsOnWhite(labels);
    }
}

TEST_F(DrawingTest, PlaceholderAndHelpPagesAreDrawnOverThePreviousContent) {
    struct Page {
        const char* what;
        bool* from;
        int row;
        SDL_Surface** image;
    };
    // Each page is opened by pressing cross on a given screen and row, and names the global
    // surface that pressing shows.
    const Page pages[] = {
        {"Extra", &OnMainMenu, 3, &missed},
        {"History", &OnMainDictionaryMenu, 4, &missed},
        {"Info", &OnHelpMainMenu, 1, &bghelpinfo},
        {"About", &OnHelpMainMenu, 3, &bghelpperson},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.what);
        // A green 100 by 60 image on a red screen shows both where the image lands and that
        // nothing else is drawn.
        SDL_Surface* small = SolidImage(100, 60, 0, 200, 0);
        *page.image = small;
        Fill(screen, 200, 0, 0);
        Show(*page.from, page.row);
        Press(PSP_CTRL_CROSS);
        // Exactly two events are expected: the image blit and the flip.
        EXPECT_EQ(2u, recorder::Events().size());
        EXPECT_EQ(Frame({"image " + std::string(page.image == &missed       ? "missed"
                                                : page.image == &bghelpinfo ? "bghelpinfo"
                                                                            : "bghelpperson"),
                         "flip"}),
                  Steps());
        // The image's corners (0,0) and (99,59) turn green, so it is blitted unscaled at the
        // origin.
        for (const auto& p : {std::make_pair(0, 0), std::make_pair(99, 59)}) {
            EXPECT_TRUE(IsColor(PixelAt(screen, p.first, p.second), 0, 200, 0));
        }
        // Pixels just past the image and at the screen's centre and far corner stay red; the far
        // corner at (479,271) assumes a screen of at least 480 by 272.
        for (const auto& p : {std::make_pair(100, 0), std::make_pair(0, 60),
                              std::make_pair(479, 271), std::make_pair(240, 136)}) {
            EXPECT_TRUE(IsColor(PixelAt(screen, p.first, p.second), 200, 0, 0))
                << p.first << "," << p.second;
        }
        *page.image = nullptr;
        SDL_FreeSurface(small);
    }
}

TEST_F(DrawingTest, AMissingPlaceholderImageStillFlips) {
    // A null placeholder still yields an image step naming null, followed by the flip, and the red
    // screen stays unchanged.
    missed = nullptr;
    Fill(screen, 200, 0, 0);
    Show(OnMainDictionaryMenu, 2);
    Press(PSP_CTRL_CROSS);
    EXPECT_TRUE(OneRandomMenu);
    EXPECT_EQ(Frame({"image null", "flip"}), Steps());
    EXPECT_TRUE(IsColor(PixelAt(screen, 240, 136), 200, 0, 0));
}

// ---------------------------------------------------------------------------------------
// A cursor outside its grid: background and flip only.

TEST_F(DrawingTest, CursorOutOfRangeDrawsTheBackgroundAndFlipsOnly) {
    struct OutOfRange {
        const char* what;
        void (*draw)();
        const char* background;
        int row;
        int column;
        int line;
    };
    // Each case sets one coordinate just outside its grid, or to -1, while keeping the others in
    // range.
    const OutOfRange cases[] = {
        {"main menu row 0", DrawMainMenu, "bgmainmenu", 0, 1, 1},
        {"main menu row 5", DrawMainMenu, "bgmainmenu", 5, 1, 1},
        {"main menu row -1", DrawMainMenu, "bgmainmenu", -1, 1, 1},
        {"dictionary menu row 0", DrawDictionaryMain, "bgdictionarymainmenu", 0, 1, 1},
        {"dictionary menu row 5", DrawDictionaryMain, "bgdictionarymainmenu", 5, 1, 1},
        {"help menu row 0", DrawHelpMain, "bghelpmainmenu", 0, 1, 1},
        {"help menu row 4", DrawHelpMain, "bghelpmainmenu", 4, 1, 1},
        {"loading screen row 0", DrawLoadDictionary, "bgloaddictionarmenu", 0, 1, 1},
        {"loading screen row 6", DrawLoadDictionary, "bgloaddictionarmenu", 6, 2, 1},
        {"loading screen column 0", DrawLoadDictionary, "bgloaddictionarmenu", 3, 0, 1},
        {"loading screen column 3", DrawLoadDictionary, "bgloaddictionarmenu", 3, 3, 1},
        {"multi-tap row 0", DrawKeyboardMobile, "keyboardmobile", 0, 1, 1},
        {"multi-tap row 5", DrawKeyboardMobile, "keyboardmobile", 5, 1, 1},
        {"multi-tap column 0", DrawKeyboardMobile, "keyboardmobile", 1, 0, 1},
        {"multi-tap column 5", DrawKeyboardMobile, "keyboardmobile", 1, 5, 1},
        {"multi-tap suggestion 0", DrawKeyboardMobile, "keyboardmobile", 1, 1, 0},
        {"multi-tap suggestion 6", DrawKeyboardMobile, "keyboardmobile", 1, 1, 6},
        {"QWERTY row 0", DrawKeyboardQWERTY, "keyboardqwerty", 0, 1, 1},
        {"QWERTY row 5", DrawKeyboardQWERTY, "keyboardqwerty", 5, 1, 1},
        {"QWERTY column 0", DrawKeyboardQWERTY, "keyboardqwerty", 1, 0, 1},
        {"QWERTY column 12", DrawKeyboardQWERTY, "keyboardqwerty", 1, 12, 1},
        {"QWERTY column -1", DrawKeyboardQWERTY, "keyboardqwerty", 1, -1, 1},
    };
    for (const OutOfRange& c : cases) {
        SCOPED_TRACE(c.what);
        // A drawing in range first, so that the slots hold labels already freed.
        Show(OnMainDictionaryMenu, 1);
        Record(DrawDictionaryMain);
        Show(OnKeyboardQWERTYMenu, 1, 1);
        Record(DrawKeyboardQWERTY);
        Show(OnKeyboardMobileMenu, 1, 1);
        Record(DrawKeyboardMobile);

        // The settings are written directly rather than through Show(), so the values outside the
        // grid are not changed first.
        UpDownSetting = c.row;
        LeftRightSetting = c.column;
        SuggesstionSetting = c.line;
        Record(c.draw);
        EXPECT_EQ(Frame({std::string("image ") + c.background, "flip"}), Steps());
        // No label is rendered and no label is freed, so an out-of-range cursor does not touch the
        // labels left from the drawings before it.
        EXPECT_TRUE(recorder::EventsOf(recorder::Kind::Render).empty());
        EXPECT_TRUE(recorder::EventsOf(recorder::Kind::Free).empty());
    }
}

// ---------------------------------------------------------------------------------------
// No video surface: nothing crashes and no flip reaches SDL.

TEST_F(DrawingTest, WithoutAVideoSurfaceEveryPressAndDrawingRunsWithoutAFlip) {
    const unsigned int buttons[] = {
        PSP_CTRL_CROSS,    PSP_CTRL_CIRCLE, PSP_CTRL_START,  PSP_CTRL_DOWN,
        PSP_CTRL_UP,       PSP_CTRL_RIGHT,  PSP_CTRL_LEFT,   PSP_CTRL_RTRIGGER,
        PSP_CTRL_LTRIGGER, PSP_CTRL_SQUARE, PSP_CTRL_SELECT, PSP_CTRL_TRIANGLE,
    };
    // With no surface, every screen, row and button is pressed, and no flip may reach the
    // recorder.
    screen = nullptr;
    for (const ScreenFlag& s : ScreenFlags()) {
        for (int row : {1, 2, 3}) {
            for (unsigned int button : buttons) {
                SCOPED_TRACE(std::string(s.name) + " row " + std::to_string(row) + " button " +
                             std::to_string(button));
                Show(*s.flag, row, 1);
                if (OnLoadDictionary || OnKeyboardMobileMenu || OnKeyboardQWERTYMenu) {
                    // Row 3 also moves the column to 2, so both columns of those screens are
                    // reached.
                    LeftRightSetting = row == 3 ? 2 : 1;
                }
                if (OnKeyboardMobileMenu || OnKeyboardQWERTYMenu) {
                    UpDownSetting = row + 1;  // reaches the function row
                }
                // The word is reset before each press, so presses that edit it always start from
                // the same two letters.
                strcpy(writtenword, "ab");
                Press(button);
                EXPECT_TRUE(recorder::EventsOf(recorder::Kind::Flip).empty());
            }
        }
    }
    void (*const draws[])() = {DrawMainMenu, DrawDictionaryMain, DrawLoadDictionary,
                               DrawHelpMain, DrawKeyboardMobile, DrawKeyboardQWERTY};
    for (auto draw : draws) {
        // Every Draw function is called while the multi-tap flag is set, and none of them may
        // flip.
        Show(OnKeyboardMobileMenu, 1, 1);
        Record(draw);
        EXPECT_TRUE(recorder::EventsOf(recorder::Kind::Flip).empty());
    }
    // The test environment's surface is put back for whatever runs after this test.
    screen = testenv::Screen();
}

}  // namespace
}  // namespace program
