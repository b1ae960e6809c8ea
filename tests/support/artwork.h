// The program's twelve images, in load order, written once for
// every test and benchmark: the image global of the main unit and the file it is loaded from.
// The first three (the splash images and the notice) load before the splash sequence.
//
// DICTIONARY_ARTWORK(X) expands X(global, path) for each image; users that do not link the
// main unit use only the paths (DICTIONARY_ARTWORK_PATH).
#ifndef TEST_ARTWORK_H
#define TEST_ARTWORK_H

#include <stddef.h>

#define DICTIONARY_ARTWORK(X)                            \
    X(logo, "images/tormavelisk.jpg")                    \
    X(logo2, "images/logo.jpg")                          \
    X(message, "images/aviso.jpg")                       \
    X(missed, "images/missed.png")                       \
    X(bgmainmenu, "images/menu.jpg")                     \
    X(bgdictionarymainmenu, "images/menudictionary.jpg") \
    X(bgloaddictionarmenu, "images/loadmenu.jpg")        \
    X(bghelpmainmenu, "images/helpmenu.jpg")             \
    X(bghelpinfo, "images/info.jpg")                     \
    X(bghelpperson, "images/aboutPerson.jpg")            \
    X(keyboardmobile, "images/keyboardM.jpg")            \
    X(keyboardqwerty, "images/keyboard.jpg")

#define DICTIONARY_ARTWORK_PATH(global, path) path,

namespace artwork {

const char* const kPaths[] = {DICTIONARY_ARTWORK(DICTIONARY_ARTWORK_PATH)};
const size_t kCount = sizeof kPaths / sizeof kPaths[0];
const size_t kSplashCount = 3;  // loaded before the splash sequence

}  // namespace artwork

#endif
