// The texts and places of the menu labels as the program must draw them, written once
// for the menu object's tests (what each engine renders), the main unit's tests (what each
// drawing function blits where) and the end-to-end tests (what the screen shows).
#ifndef TEST_MENU_MODEL_H
#define TEST_MENU_MODEL_H

#include <string>
#include <vector>

namespace model {

const std::string kZelu = "Profesor Zel\xFA";

inline const std::vector<std::string> kMainItems = {"Load Dictionaries", "Dictionary", "Extra",
                                                    "Help"};
inline const std::vector<std::string> kDictionaryItems = {"Search", "Search Random",
                                                          "Search Online", "History"};
inline const std::vector<std::string> kDictionaryHints = {
    kZelu + ": You can searchs a word in the actual dictionary",
    kZelu + ": You can do a random searchs in the actual dictionary. It is pretty cool.",
    kZelu + ": Search on some Dictionary-Website. Don't forget to put WiFi button ON!",
    kZelu + ": List of the last 5 searchs, you have done.",
};
inline const std::vector<std::string> kHelpItems = {"Info", "Control", "About"};
inline const std::vector<std::string> kHelpHints = {
    kZelu + ": Some hints about the application",
    kZelu + ": About the control settings.",
    kZelu + ": About us, me and my creator.",
};
inline const std::vector<std::string> kLoadItems(10, "not available");
inline const std::string kLoadHint = kZelu + ": Just select one dictionary";
inline const std::vector<std::string> kSuggestions(5, "blubb");

// Top-left corners of the labels on the 480x272 screen.
struct Spot {
    int x, y;
};

inline const std::vector<Spot> kMainSpots = {{71, 95}, {71, 138}, {71, 183}, {71, 225}};
// The dictionary menu's rows; the help menu uses the first three.
inline const std::vector<Spot> kMenuSpots = {{71, 65}, {71, 107}, {71, 150}, {71, 192}};
// The loading screen's slots: column 1, rows 1 to 5, then column 2.
inline const std::vector<Spot> kLoadSpots = {{71, 48},   {71, 90},  {71, 135}, {71, 178},
                                             {71, 220},  {305, 48}, {305, 90}, {305, 135},
                                             {305, 178}, {305, 220}};
inline const std::vector<Spot> kSuggestionSpots = {
    {150, 75}, {150, 95}, {150, 116}, {150, 138}, {150, 160}};
const Spot kHelpLineSpot = {5, 252};

}  // namespace model

#endif
