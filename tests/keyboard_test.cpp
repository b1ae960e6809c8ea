// Tests of the keyboard font holder and the keyboard label store with its two renderers.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CKeyboard.h"
#include "CKeyboardSurface.h"
#include "keyboard_model.h"
#include "recorder.h"
#include "sdl_environment.h"

// The font holder's calls of SDL_ttf, recorded through --wrap. A call with a null font
// is recorded and not passed on, so that the test fails instead of crashing.
namespace fontcalls {
enum class Call { Open, Style, Close };

struct Record {
    Call call;
    TTF_Font* font;
    std::string file;  // Open only
    int value;         // Open: point size; Style: style
};

// Calls are logged only between Start and Stop. Outside that span the wrappers pass every call
// straight through.
bool recording = false;
int failingOpen = -1;  // index of the open made to fail, -1 for none
// Counts opens made while recording, so failingOpen indexes only the opens of the current span.
int opens = 0;
std::vector<Record> log;

// Clears the log and the open count, so the records of each span are indexed from zero. The
// default of -1 lets every open succeed.
void Start(int failOpenAt = -1) {
    log.clear();
    opens = 0;
    failingOpen = failOpenAt;
    recording = true;
}

// The log is kept after Stop so that the test can read it. Only the next Start clears it.
void Stop() {
    recording = false;
    failingOpen = -1;
}

// Returns a copy of the logged calls of one kind, in the order they were made.
std::vector<Record> Of(Call call) {
    std::vector<Record> out;
    for (const Record& r : log) {
        if (r.call == call) {
            out.push_back(r);
        }
    }
    return out;
}
}  // namespace fontcalls

extern "C" {
// With --wrap, calls to these names in the linked code go to the __wrap_ versions below, and the
// __real_ names reach SDL_ttf itself.
TTF_Font* __real_TTF_OpenFont(const char* file, int ptsize);
void __real_TTF_SetFontStyle(TTF_Font* font, int style);
void __real_TTF_CloseFont(TTF_Font* font);

// While recording, the open whose zero-based number since Start equals failingOpen returns null
// without reaching SDL_ttf, which stands in for a missing file for that one font. A null file name
// is logged as an empty string.
TTF_Font* __wrap_TTF_OpenFont(const char* file, int ptsize) {
    if (!fontcalls::recording) {
        return __real_TTF_OpenFont(file, ptsize);
    }
    // The post-increment compares the count taken before this open. For example, Start(2) lets
    // opens 0 and 1 through and makes the third open fail.
    bool fail = fontcalls::opens++ == fontcalls::failingOpen;
    TTF_Font* font = fail ? nullptr : __real_TTF_OpenFont(file, ptsize);
    fontcalls::log.push_back({fontcalls::Call::Open, font, file ? file : "", ptsize});
    return font;
}

// The style call is logged even for a null font. It is handed on to SDL_ttf only for a real font,
// so a font that failed to open shows up as a logged null and not as a crash.
void __wrap_TTF_SetFontStyle(TTF_Font* font, int style) {
    if (fontcalls::recording) {
        fontcalls::log.push_back({fontcalls::Call::Style, font, "", style});
    }
    if (font != nullptr) {
        __real_TTF_SetFontStyle(font, style);
    }
}

void __wrap_TTF_CloseFont(TTF_Font* font) {
    if (fontcalls::recording) {
        fontcalls::log.push_back({fontcalls::Call::Close, font, "", 0});
    }
    if (font != nullptr) {
        __real_TTF_CloseFont(font);
    }
}
}

namespace {

using FontGetter = TTF_Font* (CKeyboardSurface::*)();
using Getter = SDL_Surface* (CKeyboard::*)();

// ---- Fonts ----

struct FontSize {
    // The name is used in failure messages. The getter reads the font from a holder. Size and
    // style are what LoadFont must pass to SDL_ttf, as the Open and Style records are checked
    // against them.
    const char* name;
    FontGetter getter;
    int size;
    int style;
};

// The load-order tests compare record 2i and 2i+1 of the font log with kFonts[i]. They therefore
// also fix the order in which LoadFont fills the fields.
const FontSize kFontKey{"fontKey", &CKeyboardSurface::GetFontKey, 11, TTF_STYLE_BOLD};
const FontSize kFontWord{"fontWord", &CKeyboardSurface::GetFontWord, 9, TTF_STYLE_NORMAL};
const FontSize kFontSuggestion{"fontSuggestion", &CKeyboardSurface::GetFontSuggestion, 10,
                               TTF_STYLE_BOLD};
const FontSize kFontHelp{"fontHelp", &CKeyboardSurface::GetFontHelp, 11, TTF_STYLE_NORMAL};
// In field order.
const FontSize* const kFonts[] = {&kFontKey, &kFontWord, &kFontSuggestion, &kFontHelp};

// The path is relative to the working directory, which is why changing into an empty folder makes
// every open fail.
const char* const kFontFile = "fonts/comic.ttf";

// The height of the font file at a point size, from a font of the test's own.
int ReferenceHeight(int size) {
    // Caches one height per point size for the whole run, so the reference file is opened once per
    // size. A failed reference open stores -1 and reports a failure.
    static std::map<int, int> heights;
    if (heights.count(size) == 0) {
        // Calls the real function directly, so reference fonts never appear in the font log and
        // never count towards failingOpen.
        TTF_Font* font = __real_TTF_OpenFont(kFontFile, size);
        EXPECT_NE(nullptr, font) << "reference font at " << size;
        heights[size] = font ? TTF_FontHeight(font) : -1;
        if (font) {
            __real_TTF_CloseFont(font);
        }
    }
    return heights[size];
}

// The font is an open font of the file at the expected size and style.
void ExpectFontLooksLike(TTF_Font* font, const FontSize& expected) {
    // ASSERT returns only from this helper. The calling test goes on with its other checks.
    ASSERT_NE(nullptr, font) << expected.name;
    EXPECT_EQ(expected.style, TTF_GetFontStyle(font)) << expected.name;
    // SDL_ttf gives a font's height, not its point size. So the size is checked by comparing with
    // a reference font of the same file at the expected size.
    EXPECT_EQ(ReferenceHeight(expected.size), TTF_FontHeight(font)) << expected.name;
}

// ---- Colours ----

using model::kBlack;
using model::Rgb;

// Compares red, green and blue only. The fourth member of SDL_Color plays no part.
bool SameColour(SDL_Color c, Rgb rgb) {
    return c.r == rgb.r && c.g == rgb.g && c.b == rgb.b;
}

std::string Describe(SDL_Color c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

std::string Describe(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

// ---- Slots ----

struct SlotGetter {
    // Pairs a slot's name for messages with its CKeyboard getter.
    const char* name;
    Getter get;
};

// All 49 getters, in slot order.
const SlotGetter kAllSlots[] = {
    {"keyABC", &CKeyboard::GetKeyABC},
    {"keyDEF", &CKeyboard::GetKeyDEF},
    {"keyGHI", &CKeyboard::GetKeyGHI},
    {"keyJKL", &CKeyboard::GetKeyJKL},
    {"keyMNO", &CKeyboard::GetKeyMNO},
    {"keyPQRS", &CKeyboard::GetKeyPQRS},
    {"keyTUV", &CKeyboard::GetKeyTUV},
    {"keyWYZ", &CKeyboard::GetKeyWYZ},
    {"specialCharacters", &CKeyboard::GetSpecialCharacters},
    {"intellisenseKey", &CKeyboard::GetIntellisenseKey},
    {"keySpace", &CKeyboard::GetKeySpace},
    {"keyChange", &CKeyboard::GetKeyChange},
    {"keyDelete", &CKeyboard::GetKeyDelete},
    {"keyOK", &CKeyboard::GetKeyOK},
    {"intelisenseLabel", &CKeyboard::GetIntelisense},
    {"writtenWordLabel", &CKeyboard::GetWrittenWord},
    {"helpLabelText", &CKeyboard::GetHelpLabelText},
    {"keyA", &CKeyboard::GetKeyA},
    {"keyB", &CKeyboard::GetKeyB},
    {"keyC", &CKeyboard::GetKeyC},
    {"keyD", &CKeyboard::GetKeyD},
    {"keyE", &CKeyboard::GetKeyE},
    {"keyF", &CKeyboard::GetKeyF},
    {"keyG", &CKeyboard::GetKeyG},
    {"keyH", &CKeyboard::GetKeyH},
    {"keyI", &CKeyboard::GetKeyI},
    {"keyJ", &CKeyboard::GetKeyJ},
    {"keyK", &CKeyboard::GetKeyK},
    {"keyL", &CKeyboard::GetKeyL},
    {"keyM", &CKeyboard::GetKeyM},
    {"keyN", &CKeyboard::GetKeyN},
    {"keyO", &CKeyboard::GetKeyO},
    {"keyP", &CKeyboard::GetKeyP},
    {"keyQ", &CKeyboard::GetKeyQ},
    {"keyR", &CKeyboard::GetKeyR},
    {"keyS", &CKeyboard::GetKeyS},
    {"keyT", &CKeyboard::GetKeyT},
    {"keyU", &CKeyboard::GetKeyU},
    {"keyV", &CKeyboard::GetKeyV},
    {"keyW", &CKeyboard::GetKeyW},
    {"keyX", &CKeyboard::GetKeyX},
    {"keyY", &CKeyboard::GetKeyY},
    {"keyZ", &CKeyboard::GetKeyZ},
    {"keyQuestion", &CKeyboard::GetKeyQuestion},
    {"keyDot", &CKeyboard::GetKeyDot},
    {"keyQuotes", &CKeyboard::GetKeyQuotes},
    {"keyNotation", &CKeyboard::GetKeyNotation},
    {"keyComa", &CKeyboard::GetKeyComa},
    {"keyShift", &CKeyboard::GetKeyShift},
};

// Returns the slot pointers in kAllSlots order. Two snapshots can then be compared with == and
// index i maps back to kAllSlots[i].name.
std::vector<SDL_Surface*> SnapshotSlots(CKeyboard& store) {
    std::vector<SDL_Surface*> out;
    for (const SlotGetter& slot : kAllSlots) {
        out.push_back((store.*slot.get)());
    }
    return out;
}

// Finds a slot's name by comparing member pointers. It gives "?" for a getter that is not in the
// table.
const char* SlotName(Getter getter) {
    for (const SlotGetter& slot : kAllSlots) {
        if (slot.get == getter) {
            return slot.name;
        }
    }
    return "?";
}

// ---- Expected renders ----

struct Label {
    // One expected render. The key flag marks the labels that count towards the one-black-key
    // check; other labels may be black without counting.
    Getter slot;
    std::string text;
    const FontSize* font;
    Rgb colour;
    bool key;  // one of the keys, of which exactly one is black
};

// Checks the renders of one engine call against the expected labels, in order: text
// byte-exact, the holder's font, the colour, and the slot that holds the label.
void ExpectRenders(const std::vector<recorder::Event>& events, const std::vector<Label>& expected,
                   CKeyboard& store) {
    // Any blit or free during an engine call shows up here as a non-render event and fails.
    for (const recorder::Event& e : events) {
        EXPECT_EQ(recorder::Kind::Render, e.kind) << "the engine only renders";
    }
    // The counts must match before the loop indexes both vectors in step.
    ASSERT_EQ(expected.size(), events.size());
    int blackKeys = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Label& want = expected[i];
        const recorder::Event& got = events[i];
        // Numbers the labels from 1 and names the slot, so a failure points at one label of the
        // call.
        SCOPED_TRACE("label " + std::to_string(i + 1) + " (" + SlotName(want.slot) + ")");
        EXPECT_EQ(want.text, got.text);
        // The font must be the very pointer the global holder gives now. It is read at check time,
        // so a test that swaps the holder is checked against the new one.
        EXPECT_EQ((keyboardsurface->*want.font->getter)(), got.font) << want.font->name;
        ExpectFontLooksLike(got.font, *want.font);
        EXPECT_TRUE(SameColour(got.color, want.colour))
            << Describe(got.color) << " instead of " << Describe(want.colour);
        // The slot must hold the surface this render returned. For an empty text both are null,
        // and the lines below tell those cases apart.
        EXPECT_EQ(got.surface, (store.*want.slot)()) << "the slot holds the new label";
        if (want.text.empty()) {
            EXPECT_EQ(nullptr, got.surface) << "an empty text renders to a null label";
        } else {
            EXPECT_NE(nullptr, got.surface);
        }
        if (want.key && SameColour(got.color, kBlack)) {
            ++blackKeys;
        }
    }
    EXPECT_EQ(1, blackKeys) << "exactly one key is black";
}

// ---- The two keyboards, from the shared model (keyboard_model.h) ----

using model::CycleKey;
using model::kCycleKeys;

// Maps the model's font kind to an expected font. The trailing null is reached only for a value
// outside the four listed kinds.
const FontSize* FontSizeOf(model::KeyFont font) {
    switch (font) {
        case model::KeyFont::Key:
            return &kFontKey;
        case model::KeyFont::Word:
            return &kFontWord;
        case model::KeyFont::Suggestion:
            return &kFontSuggestion;
        case model::KeyFont::Help:
            return &kFontHelp;
    }
    return nullptr;
}

// Keeps the model's order, because ExpectRenders pairs labels with render events by position.
std::vector<Label> Expected(const std::vector<model::KeyLabel>& labels) {
    std::vector<Label> expected;
    for (const model::KeyLabel& label : labels) {
        expected.push_back(
            {label.slot, label.text, FontSizeOf(label.font), label.colour, label.key});
    }
    return expected;
}

// The prefix and word are passed through to the model unchanged.
std::vector<Label> ExpectedMobile(int row, int column, const std::string& prefix,
                                  const std::string& word) {
    return Expected(model::MobileLabels(row, column, prefix, word));
}

std::vector<Label> ExpectedQwerty(int row, int column, const std::string& word) {
    return Expected(model::QwertyLabels(row, column, word));
}

// ---- Fixture ----

// A temporary empty folder as working directory, where no font file is found.
class InEmptyFolder {
  public:
    // mkdtemp replaces the XXXXXX of the template in place with a new unique name and creates that
    // folder. Failures are EXPECTs, so the test goes on and fails later if the folder was not
    // entered.
    InEmptyFolder() {
        EXPECT_NE(nullptr, getcwd(previous_, sizeof previous_));
        strcpy(folder_, "/tmp/keyboard_test_XXXXXX");
        EXPECT_NE(nullptr, mkdtemp(folder_));
        EXPECT_EQ(0, chdir(folder_));
    }
    // Leaves the folder before removing it. rmdir succeeds only on an empty folder, so nothing may
    // be written into it.
    ~InEmptyFolder() {
        EXPECT_EQ(0, chdir(previous_));
        rmdir(folder_);
    }

  private:
    // The buffer holds the previous working directory; getcwd returns null for a longer path,
    // which the EXPECT reports.
    char previous_[4096] = {};
    // Holds the template and then the name mkdtemp wrote over it.
    char folder_[64] = {};
};

// A store on a new font holder; every label rendered through Run is freed at the end.
class KeyboardStoreTest : public ::testing::Test {
  protected:
    // The global holder is created only when none exists, so tests share one holder across the run
    // until a test deletes it.
    void SetUp() override {
        // Also links the tests' SDL set-up in, which nothing else here refers to.
        ASSERT_NE(nullptr, testenv::Screen()) << "SDL and the font engine are set up";
        if (keyboardsurface == nullptr) {
            keyboardsurface = new CKeyboardSurface;
        }
    }

    // The recorder is stopped first in case an assertion ended a test inside Run. The store's
    // destructor frees no label, so each surface rendered through Run is freed exactly once here.
    void TearDown() override {
        recorder::Stop();
        for (SDL_Surface* label : rendered_) {
            SDL_FreeSurface(label);
        }
    }

    // Records what the action does; the labels it renders are freed after the test.
    std::vector<recorder::Event> Run(const std::function<void()>& action) {
        // Start and Stop bracket only the action, so the events are exactly what that action did.
        recorder::Start();
        action();
        recorder::Stop();
        std::vector<recorder::Event> events = recorder::Events();
        for (const recorder::Event& e : events) {
            // Null surfaces from empty texts are skipped. The rest stay allocated until TearDown,
            // so a later render in the same test cannot reuse an earlier label's address.
            if (e.kind == recorder::Kind::Render && e.surface != nullptr) {
                rendered_.push_back(e.surface);
            }
        }
        return events;
    }

    std::vector<recorder::Event> Mobile(int row, int column, std::string prefix, std::string word) {
        // The strings are copies owned by this call and stay alive while the engine runs.
        // &prefix[0] gives the char* it takes, and for an empty string it points at the
        // terminating null.
        return Run([&] { store.KeyboardMobileEngine(row, column, &prefix[0], &word[0]); });
    }

    std::vector<recorder::Event> Qwerty(int row, int column, std::string word) {
        return Run([&] { store.KeyboardQWERTYEngine(row, column, &word[0]); });
    }

    // Built anew for each test. LoadedStoreTest also opens its fonts.
    CKeyboard store;

  private:
    // Every non-null label Run saw rendered, freed in TearDown.
    std::vector<SDL_Surface*> rendered_;
};

class LoadedStoreTest : public KeyboardStoreTest {
  protected:
    // Init runs after the base SetUp so that the global holder exists before its fonts are opened.
    void SetUp() override {
        KeyboardStoreTest::SetUp();
        store.Init();
    }
};

// ---- The font holder ----

TEST(KeyboardSurface, NewHolderHoldsNoFontAndItsDestructionClosesNone) {
    // Spans both construction and destruction. Neither may open, style or close a font.
    fontcalls::Start();
    {
        CKeyboardSurface holder;
        for (const FontSize* font : kFonts) {
            EXPECT_EQ(nullptr, (holder.*font->getter)()) << font->name;
        }
    }
    fontcalls::Stop();
    EXPECT_TRUE(fontcalls::log.empty());
}

TEST(KeyboardSurface, LoadFontOpensTheFileFourTimesAndStylesEachFontAtOnce) {
    CKeyboardSurface holder;
    fontcalls::Start();
    holder.LoadFont();
    fontcalls::Stop();

    // Each open is followed at once by the style of the same font, so record 2i is the open of
    // kFonts[i] and 2i+1 its style.
    ASSERT_EQ(8u, fontcalls::log.size());
    std::set<TTF_Font*> distinct;
    for (size_t i = 0; i < 4; ++i) {
        const FontSize& expected = *kFonts[i];
        SCOPED_TRACE(expected.name);
        // For example, i = 2 reads records 4 and 5, which must open fontSuggestion at size 10 and
        // style it bold.
        const fontcalls::Record& open = fontcalls::log[2 * i];
        const fontcalls::Record& style = fontcalls::log[2 * i + 1];
        EXPECT_EQ(fontcalls::Call::Open, open.call);
        EXPECT_EQ(kFontFile, open.file);
        EXPECT_EQ(expected.size, open.value);
        EXPECT_EQ(fontcalls::Call::Style, style.call);
        EXPECT_EQ(open.font, style.font) << "the font just opened is styled";
        EXPECT_EQ(expected.style, style.value);
        EXPECT_EQ(open.font, (holder.*expected.getter)()) << "field order";
        ExpectFontLooksLike((holder.*expected.getter)(), expected);
        distinct.insert((holder.*expected.getter)());
    }
    // Four distinct pointers show that no field shares another's font.
    EXPECT_EQ(4u, distinct.size()) << "four separate fonts";
    holder.CloseFont();
}

TEST(KeyboardSurface, KeyFontAndHelpFontHaveOneSizeAndTwoStyles) {
    CKeyboardSurface holder;
    holder.LoadFont();
    TTF_Font* key = holder.GetFontKey();
    TTF_Font* help = holder.GetFontHelp();
    ASSERT_NE(nullptr, key);
    ASSERT_NE(nullptr, help);
    ASSERT_NE(key, help);
    EXPECT_EQ(TTF_FontHeight(key), TTF_FontHeight(help));
    EXPECT_EQ(TTF_STYLE_BOLD, TTF_GetFontStyle(key));
    EXPECT_EQ(TTF_STYLE_NORMAL, TTF_GetFontStyle(help));

    int boldWidth = 0, normalWidth = 0, boldHeight = 0, normalHeight = 0;
    // TTF_SizeText returns 0 on success. The same text is measured in both fonts so that only the
    // style differs.
    ASSERT_EQ(0, TTF_SizeText(key, "Change", &boldWidth, &boldHeight));
    ASSERT_EQ(0, TTF_SizeText(help, "Change", &normalWidth, &normalHeight));
    EXPECT_EQ(boldHeight, normalHeight);
    EXPECT_GT(boldWidth, normalWidth) << "the bold label is wider";
    holder.CloseFont();
}

TEST(KeyboardSurface, CloseFontClosesEachFontOnceInFieldOrder) {
    CKeyboardSurface holder;
    holder.LoadFont();
    std::vector<TTF_Font*> opened;
    for (const FontSize* font : kFonts) {
        opened.push_back((holder.*font->getter)());
    }

    fontcalls::Start();
    holder.CloseFont();
    holder.CloseFont();  // a second close has nothing left to close
    fontcalls::Stop();

    // Exactly four closes across two CloseFont calls. The second call logs nothing, so each field
    // is null after the first.
    ASSERT_EQ(4u, fontcalls::log.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fontcalls::Call::Close, fontcalls::log[i].call);
        EXPECT_EQ(opened[i], fontcalls::log[i].font) << kFonts[i]->name;
        EXPECT_EQ(nullptr, (holder.*kFonts[i]->getter)()) << kFonts[i]->name;
    }
}

TEST(KeyboardSurface, MissingFontFileLeavesEveryFontNullAndHandsNoneToSdlTtf) {
    // The holder is built outside the folder; only LoadFont and CloseFont run where the relative
    // font path finds nothing.
    CKeyboardSurface holder;
    {
        InEmptyFolder folder;
        fontcalls::Start();
        holder.LoadFont();
        holder.CloseFont();
        fontcalls::Stop();
    }
    // All four opens are attempted though each fails. No null font is styled or closed.
    EXPECT_EQ(4u, fontcalls::Of(fontcalls::Call::Open).size());
    EXPECT_TRUE(fontcalls::Of(fontcalls::Call::Style).empty());
    EXPECT_TRUE(fontcalls::Of(fontcalls::Call::Close).empty());
    for (const FontSize* font : kFonts) {
        EXPECT_EQ(nullptr, (holder.*font->getter)()) << font->name;
    }
}

TEST(KeyboardSurface, OneFontThatFailsToOpenLeavesTheOthersOpenAndStyled) {
    // The opens happen in field order, so making open number failing fail leaves exactly field
    // failing null.
    for (int failing = 0; failing < 4; ++failing) {
        SCOPED_TRACE(std::string("failing ") + kFonts[failing]->name);
        CKeyboardSurface holder;
        fontcalls::Start(failing);
        holder.LoadFont();
        fontcalls::Stop();
        for (int i = 0; i < 4; ++i) {
            TTF_Font* font = (holder.*kFonts[i]->getter)();
            if (i == failing) {
                EXPECT_EQ(nullptr, font);
            } else {
                ExpectFontLooksLike(font, *kFonts[i]);
            }
        }
        std::vector<fontcalls::Record> styles = fontcalls::Of(fontcalls::Call::Style);
        // Only the three opened fonts are styled, and none of the style calls carries null.
        EXPECT_EQ(3u, styles.size());
        for (const fontcalls::Record& r : styles) {
            EXPECT_NE(nullptr, r.font);
        }

        // A fresh Start clears the log, so only CloseFont's calls are counted.
        fontcalls::Start();
        holder.CloseFont();
        fontcalls::Stop();
        std::vector<fontcalls::Record> closes = fontcalls::Of(fontcalls::Call::Close);
        EXPECT_EQ(3u, closes.size());
        for (const fontcalls::Record& r : closes) {
            EXPECT_NE(nullptr, r.font);
        }
    }
}

// ---- The label store ----

TEST_F(KeyboardStoreTest, NewStoreHoldsNoLabelAndInitOpensTheFontsOnly) {
    for (const SlotGetter& slot : kAllSlots) {
        EXPECT_EQ(nullptr, (store.*slot.get)()) << slot.name;
    }
    fontcalls::Start();
    // Runs inside the font log as well, to show that Init only opens fonts.
    std::vector<recorder::Event> events = Run([&] { store.Init(); });
    fontcalls::Stop();
    EXPECT_TRUE(events.empty()) << "Init renders, blits and frees nothing";
    EXPECT_EQ(4u, fontcalls::Of(fontcalls::Call::Open).size());
    for (const FontSize* font : kFonts) {
        // Init loads the fonts into the global holder, which the renderers read.
        ExpectFontLooksLike((keyboardsurface->*font->getter)(), *font);
    }
    for (const SlotGetter& slot : kAllSlots) {
        EXPECT_EQ(nullptr, (store.*slot.get)()) << slot.name;
    }
}

TEST(KeyboardStore, DestructorClosesTheFontsDeletesTheHolderAndFreesNoLabel) {
    // A plain TEST without the fixture, so it makes the global holder itself when none exists.
    if (keyboardsurface == nullptr) {
        keyboardsurface = new CKeyboardSurface;
    }
    CKeyboard* store = new CKeyboard;
    store->Init();
    std::vector<TTF_Font*> opened;
    for (const FontSize* font : kFonts) {
        opened.push_back((keyboardsurface->*font->getter)());
    }

    fontcalls::Start();
    recorder::Start();
    // Deleting the store must close the holder's four fonts in field order and leave
    // keyboardsurface null. The next fixture SetUp then creates a new holder.
    delete store;
    recorder::Stop();
    fontcalls::Stop();

    ASSERT_EQ(4u, fontcalls::log.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fontcalls::Call::Close, fontcalls::log[i].call);
        EXPECT_EQ(opened[i], fontcalls::log[i].font) << kFonts[i]->name;
    }
    EXPECT_TRUE(recorder::Events().empty()) << "no label is freed";
    EXPECT_EQ(nullptr, keyboardsurface);
}

TEST_F(LoadedStoreTest, DrawLabelRendersTheTextOrGivesNullWithoutAFont) {
    char text[] = "Shift";
    SDL_Color red{200, 10, 20, 0};

    std::vector<recorder::Event> events;
    SDL_Surface* label = nullptr;
    // text is an array so that DrawLabel receives a writable char*.
    events = Run([&] { label = store.DrawLabel(text, keyboardsurface->GetFontKey(), red); });
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(keyboardsurface->GetFontKey(), events[0].font);
    EXPECT_EQ("Shift", events[0].text);
    EXPECT_TRUE(SameColour(events[0].color, Rgb{200, 10, 20}));
    EXPECT_NE(nullptr, label);
    EXPECT_EQ(events[0].surface, label);

    // An empty text still makes one render call, and it gives a null label.
    events = Run([&] { label = store.DrawLabel("", keyboardsurface->GetFontKey(), red); });
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(nullptr, label) << "an empty text gives a null label";

    // With a null font DrawLabel returns null without any render, blit or free.
    events = Run([&] { label = store.DrawLabel(text, nullptr, red); });
    EXPECT_TRUE(events.empty()) << "no font is handed to SDL_ttf";
    EXPECT_EQ(nullptr, label);
}

// ---- The multi-tap renderer ----

TEST_F(LoadedStoreTest, MobileRendersSeventeenLabelsForEveryCursorCell) {
    for (int row = 1; row <= 4; ++row) {
        for (int column = 1; column <= 4; ++column) {
            SCOPED_TRACE("cursor (" + std::to_string(row) + ", " + std::to_string(column) + ")");
            // Every cell of the 4 by 4 grid, each with the same prefix and word.
            std::vector<recorder::Event> events = Mobile(row, column, "ab", "word");
            ExpectRenders(events, ExpectedMobile(row, column, "ab", "word"), store);
        }
    }
}

TEST_F(LoadedStoreTest, MobileCycleLineIsTheSelectedKeysWholeCycle) {
    for (const CycleKey& key : kCycleKeys) {
        SCOPED_TRACE(key.text);
        // The cursor sits on the key with an empty prefix and word, so only the cycle line depends
        // on the key.
        std::vector<recorder::Event> events = Mobile(key.row, key.column, "", "");
        ASSERT_EQ(17u, events.size());
        const std::string line = events[0].text;
        EXPECT_EQ(key.cycle, line);
        // size() counts bytes, so each byte of the line counts as one character.
        EXPECT_EQ(key.length, line.size());
        EXPECT_EQ(store.GetIntellisenseKey(), events[0].surface);
        EXPECT_NE(nullptr, events[0].surface);
        // Each accented letter of a letter key comes with its other case (0x20 apart).
        for (unsigned char c : line) {
            // XOR with 0x20 maps each byte to its partner and back. Every checked byte must
            // therefore have its partner somewhere in the line; 0xDF is left out of the check.
            if (c >= 0xC0 && c != 0xDF) {
                EXPECT_NE(std::string::npos, line.find(static_cast<char>(c ^ 0x20)))
                    << "case pair of byte " << static_cast<int>(c);
            }
        }
    }
}

TEST_F(LoadedStoreTest, MobileEmptyTextsRenderToNullLabels) {
    // The cursor and texts, and whether each of the three text-driven labels should come out
    // non-null.
    struct Case {
        int row, column;
        const char* prefix;
        const char* word;
        bool cycleLine, prefixLabel, wordLabel;
    };
    const Case cases[] = {
        {1, 1, "", "", true, false, false},         {1, 4, "", "x", false, false, true},
        {4, 2, "", "", false, false, false},        {3, 3, "\xBF?", "", true, true, false},
        {2, 4, "a", "\xE1rbol", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cursor (" + std::to_string(c.row) + ", " + std::to_string(c.column) + ")");
        std::vector<recorder::Event> events = Mobile(c.row, c.column, c.prefix, c.word);
        ExpectRenders(events, ExpectedMobile(c.row, c.column, c.prefix, c.word), store);
        // Cross-checks the slots against the flags, apart from the expected labels.
        EXPECT_EQ(c.cycleLine, store.GetIntellisenseKey() != nullptr);
        EXPECT_EQ(c.prefixLabel, store.GetIntelisense() != nullptr);
        EXPECT_EQ(c.wordLabel, store.GetWrittenWord() != nullptr);
    }
}

// ---- The QWERTY renderer ----

TEST_F(LoadedStoreTest, QwertyRendersThirtySevenLabelsForEveryCursorCell) {
    // Every cell of the QWERTY grid, 4 rows by 11 columns.
    for (int row = 1; row <= 4; ++row) {
        for (int column = 1; column <= 11; ++column) {
            SCOPED_TRACE("cursor (" + std::to_string(row) + ", " + std::to_string(column) + ")");
            std::vector<recorder::Event> events = Qwerty(row, column, "Word");
            ExpectRenders(events, ExpectedQwerty(row, column, "Word"), store);
        }
    }
}

TEST_F(LoadedStoreTest, QwertyWordIsRenderedUnchangedOrAsNullWhenEmpty) {
    const char* const words[] = {"", "aZ\xE1\xD1\xFC", "q"};
    for (const char* word : words) {
        SCOPED_TRACE(word);
        // The cursor is fixed, so only the word changes between cases.
        std::vector<recorder::Event> events = Qwerty(4, 5, word);
        ExpectRenders(events, ExpectedQwerty(4, 5, word), store);
        // An empty word leaves the written-word slot null; any other word fills it.
        EXPECT_EQ(word[0] != '\0', store.GetWrittenWord() != nullptr);
    }
}

// ---- Both renderers ----

TEST_F(LoadedStoreTest, PositionsOutsideTheGridRenderNothingAndKeepEverySlot) {
    struct Case {
        bool mobile;
        int row, column;
    };
    // The multi-tap grid is 4 by 4 and the QWERTY grid 4 by 11. Each case lies just past an edge,
    // at zero, or negative.
    const Case cases[] = {
        {true, 0, 1},   {true, 5, 1},   {true, 1, 0},   {true, 1, 5},
        {true, -1, 2},  {true, 2, -1},  {true, 0, 0},   {true, 5, 5},
        {false, 0, 1},  {false, 5, 1},  {false, 1, 0},  {false, 1, 12},
        {false, 1, -1}, {false, 4, 12}, {false, 0, 12}, {false, -1, 11},
    };
    // Drawing one screen of each kind fills all 49 slots, as the next lines assert.
    Mobile(2, 2, "mn", "hello");
    Qwerty(3, 3, "hello");
    const std::vector<SDL_Surface*> before = SnapshotSlots(store);
    for (SDL_Surface* slot : before) {
        ASSERT_NE(nullptr, slot) << "every slot holds a label before the calls";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mobile ? "multi-tap" : "QWERTY") + " (" + std::to_string(c.row) +
                     ", " + std::to_string(c.column) + ")");
        std::vector<recorder::Event> events =
            c.mobile ? Mobile(c.row, c.column, "mn", "hello") : Qwerty(c.row, c.column, "hello");
        // No event at all: nothing is rendered, blitted or freed.
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(before, SnapshotSlots(store));
    }
}

TEST_F(LoadedStoreTest, EachRendererRendersItsOwnSlotsAndLeavesTheOthers) {
    // The slots of each screen, by name; the five shared ones are in both.
    const std::set<std::string> shared = {"keySpace", "keyChange", "keyDelete", "keyOK",
                                          "writtenWordLabel"};
    // Slots outside the rendered set must keep their pointer. Rendered slots that held a label
    // must get a new one. That check works because Run keeps old labels allocated until TearDown,
    // so a new render cannot reuse their address.
    auto expectUnchangedOutside = [&](const std::vector<SDL_Surface*>& before,
                                      const std::vector<Label>& rendered) {
        std::set<std::string> renderedSlots;
        for (const Label& l : rendered) {
            renderedSlots.insert(SlotName(l.slot));
        }
        std::vector<SDL_Surface*> after = SnapshotSlots(store);
        for (size_t i = 0; i < after.size(); ++i) {
            if (renderedSlots.count(kAllSlots[i].name) == 0) {
                EXPECT_EQ(before[i], after[i]) << kAllSlots[i].name << " is left alone";
            } else if (before[i] != nullptr) {
                EXPECT_NE(before[i], after[i]) << kAllSlots[i].name << " is rendered anew";
            }
        }
    };

    // The QWERTY screen is drawn first so that the shared slots hold labels before the multi-tap
    // call, and the "rendered anew" check applies to them.
    Qwerty(1, 1, "abc");
    std::vector<SDL_Surface*> before = SnapshotSlots(store);
    std::vector<Label> mobile = ExpectedMobile(4, 1, "a", "abc");
    ExpectRenders(Mobile(4, 1, "a", "abc"), mobile, store);  // "Space" black
    expectUnchangedOutside(before, mobile);

    before = SnapshotSlots(store);
    std::vector<Label> qwerty = ExpectedQwerty(1, 1, "abc");
    ExpectRenders(Qwerty(1, 1, "abc"), qwerty, store);  // "Space" in its own colour again
    expectUnchangedOutside(before, qwerty);

    before = SnapshotSlots(store);
    ExpectRenders(Mobile(4, 1, "a", "abc"), mobile, store);
    expectUnchangedOutside(before, mobile);

    // Counts slot pairs found in both label lists. Each must be one of the five shared names, and
    // there must be five of them.
    size_t sharedCount = 0;
    for (const Label& l : qwerty) {
        for (const Label& m : mobile) {
            if (l.slot == m.slot) {
                EXPECT_EQ(1u, shared.count(SlotName(l.slot))) << SlotName(l.slot);
                ++sharedCount;
            }
        }
    }
    EXPECT_EQ(shared.size(), sharedCount);
}

TEST_F(LoadedStoreTest, RenderersFetchTheFontsFromTheCurrentHolderForEveryDraw) {
    CKeyboardSurface* original = keyboardsurface;
    CKeyboardSurface other;
    other.LoadFont();
    // From here ExpectRenders reads the fonts of other, so the renders must use other's fonts.
    keyboardsurface = &other;
    ExpectRenders(Mobile(1, 1, "a", "w"), ExpectedMobile(1, 1, "a", "w"), store);
    ExpectRenders(Qwerty(2, 2, "w"), ExpectedQwerty(2, 2, "w"), store);
    // The original holder is put back before other is closed and goes out of scope, so TearDown
    // and later tests use it.
    keyboardsurface = original;
    other.CloseFont();
    // After the swap back the renders match the original fonts again, so the renderers read the
    // holder at each draw and do not keep its pointer.
    ExpectRenders(Mobile(1, 1, "a", "w"), ExpectedMobile(1, 1, "a", "w"), store);
}

TEST_F(KeyboardStoreTest, WithoutTheFontFileNothingIsRenderedAndEveryLabelIsNull) {
    {
        InEmptyFolder folder;
        // Init runs inside the empty folder, so every open fails and each font field is read back
        // as null below.
        store.Init();
    }
    for (const FontSize* font : kFonts) {
        ASSERT_EQ(nullptr, (keyboardsurface->*font->getter)()) << font->name;
    }
    struct Case {
        bool mobile;
        int row, column;
    };
    const Case cases[] = {{true, 1, 1}, {true, 3, 3}, {true, 4, 4}, {false, 1, 1}, {false, 4, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mobile ? "multi-tap" : "QWERTY") + " (" + std::to_string(c.row) +
                     ", " + std::to_string(c.column) + ")");
        std::vector<recorder::Event> events =
            c.mobile ? Mobile(c.row, c.column, "ab", "w") : Qwerty(c.row, c.column, "w");
        EXPECT_TRUE(events.empty()) << "no SDL_ttf render without a font";
        for (const SlotGetter& slot : kAllSlots) {
            // No label was ever rendered into this store, so every slot is still null after each
            // call.
            EXPECT_EQ(nullptr, (store.*slot.get)()) << slot.name;
        }
    }
}

}  // namespace
