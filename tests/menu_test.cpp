// Tests of the menu font holder and the menu object: texts, fonts, label engines, lifecycle.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_ttf.h>

#include "CMenu.h"
#include "CMenuSurface.h"
#include "menu_model.h"
#include "recorder.h"
#include "sdl_environment.h"

// ---------------------------------------------------------------------------------------
// A log of font calls and heap allocations, kept in a fixed array so that recording an
// allocation allocates nothing.
namespace trace {

// The array forms are told apart from the scalar ones, so a test can check that text copies are
// freed with delete[].
enum class Op { OpenFont, SetStyle, CloseFont, New, NewArray, Delete, DeleteArray };

// The pointer is kept as an integer, so freed blocks can be compared without being read.
struct Call {
    Op op;
    std::uintptr_t pointer;  // font or block
    long value;              // point size, style or block size
    const char* file;        // OpenFont only
};

// The log is a static array because AddAddress runs inside operator new. Growing a vector there
// would allocate from within the allocator.
constexpr size_t kCapacity = 1 << 15;
Call calls[kCapacity];
size_t count = 0;
bool recording = false;

// Calls are dropped when not recording or when the log is full. Stop reports a full log.
void AddAddress(Op op, std::uintptr_t address, long value, const char* file = nullptr) {
    if (!recording || count == kCapacity) {
        return;
    }
    calls[count++] = {op, address, value, file};
}

void Add(Op op, const void* pointer, long value, const char* file = nullptr) {
    AddAddress(op, reinterpret_cast<std::uintptr_t>(pointer), value, file);
}

// Only the count is reset; older entries are overwritten.
void Start() {
    count = 0;
    recording = true;
}

// Recording is switched off before the vector is built, so the vector's own allocation is not
// logged.
std::vector<Call> Stop() {
    recording = false;
    EXPECT_LT(count, kCapacity) << "trace log full";
    return std::vector<Call>(calls, calls + count);
}

// Keeps the calls in log order.
std::vector<Call> Only(const std::vector<Call>& log, std::initializer_list<Op> ops) {
    std::vector<Call> out;
    for (const Call& c : log) {
        for (Op op : ops) {
            if (c.op == op) {
                out.push_back(c);
            }
        }
    }
    return out;
}

std::vector<Call> FontCalls(const std::vector<Call>& log) {
    return Only(log, {Op::OpenFont, Op::SetStyle, Op::CloseFont});
}

std::uintptr_t Address(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

}  // namespace trace

extern "C" {
TTF_Font* __real_TTF_OpenFont(const char* file, int ptsize);
void __real_TTF_SetFontStyle(TTF_Font* font, int style);
void __real_TTF_CloseFont(TTF_Font* font);

// The file pointer is stored, not copied, since copying would allocate inside the log.
TTF_Font* __wrap_TTF_OpenFont(const char* file, int ptsize) {
    TTF_Font* font = __real_TTF_OpenFont(file, ptsize);
    trace::Add(trace::Op::OpenFont, font, ptsize, file);
    return font;
}

// A null font is recorded but not handed on, so the test fails instead of crashing.
void __wrap_TTF_SetFontStyle(TTF_Font* font, int style) {
    trace::Add(trace::Op::SetStyle, font, style);
    if (font != nullptr) {
        __real_TTF_SetFontStyle(font, style);
    }
}

void __wrap_TTF_CloseFont(TTF_Font* font) {
    trace::Add(trace::Op::CloseFont, font, 0);
    if (font != nullptr) {
        __real_TTF_CloseFont(font);
    }
}
}

// The replaced allocation functions; kept out of line so that the compiler does not look
// through them into the callers.
namespace {
// A zero-byte request still allocates one byte, so new of size 0 gives a non-null pointer.
__attribute__((noinline)) void* Allocate(trace::Op op, std::size_t size) noexcept {
    void* block = std::malloc(size != 0 ? size : 1);
    // By address: the block is not initialised yet.
    trace::AddAddress(op, reinterpret_cast<std::uintptr_t>(block), static_cast<long>(size));
    return block;
}

// The throwing forms turn a failed malloc into std::bad_alloc, and the nothrow forms return null.
__attribute__((noinline)) void* AllocateOrThrow(trace::Op op, std::size_t size) {
    void* block = Allocate(op, size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

// The block is logged before it is freed. A delete of null is logged with pointer 0.
__attribute__((noinline)) void Release(trace::Op op, void* block) noexcept {
    trace::Add(op, block, 0);
    std::free(block);
}
}  // namespace

// Every global new and delete form is replaced, so each heap allocation in the program passes
// through the trace while recording. The sized and nothrow deletes log the same ops as the plain
// ones.
void* operator new(std::size_t size) {
    return AllocateOrThrow(trace::Op::New, size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(trace::Op::NewArray, size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(trace::Op::New, size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(trace::Op::NewArray, size);
}
void operator delete(void* block) noexcept {
    Release(trace::Op::Delete, block);
}
void operator delete[](void* block) noexcept {
    Release(trace::Op::DeleteArray, block);
}
void operator delete(void* block, std::size_t) noexcept {
    Release(trace::Op::Delete, block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Release(trace::Op::DeleteArray, block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Release(trace::Op::Delete, block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Release(trace::Op::DeleteArray, block);
}

namespace {

// ---------------------------------------------------------------------------------------
// The menu texts, byte for byte, with their lengths.

using model::kDictionaryHints;
using model::kDictionaryItems;
using model::kHelpHints;
using model::kHelpItems;
using model::kLoadHint;
using model::kLoadItems;
using model::kMainItems;
using model::kSuggestions;

// ---------------------------------------------------------------------------------------
// Fonts and colours as seen by the tests.

// A font of the program's font file opened by the test itself, for comparing sizes.
int ReferenceHeight(int points) {
    // Goes through the wrapped TTF_OpenFont, so the tests call it only while the trace is not
    // recording.
    TTF_Font* font = TTF_OpenFont("fonts/comic.ttf", points);
    EXPECT_NE(nullptr, font) << "fonts/comic.ttf at " << points;
    if (font == nullptr) {
        return -1;
    }
    int height = TTF_FontHeight(font);
    TTF_CloseFont(font);
    return height;
}

// "14 bold", "11 normal" or a description of another font.
std::string FontKind(TTF_Font* font) {
    if (font == nullptr) {
        return "null";
    }
    // Each reference height is worked out on the first call and reused for the rest of the run.
    static const int height14 = ReferenceHeight(14);
    static const int height11 = ReferenceHeight(11);
    int height = TTF_FontHeight(font);
    // A font whose height equals the 14-point reference reads as "14". The load test asserts that
    // the two reference heights differ, so the names cannot collide.
    std::string size = height == height14   ? "14"
                       : height == height11 ? "11"
                                            : "height " + std::to_string(height);
    int style = TTF_GetFontStyle(font);
    std::string styleName = style == TTF_STYLE_BOLD     ? "bold"
                            : style == TTF_STYLE_NORMAL ? "normal"
                                                        : "style " + std::to_string(style);
    return size + " " + styleName;
}

std::string ColorText(SDL_Color c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Colours are compared as text in ColorText's format, which leaves out the fourth channel.
const std::string kBlack = "(0,0,0)";
const std::string kGrey = "(100,100,100)";

// ---------------------------------------------------------------------------------------
// The menu object and its label slots.

// One menu object for the engine tests, its fonts opened once through the global holder.
CMenu& SharedMenu() {
    // Created on first use and never deleted. Init opens fonts in whatever global holder exists
    // then; tests that swap the holder put it back.
    static CMenu* menu = [] {
        CMenu* created = new CMenu;
        created->Init();
        return created;
    }();
    return *menu;
}

using Getter = SDL_Surface* (*)(CMenu&);
// The index is the slot number minus one, and the eleventh getter is the help line.
const Getter kGetters[11] = {
    [](CMenu& m) { return m.GetLabelText1(); },    [](CMenu& m) { return m.GetLabelText2(); },
    [](CMenu& m) { return m.GetLabelText3(); },    [](CMenu& m) { return m.GetLabelText4(); },
    [](CMenu& m) { return m.GetLabelText5(); },    [](CMenu& m) { return m.GetLabelText6(); },
    [](CMenu& m) { return m.GetLabelText7(); },    [](CMenu& m) { return m.GetLabelText8(); },
    [](CMenu& m) { return m.GetLabelText9(); },    [](CMenu& m) { return m.GetLabelText10(); },
    [](CMenu& m) { return m.GetHelpLabelText(); },
};
const int kHelpSlot = 11;  // slot number of the help line in kGetters

// Numbers are 1-based, so Slot(menu, 11) is the help label.
SDL_Surface* Slot(CMenu& menu, int number) {
    return kGetters[number - 1](menu);
}

std::vector<SDL_Surface*> AllSlots(CMenu& menu) {
    std::vector<SDL_Surface*> slots;
    for (int number = 1; number <= 11; ++number) {
        slots.push_back(Slot(menu, number));
    }
    return slots;
}

// Blits each label rendered so far once and frees it, as a screen's drawing does.
void BlitAndFreeRenderedLabels() {
    // Frees every render recorded since the last recorder Start. Call it once per recording span,
    // or the same labels would be freed twice.
    for (const recorder::Event& render : recorder::EventsOf(recorder::Kind::Render)) {
        SDL_Rect at = {0, 0, 0, 0};
        SDL_UpperBlit(render.surface, nullptr, testenv::Screen(), &at);
        SDL_FreeSurface(render.surface);
    }
}

// The mark is an earlier size of the same recording, so the result holds only what came after it.
std::vector<recorder::Event> EventsSince(size_t mark) {
    const std::vector<recorder::Event>& all = recorder::Events();
    return std::vector<recorder::Event>(all.begin() + static_cast<long>(mark), all.end());
}

// ---------------------------------------------------------------------------------------
// Engine calls inside their ranges.

struct EngineCase {
    std::string name;
    std::function<void(CMenu&)> call;
    std::vector<std::string> texts;  // rendered into slots 1, 2, ... in this order
    int highlighted;                 // slot number
    std::string help;                // the help line, empty when the screen has none
};

// Lets gtest print a case by its name and not as raw bytes.
void PrintTo(const EngineCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds 26 cases: 4 main, 4 dictionary, 3 help, 10 loading-screen and 5 suggestion. Loading
// positions number slots down each column, so (3, 2) is slot 5 + 3 = 8.
std::vector<EngineCase> InRangeCases() {
    std::vector<EngineCase> cases;
    for (int item = 1; item <= 4; ++item) {
        cases.push_back({"Main" + std::to_string(item),
                         [item](CMenu& m) { m.MainMenuEngine(item); }, kMainItems, item, ""});
    }
    for (int item = 1; item <= 4; ++item) {
        cases.push_back({"Dictionary" + std::to_string(item),
                         [item](CMenu& m) { m.DictionaryMenuEngine(item); }, kDictionaryItems, item,
                         kDictionaryHints[item - 1]});
    }
    for (int item = 1; item <= 3; ++item) {
        cases.push_back({"Help" + std::to_string(item),
                         [item](CMenu& m) { m.HelpMenuEngine(item); }, kHelpItems, item,
                         kHelpHints[item - 1]});
    }
    struct LoadPosition {
        int row, column, slot;
    };
    const LoadPosition positions[] = {
        {1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {4, 1, 4}, {5, 1, 5},
        {1, 2, 6}, {2, 2, 7}, {3, 2, 8}, {4, 2, 9}, {5, 2, 10},
    };
    for (const LoadPosition& p : positions) {
        cases.push_back({"Load_row" + std::to_string(p.row) + "_column" + std::to_string(p.column),
                         [p](CMenu& m) { m.LoadEngine(p.row, p.column); }, kLoadItems, p.slot,
                         kLoadHint});
    }
    for (int item = 1; item <= 5; ++item) {
        cases.push_back({"Suggestion" + std::to_string(item),
                         [item](CMenu& m) { m.SuggestionEngine(item); }, kSuggestions, item, ""});
    }
    return cases;
}

class MenuEngine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(MenuEngine, RendersItsScreenIntoItsSlotsAndLeavesTheOthers) {
    const EngineCase& c = GetParam();
    CMenu& menu = SharedMenu();
    ASSERT_NE(nullptr, menusurface->GetFont());
    ASSERT_NE(menusurface->GetFont(), menusurface->GetHelpFont());

    recorder::Start();
    // The recording starts before this fill, so the final BlitAndFree frees these labels as well
    // as those of the call under test.
    menu.LoadEngine(1, 1);  // every slot holds a live label that the call must not touch
    const std::vector<SDL_Surface*> before = AllSlots(menu);
    // Separates the fill's events from those of the call under test.
    const size_t mark = recorder::Events().size();
    c.call(menu);
    const std::vector<recorder::Event> events = EventsSince(mark);

    // Only renders: the items in slot order, then the help line.
    const size_t helpLines = c.help.empty() ? 0 : 1;
    ASSERT_EQ(c.texts.size() + helpLines, events.size());
    // Sized 12 so the index is the slot number; index 0 is unused.
    std::vector<bool> written(12, false);
    for (size_t i = 0; i < c.texts.size(); ++i) {
        const recorder::Event& e = events[i];
        const int slot = static_cast<int>(i) + 1;
        SCOPED_TRACE("slot " + std::to_string(slot));
        ASSERT_EQ(recorder::Kind::Render, e.kind);
        EXPECT_EQ(c.texts[i], e.text);
        EXPECT_EQ(menusurface->GetFont(), e.font);
        EXPECT_EQ("14 bold", FontKind(e.font));
        EXPECT_EQ(slot == c.highlighted ? kBlack : kGrey, ColorText(e.color));
        EXPECT_NE(nullptr, e.surface);
        EXPECT_EQ(e.surface, Slot(menu, slot));
        written[slot] = true;
    }
    if (!c.help.empty()) {
        const recorder::Event& e = events.back();
        ASSERT_EQ(recorder::Kind::Render, e.kind);
        EXPECT_EQ(c.help, e.text);
        EXPECT_EQ(menusurface->GetHelpFont(), e.font);
        EXPECT_EQ("11 normal", FontKind(e.font));
        EXPECT_EQ(kBlack, ColorText(e.color));
        EXPECT_NE(nullptr, e.surface);
        EXPECT_EQ(e.surface, menu.GetHelpLabelText());
        written[kHelpSlot] = true;
    }
    // For example, Main2 writes slots 1 to 4, and slots 5 to 11 must still hold the fill's labels.
    for (int slot = 1; slot <= 11; ++slot) {
        if (!written[slot]) {
            EXPECT_EQ(before[slot - 1], Slot(menu, slot)) << "slot " << slot << " changed";
        }
    }

    // The slots keep their pointers after the draw has freed the labels.
    const std::vector<SDL_Surface*> after = AllSlots(menu);
    BlitAndFreeRenderedLabels();
    recorder::Stop();
    EXPECT_EQ(after, AllSlots(menu));
    // An empty message from the recorder means no lifetime complaint for this span.
    EXPECT_EQ("", recorder::CheckLabelLifetimes());
}

INSTANTIATE_TEST_SUITE_P(InRange, MenuEngine, ::testing::ValuesIn(InRangeCases()),
                         [](const ::testing::TestParamInfo<EngineCase>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------------------
// Engine calls outside their ranges.

struct OutOfRangeCase {
    std::string name;
    std::function<void(CMenu&)> call;
};

void PrintTo(const OutOfRangeCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<OutOfRangeCase> OutOfRangeCases() {
    std::vector<OutOfRangeCase> cases;
    // Values just outside 1..4 for the main and dictionary menus, plus the int extremes.
    for (int item : {0, 5, -1, INT_MIN, INT_MAX}) {
        cases.push_back(
            {"Main_" + std::to_string(item), [item](CMenu& m) { m.MainMenuEngine(item); }});
        cases.push_back({"Dictionary_" + std::to_string(item),
                         [item](CMenu& m) { m.DictionaryMenuEngine(item); }});
    }
    for (int item : {0, 4, -1, INT_MIN, INT_MAX}) {
        cases.push_back(
            {"Help_" + std::to_string(item), [item](CMenu& m) { m.HelpMenuEngine(item); }});
    }
    for (int item : {0, 6, -1, INT_MIN, INT_MAX}) {
        cases.push_back(
            {"Suggestion_" + std::to_string(item), [item](CMenu& m) { m.SuggestionEngine(item); }});
    }
    struct Position {
        int row, column;
    };
    // Every position lies outside rows 1..5 or columns 1..2.
    const Position positions[] = {{3, 0},  {3, 3}, {0, 1},       {6, 2},      {-1, 1},
                                  {1, -1}, {0, 0}, {6, 3},       {5, 0},      {1, 3},
                                  {6, 1},  {0, 2}, {INT_MIN, 1}, {1, INT_MAX}};
    for (const Position& p : positions) {
        cases.push_back({"Load_" + std::to_string(p.row) + "_" + std::to_string(p.column),
                         [p](CMenu& m) { m.LoadEngine(p.row, p.column); }});
    }
    return cases;
}

// gtest names may not contain '-'. A negative value becomes 'm', so "Main_-1" is named "Main_m1".
std::string SafeName(std::string name) {
    for (char& ch : name) {
        if (ch == '-') {
            ch = 'm';
        }
    }
    return name;
}

class MenuEngineOutOfRange : public ::testing::TestWithParam<OutOfRangeCase> {};

TEST_P(MenuEngineOutOfRange, RendersNothingAndChangesNoSlot) {
    CMenu& menu = SharedMenu();
    recorder::Start();
    // Every slot is filled first, so any change made by the call under test shows.
    menu.LoadEngine(2, 2);
    const std::vector<SDL_Surface*> before = AllSlots(menu);
    const size_t mark = recorder::Events().size();
    GetParam().call(menu);
    EXPECT_EQ(0u, EventsSince(mark).size());
    EXPECT_EQ(before, AllSlots(menu));
    BlitAndFreeRenderedLabels();
    recorder::Stop();
    EXPECT_EQ("", recorder::CheckLabelLifetimes());
}

INSTANTIATE_TEST_SUITE_P(Outside, MenuEngineOutOfRange, ::testing::ValuesIn(OutOfRangeCases()),
                         [](const ::testing::TestParamInfo<OutOfRangeCase>& info) {
                             return SafeName(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Labels rendered one by one.

TEST(MenuDrawLabel, RendersWithTheGivenFontAndColourOrGivesNullWithoutAFont) {
    CMenu& menu = SharedMenu();
    struct Case {
        TTF_Font* font;
        SDL_Color color;
    };
    // The item font in black, the help font in grey, an arbitrary colour, and a null font.
    const Case cases[] = {
        {menusurface->GetFont(), {0, 0, 0, 0}},
        {menusurface->GetHelpFont(), {100, 100, 100, 0}},
        {menusurface->GetFont(), {12, 34, 56, 0}},
        {nullptr, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FontKind(c.font) + " " + ColorText(c.color));
        recorder::Start();
        SDL_Surface* label = menu.DrawLabel(kDictionaryHints[1].c_str(), c.font, c.color);
        const std::vector<recorder::Event> renders = recorder::EventsOf(recorder::Kind::Render);
        if (c.font == nullptr) {
            EXPECT_EQ(nullptr, label);
            // With a null font no event of any kind is recorded.
            EXPECT_EQ(0u, recorder::Events().size());
        } else {
            ASSERT_EQ(1u, renders.size());
            EXPECT_NE(nullptr, label);
            EXPECT_EQ(label, renders[0].surface);
            EXPECT_EQ(c.font, renders[0].font);
            EXPECT_EQ(kDictionaryHints[1], renders[0].text);
            EXPECT_EQ(ColorText(c.color), ColorText(renders[0].color));
        }
        BlitAndFreeRenderedLabels();
        recorder::Stop();
        EXPECT_EQ("", recorder::CheckLabelLifetimes());
    }
}

// The rendered label really carries the colour: its darkest pixel is black for the
// highlighted item and grey for the others.
TEST(MenuDrawLabel, HighlightedLabelIsDrawnBlackAndOthersGrey) {
    CMenu& menu = SharedMenu();
    // Item 2 is highlighted, so only the second label's darkest red value should be 0 and the
    // others 100.
    menu.MainMenuEngine(2);
    SDL_Surface* labels[4] = {menu.GetLabelText1(), menu.GetLabelText2(), menu.GetLabelText3(),
                              menu.GetLabelText4()};
    const int expected[4] = {100, 0, 100, 100};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(nullptr, labels[i]);
        // A 32-bit canvas with no alpha mask, filled white, so only the label's own pixels come
        // out darker.
        SDL_Surface* canvas = SDL_CreateRGBSurface(SDL_SWSURFACE, labels[i]->w, labels[i]->h, 32,
                                                   0x00FF0000, 0x0000FF00, 0x000000FF, 0);
        ASSERT_NE(nullptr, canvas);
        testenv::Fill(canvas, 255, 255, 255);
        SDL_UpperBlit(labels[i], nullptr, canvas, nullptr);
        int darkest = 255;
        for (int y = 0; y < canvas->h; ++y) {
            for (int x = 0; x < canvas->w; ++x) {
                // Only the red channel is read, since black and the grey used here have equal
                // channels.
                darkest = std::min<int>(darkest, testenv::PixelAt(canvas, x, y).r);
            }
        }
        EXPECT_EQ(expected[i], darkest) << kMainItems[i];
        SDL_FreeSurface(canvas);
        // Freed directly; the shared menu's slots 1 to 4 keep these pointers until a later engine
        // call replaces them.
        SDL_FreeSurface(labels[i]);
    }
}

// ---------------------------------------------------------------------------------------
// The font holder.

// Changes to a new empty directory and back.
class EmptyDirectory {
  public:
    EmptyDirectory() {
        // With a null buffer getcwd allocates one of the needed size, which is freed once copied.
        char* cwd = getcwd(nullptr, 0);
        saved_ = cwd != nullptr ? cwd : "";
        std::free(cwd);
        char pattern[] = "/tmp/menu_test_XXXXXX";
        // If mkdtemp fails, path_ stays empty and entered() is false, which the caller asserts.
        if (mkdtemp(pattern) != nullptr) {
            path_ = pattern;
            entered_ = chdir(pattern) == 0;
        }
    }
    // Returns to the saved directory even when the new one was never entered. rmdir runs only when
    // a folder was created.
    ~EmptyDirectory() {
        EXPECT_EQ(0, chdir(saved_.c_str()));
        if (!path_.empty()) {
            rmdir(path_.c_str());
        }
    }
    bool entered() const { return entered_; }

  private:
    std::string saved_;
    std::string path_;
    bool entered_ = false;
};

TEST(MenuSurface, ConstructorOpensNothing) {
    trace::Start();
    // The holder is built under the trace, but FontCalls drops its allocation and keeps only font
    // calls.
    CMenuSurface* holder = new CMenuSurface;
    EXPECT_EQ(0u, trace::FontCalls(trace::Stop()).size());
    EXPECT_EQ(nullptr, holder->GetFont());
    EXPECT_EQ(nullptr, holder->GetHelpFont());
    delete holder;
}

TEST(MenuSurface, LoadFontOpensAndStylesTheItemFontThenTheHelpFont) {
    CMenuSurface holder;
    trace::Start();
    holder.LoadFont();
    const std::vector<trace::Call> calls = trace::FontCalls(trace::Stop());

    ASSERT_NE(nullptr, holder.GetFont());
    ASSERT_NE(nullptr, holder.GetHelpFont());
    EXPECT_NE(holder.GetFont(), holder.GetHelpFont());
    const std::uintptr_t item = trace::Address(holder.GetFont());
    const std::uintptr_t help = trace::Address(holder.GetHelpFont());
    struct Expected {
        trace::Op op;
        std::uintptr_t font;
        long value;
    };
    // Open then style of the item font, then the same for the help font, with pointers matching
    // the fields.
    const Expected expected[] = {
        {trace::Op::OpenFont, item, 14},
        {trace::Op::SetStyle, item, TTF_STYLE_BOLD},
        {trace::Op::OpenFont, help, 11},
        {trace::Op::SetStyle, help, TTF_STYLE_NORMAL},
    };
    ASSERT_EQ(4u, calls.size());
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(expected[i].op, calls[i].op);
        EXPECT_EQ(expected[i].font, calls[i].pointer);
        EXPECT_EQ(expected[i].value, calls[i].value);
        if (calls[i].op == trace::Op::OpenFont) {
            EXPECT_STREQ("fonts/comic.ttf", calls[i].file);
        }
    }
    // Distinct heights let FontKind tell the two fonts apart.
    ASSERT_NE(ReferenceHeight(14), ReferenceHeight(11));
    EXPECT_EQ("14 bold", FontKind(holder.GetFont()));
    EXPECT_EQ("11 normal", FontKind(holder.GetHelpFont()));
    holder.CloseFont();
}

TEST(MenuSurface, CloseFontClosesTheItemFontFirstThenTheHelpFontOnlyOnce) {
    CMenuSurface holder;
    holder.LoadFont();
    const std::uintptr_t item = trace::Address(holder.GetFont());
    const std::uintptr_t help = trace::Address(holder.GetHelpFont());
    ASSERT_NE(0u, item);
    ASSERT_NE(0u, help);

    trace::Start();
    holder.CloseFont();
    std::vector<trace::Call> calls = trace::FontCalls(trace::Stop());
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(trace::Op::CloseFont, calls[0].op);
    EXPECT_EQ(item, calls[0].pointer);
    EXPECT_EQ(trace::Op::CloseFont, calls[1].op);
    EXPECT_EQ(help, calls[1].pointer);
    EXPECT_EQ(nullptr, holder.GetFont());
    EXPECT_EQ(nullptr, holder.GetHelpFont());

    // Closed fonts are not closed again.
    trace::Start();
    holder.CloseFont();
    EXPECT_EQ(0u, trace::FontCalls(trace::Stop()).size());
}

// Without the font file: no font reaches SDL_ttf, every label is null, nothing crashes.
TEST(MenuSurface, MissingFontFileGivesNullFontsAndNullLabels) {
    CMenuSurface missing;
    std::vector<trace::Call> opened;
    {
        EmptyDirectory empty;
        ASSERT_TRUE(empty.entered());
        trace::Start();
        missing.LoadFont();
        opened = trace::FontCalls(trace::Stop());
    }
    // Both opens are attempted and return null. No style call follows.
    ASSERT_EQ(2u, opened.size());
    for (const trace::Call& call : opened) {
        EXPECT_EQ(trace::Op::OpenFont, call.op);
        EXPECT_EQ(0u, call.pointer);
    }
    EXPECT_EQ(nullptr, missing.GetFont());
    EXPECT_EQ(nullptr, missing.GetHelpFont());

    CMenu& menu = SharedMenu();
    CMenuSurface* saved = menusurface;
    // Swaps in the holder with null fonts. Every in-range engine call then goes through it.
    menusurface = &missing;
    const std::vector<EngineCase> cases = InRangeCases();
    recorder::Start();
    trace::Start();
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(menu);
        // Each engine leaves its item slots, and its help line when it has one, null.
        for (size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(nullptr, Slot(menu, static_cast<int>(i) + 1));
        }
        if (!c.help.empty()) {
            EXPECT_EQ(nullptr, menu.GetHelpLabelText());
        }
    }
    // Closing inside the trace must make no close call, since both fonts are null.
    missing.CloseFont();
    const std::vector<trace::Call> fontCalls = trace::FontCalls(trace::Stop());
    recorder::Stop();
    menusurface = saved;
    // No render reached the recorder, so null fonts were never handed on.
    EXPECT_EQ(0u, recorder::Events().size());
    EXPECT_EQ(0u, fontCalls.size());
}

// ---------------------------------------------------------------------------------------
// Construction, Init and destruction.

// The copy lengths of each batch in the order the batches are filled (text bytes + NUL).
const std::vector<std::vector<long>> kCopyBatches = {
    {18, 11, 6, 5},                            // main menu items
    {14, 14, 14, 14, 14, 14, 14, 14, 14, 14},  // loading-screen slots
    {42},                                      // loading-screen hint
    {7, 14, 14, 8},                            // dictionary menu items
    {63, 88, 86, 58},                          // dictionary menu hints
    {5, 8, 6},                                 // help menu items
    {48, 43, 44},                              // help menu hints
};

// Restores the global font holder when a test has replaced it.
class SavedMenuSurface {
  public:
    // Puts the global holder back on scope exit, even when an ASSERT ends the test early.
    SavedMenuSurface() : saved_(menusurface) {}
    ~SavedMenuSurface() { menusurface = saved_; }

  private:
    CMenuSurface* saved_;
};

TEST(MenuLifecycle, ConstructionAllocatesOneCopyPerTextBatchByBatch) {
    SavedMenuSurface restore;
    // With no holder, construction must make no font call and deletion must have nothing to close.
    menusurface = nullptr;  // construction does not use the holder
    trace::Start();
    CMenu* menu = new CMenu;
    const std::vector<trace::Call> calls = trace::Stop();

    // The copies, in order, each sized for its text and NUL.
    std::vector<long> expectedSizes;
    for (const std::vector<long>& batch : kCopyBatches) {
        expectedSizes.insert(expectedSizes.end(), batch.begin(), batch.end());
    }
    std::vector<long> sizes;
    std::vector<size_t> positions;  // index in `calls` of each copy's allocation
    // Only the array allocations are text copies. Scalar allocations, which include string
    // storage, are kept aside for the next check.
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == trace::Op::NewArray) {
            sizes.push_back(calls[i].value);
            positions.push_back(i);
        }
    }
    ASSERT_EQ(expectedSizes, sizes);
    EXPECT_EQ(0u, trace::FontCalls(calls).size());

    // Within a batch every string is assigned before the first copy is allocated: no
    // string storage is allocated between a batch's copies.
    size_t first = 0;
    for (const std::vector<long>& batch : kCopyBatches) {
        const size_t last = first + batch.size() - 1;
        // Scans the log from a batch's first copy to its last. For example, the second batch
        // covers positions[4] to positions[13], and a scalar New anywhere between them fails.
        for (size_t i = positions[first]; i <= positions[last]; ++i) {
            EXPECT_NE(trace::Op::New, calls[i].op)
                << "allocation inside the batch starting with a copy of " << batch[0] - 1
                << " bytes";
        }
        first = last + 1;
    }
    delete menu;  // with no holder: nothing to close or delete
    // Deleting the menu leaves the global holder null.
    EXPECT_EQ(nullptr, menusurface);
}

TEST(MenuLifecycle, InitOpensTheFontsOfTheGlobalHolder) {
    SavedMenuSurface restore;
    // Allocated with new because deleting the menu deletes the holder. SavedMenuSurface then
    // restores the shared one.
    CMenuSurface* holder = new CMenuSurface;
    menusurface = holder;
    CMenu* menu = new CMenu;
    EXPECT_EQ(nullptr, holder->GetFont());
    trace::Start();
    menu->Init();
    const std::vector<trace::Call> calls = trace::FontCalls(trace::Stop());
    // Two opens and two style calls.
    EXPECT_EQ(4u, calls.size());
    EXPECT_EQ("14 bold", FontKind(holder->GetFont()));
    EXPECT_EQ("11 normal", FontKind(holder->GetHelpFont()));
    delete menu;
}

TEST(MenuLifecycle, DestructorClosesFontsReleasesCopiesDeletesHolderAndLeavesLabels) {
    SavedMenuSurface restore;
    CMenuSurface* holder = new CMenuSurface;
    menusurface = holder;
    trace::Start();
    CMenu* menu = new CMenu;
    std::vector<trace::Call> built = trace::Only(trace::Stop(), {trace::Op::NewArray});
    // 29 is the total of the copy batches above: 4 + 10 + 1 + 4 + 4 + 3 + 3.
    ASSERT_EQ(29u, built.size());
    menu->Init();
    const std::uintptr_t item = trace::Address(holder->GetFont());
    const std::uintptr_t help = trace::Address(holder->GetHelpFont());
    ASSERT_NE(0u, item);
    ASSERT_NE(0u, help);

    // A drawn screen: its slots now point at freed labels.
    recorder::Start();
    // Every slot is filled and then freed, so the destructor meets slots that point at freed
    // labels and must not touch them.
    menu->LoadEngine(4, 2);
    BlitAndFreeRenderedLabels();
    const size_t mark = recorder::Events().size();

    trace::Start();
    delete menu;
    const std::vector<trace::Call> calls = trace::Stop();
    recorder::Stop();
    EXPECT_EQ(0u, EventsSince(mark).size()) << "the destructor touched a label";
    EXPECT_EQ("", recorder::CheckLabelLifetimes());
    EXPECT_EQ(nullptr, menusurface);

    // Returns the index of the matching call, or -1 for none. It also fails when the same call was
    // made more than once.
    auto indexOf = [&calls](trace::Op op, std::uintptr_t pointer) {
        long found = -1;
        int matches = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].op == op && calls[i].pointer == pointer) {
                found = static_cast<long>(i);
                ++matches;
            }
        }
        EXPECT_LE(matches, 1) << "called more than once";
        return found;
    };
    const long closeItem = indexOf(trace::Op::CloseFont, item);
    const long closeHelp = indexOf(trace::Op::CloseFont, help);
    const long deleteHolder = indexOf(trace::Op::Delete, trace::Address(holder));
    ASSERT_GE(closeItem, 0);
    // The item font is closed first, then the help font, and only then is the holder deleted.
    ASSERT_GT(closeHelp, closeItem);
    ASSERT_GT(deleteHolder, closeHelp);
    EXPECT_EQ(2u, trace::FontCalls(calls).size());
    // Each copy must be released with delete[] after the fonts are closed and before the holder is
    // deleted, and never with a scalar delete.
    for (const trace::Call& copy : built) {
        const long released = indexOf(trace::Op::DeleteArray, copy.pointer);
        EXPECT_GT(released, closeHelp) << "copy of " << copy.value << " bytes";
        EXPECT_LT(released, deleteHolder) << "copy of " << copy.value << " bytes";
        EXPECT_EQ(-1, indexOf(trace::Op::Delete, copy.pointer));
    }
}

}  // namespace
