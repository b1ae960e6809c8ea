// Shared fixture of the main unit's tests: program state at its load values, the button
// presses recorded, and the frames the program is expected to draw.
#ifndef PROGRAM_FIXTURE_H
#define PROGRAM_FIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pspctrl.h>

#include "keyboard_model.h"
#include "main.h"
#include "recorder.h"

namespace program {

// The buttons, by name.
const unsigned int kCross = PSP_CTRL_CROSS;
const unsigned int kCircle = PSP_CTRL_CIRCLE;
const unsigned int kStart = PSP_CTRL_START;
const unsigned int kDown = PSP_CTRL_DOWN;
const unsigned int kUp = PSP_CTRL_UP;
const unsigned int kRight = PSP_CTRL_RIGHT;
const unsigned int kLeft = PSP_CTRL_LEFT;
const unsigned int kRTrigger = PSP_CTRL_RTRIGGER;
const unsigned int kLTrigger = PSP_CTRL_LTRIGGER;
const unsigned int kSquare = PSP_CTRL_SQUARE;
const unsigned int kSelect = PSP_CTRL_SELECT;
const unsigned int kTriangle = PSP_CTRL_TRIANGLE;

// One rendered label as it was blitted.
struct DrawnLabel {
    std::string text;
    int x;
    int y;
    SDL_Color color;
    TTF_Font* font;
};

// A screen flag with its name.
struct ScreenFlag {
    const char* name;
    bool* flag;
};

// The fourteen flags that stand for a screen.
const std::vector<ScreenFlag>& ScreenFlags();
// The name of the one screen whose flag is set, or a description of what is wrong.
std::string ShownScreen();

// The steps of the last recording as text: "image NAME", "label ...", "flip".
std::vector<std::string> Steps();
// The labels blitted in the last recording, in blit order.
std::vector<DrawnLabel> DrawnLabels();

// Expected frames.
using Frame = std::vector<std::string>;
extern const SDL_Color kBlack;
extern const SDL_Color kGrey;

std::string LabelStep(const std::string& text, int x, int y, SDL_Color color,
                      const std::string& font);
Frame MainMenuFrame(int row);
Frame DictionaryMenuFrame(int row);
Frame HelpMenuFrame(int row);
Frame LoadFrame(int row, int column);
Frame MobileFrame(int row, int column, const std::string& prefix, const std::string& word,
                  int suggestion);
Frame QwertyFrame(int row, int column, const std::string& word);
Frame ImageFrame(const std::string& image);  // a help page or the placeholder
Frame Concat(const Frame& first, const Frame& second);

// The multi-tap cycle of the key at (row, column), rows and columns 1 to 3.
using model::CycleOf;

// Sets the twelve image globals to the artwork of the app folder, loaded once; returns the
// path of an image that could not be loaded, or null.
const char* UseLoadedArtwork();
// Sets every image global to null.
void ClearArtwork();

// The program's state as the process loads it, taken by a dynamic initialiser of the
// fixture's unit before any test runs (the main unit's state is constant-initialised).
struct ProgramState {
    std::vector<bool> screenFlags;  // in ScreenFlags() order
    bool oneResultMenu;
    int upDown, leftRight, suggestion;
    std::string wordBytes;    // all 65 bytes of writtenword
    std::string prefixBytes;  // all 19 bytes of intelisense
    int indexCharacterIntelisense;
    int indexCharacter;
    bool shiftTime;
};
const ProgramState& LoadState();

// Puts the program state back as it was at load (LoadState()).
void ResetProgramState();

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // Shows `flag`'s screen with the cursor at (row, column) and suggestion line 1.
    static void Show(bool& flag, int row = 1, int column = 1);
    // Runs the handlers for one mask while recording; checks the label lifetimes and that
    // exactly one screen is shown afterwards.
    static void Press(unsigned int mask);
    // Presses `mask` `times` times.
    static void PressTimes(unsigned int mask, int times);
    static std::string Word() { return writtenword; }
    static std::string Prefix() { return intelisense; }
    static bool NothingDrawn() { return recorder::Events().empty(); }
};

}  // namespace program

#endif
