// End-to-end runs under faults: each image missing in turn and all at once, the font
// missing, SDL's video or audio unable to start, and the exit request from each source.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "artwork.h"
#include "e2e_support.h"

namespace {

using e2e::CountMessage;
using e2e::Image;
using e2e::kProgramMessages;
using e2e::Launch;
using e2e::RunResult;
using e2e::Script;
using e2e::TempDir;

const char kNoImage[] = "No image loaded";
const char kNoFont[] = "unable to load font";
bool HasSanitizerReport(const std::string& text) {
    for (const char* mark :
         {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
        if (text.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Ended by itself with status 0, with no sanitizer report.
void ExpectCleanExit(const RunResult& result) {
    EXPECT_TRUE(result.exited) << result.Describe();
    EXPECT_EQ(result.status, 0) << result.Describe();
    EXPECT_FALSE(HasSanitizerReport(result.stderrText)) << result.stderrText;
}

// ---------------------------------------------------------------------------------------
// The fourteen screens and the picture each one draws.

enum class Screen {
    Notice,
    Main,
    Load,
    Dictionary,
    Mobile,
    Qwerty,
    Extra,
    Random,
    Online,
    History,
    Help,
    Info,
    Control,
    About,
};

struct ScreenArt {
    Screen screen;
    const char* name;
    const char* picture;  // under images/
    bool labels;          // drawn over the picture; otherwise the picture alone
};

const ScreenArt kScreens[] = {
    {Screen::Notice, "notice", "aviso.jpg", false},
    {Screen::Main, "main menu", "menu.jpg", true},
    {Screen::Load, "loading screen", "loadmenu.jpg", true},
    {Screen::Dictionary, "dictionary menu", "menudictionary.jpg", true},
    {Screen::Mobile, "multi-tap keyboard", "keyboardM.jpg", true},
    {Screen::Qwerty, "QWERTY keyboard", "keyboard.jpg", true},
    {Screen::Extra, "Extra", "missed.png", false},
    {Screen::Random, "Search Random", "missed.png", false},
    {Screen::Online, "Search Online", "missed.png", false},
    {Screen::History, "History", "missed.png", false},
    {Screen::Help, "help menu", "helpmenu.jpg", true},
    {Screen::Info, "Info", "info.jpg", false},
    {Screen::Control, "Control", "missed.png", false},
    {Screen::About, "About", "aboutPerson.jpg", false},
};

const ScreenArt& ArtOf(Screen screen) {
    for (const ScreenArt& art : kScreens) {
        if (art.screen == screen) {
            return art;
        }
    }
    return kScreens[0];
}

// ---------------------------------------------------------------------------------------
// A walk through every screen: each step is one press (and release) and the screen shown
// after it. The first step presses nothing: the notice screen.

struct Step {
    const char* buttons;
    Screen screen;
};

const Step kWalk[] = {
    {nullptr, Screen::Notice},      {"CROSS", Screen::Main},        {"CROSS", Screen::Load},
    {"RIGHT", Screen::Load},        {"CIRCLE", Screen::Main},       {"DOWN", Screen::Main},
    {"CROSS", Screen::Dictionary},  {"DOWN", Screen::Dictionary},   {"CROSS", Screen::Random},
    {"CIRCLE", Screen::Dictionary}, {"DOWN", Screen::Dictionary},   {"DOWN", Screen::Dictionary},
    {"CROSS", Screen::Online},      {"CIRCLE", Screen::Dictionary}, {"DOWN", Screen::Dictionary},
    {"DOWN", Screen::Dictionary},   {"DOWN", Screen::Dictionary},   {"CROSS", Screen::History},
    {"CIRCLE", Screen::Dictionary}, {"CROSS", Screen::Mobile},      {"DOWN", Screen::Mobile},
    {"CROSS", Screen::Mobile},      {"CIRCLE", Screen::Mobile},     {"SELECT", Screen::Qwerty},
    {"CROSS", Screen::Qwerty},      {"RTRIGGER", Screen::Qwerty},   {"START", Screen::Main},
    {"DOWN", Screen::Main},         {"DOWN", Screen::Main},         {"CROSS", Screen::Extra},
    {"CIRCLE", Screen::Main},       {"DOWN", Screen::Main},         {"DOWN", Screen::Main},
    {"DOWN", Screen::Main},         {"CROSS", Screen::Help},        {"CROSS", Screen::Info},
    {"CROSS", Screen::Control},     {"CROSS", Screen::About},       {"CROSS", Screen::Help},
    {"DOWN", Screen::Help},         {"CROSS", Screen::Control},     {"CIRCLE", Screen::Help},
    {"START", Screen::Main},
};
const size_t kWalkSteps = sizeof kWalk / sizeof kWalk[0];

std::string StepName(size_t step) {
    return "step " + std::to_string(step) + " (" + ArtOf(kWalk[step].screen).name + ")";
}

Script WalkScript() {
    Script script;
    for (size_t step = 0; step < kWalkSteps; ++step) {
        if (kWalk[step].buttons != nullptr) {
            script.Press(kWalk[step].buttons);
        }
        script.Mark(std::to_string(step));
    }
    return script;
}

struct WalkRun {
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    Script script = WalkScript();
    Launch launch;
    RunResult result;
    std::vector<Image> shots;  // one per step, loaded after the run
    std::vector<std::string> trace;

    void Load() {
        for (size_t step = 0; step < kWalkSteps; ++step) {
            shots.push_back(
                Image::Load(result.SnapshotPath(script.SnapshotOf(std::to_string(step)))));
        }
        trace = e2e::ReadLines(dir->File("trace.txt"));
    }
};

// Sets the walk up for `program`, on a copy without the files `omit` when there are any.
// The copies are made one at a time: an executable being written while another thread spawns
// a child cannot be started (the child holds the writing descriptor until it execs).
void PrepareWalk(WalkRun* run, const std::string& program, const std::vector<std::string>& omit,
                 const std::vector<std::string>& env = {}) {
    run->launch.program =
        omit.empty() ? program : e2e::CopyProgram(program, run->dir->path(), omit);
    run->launch.script = run->script.Text();
    run->launch.env = env;
    run->launch.env.push_back("PSP_HOST_TRACE=" + run->dir->File("trace.txt"));
}

// Runs prepared walks side by side, then loads what they left.
void RunWalks(const std::vector<WalkRun*>& runs) {
    std::vector<std::thread> threads;
    for (WalkRun* run : runs) {
        threads.emplace_back([run] { run->result = e2e::Run(run->launch, *run->dir); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (WalkRun* run : runs) {
        run->Load();
    }
}

void ExpectWholeWalk(const WalkRun& run) {
    ExpectCleanExit(run.result);
    // Every read saved a snapshot, the one that found the script exhausted included.
    EXPECT_EQ(run.result.lastSnapshot, run.script.SampleCount() + 1) << run.result.Describe();
}

// ---------------------------------------------------------------------------------------
// Pixel comparisons.

bool AllBlack(const Image& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            e2e::Rgb pixel = image.At(x, y);
            if (pixel.r != 0 || pixel.g != 0 || pixel.b != 0) {
                return false;
            }
        }
    }
    return !image.empty();
}

bool Same(e2e::Rgb a, e2e::Rgb b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

bool Black(e2e::Rgb pixel) {
    return pixel.r < 60 && pixel.g < 60 && pixel.b < 60;
}

// The cores of black letters drawn over `picture`: pixels that are black in `drawn` where
// the picture has a channel of 150 or more, which only ink of 93 % opacity or more turns
// to 10 or less. Ink that opaque is black over any background.
int BlackLetterCores(const Image& drawn, const Image& picture, const Image& shot,
                     int* blackInShot) {
    int cores = 0;
    *blackInShot = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            e2e::Rgb ink = drawn.At(x, y);
            e2e::Rgb under = picture.At(x, y);
            if (ink.r <= 10 && ink.g <= 10 && ink.b <= 10 &&
                std::max({under.r, under.g, under.b}) >= 150) {
                ++cores;
                *blackInShot += Black(shot.At(x, y)) ? 1 : 0;
            }
        }
    }
    return cores;
}

// Where `drawn` differs from `picture`, widened by `margin` pixels: the labels drawn over
// the picture with the faint rims of their letters.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<bool> on;
    bool At(int x, int y) const { return on[y * width + x]; }
};

Mask LabelMask(const Image& drawn, const Image& picture, int margin) {
    Mask mask;
    mask.width = drawn.width();
    mask.height = drawn.height();
    mask.on.assign(static_cast<size_t>(mask.width) * mask.height, false);
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            if (Same(drawn.At(x, y), picture.At(x, y))) {
                continue;
            }
            for (int dy = -margin; dy <= margin; ++dy) {
                for (int dx = -margin; dx <= margin; ++dx) {
                    int mx = x + dx;
                    int my = y + dy;
                    if (mx >= 0 && mx < mask.width && my >= 0 && my < mask.height) {
                        mask.on[my * mask.width + mx] = true;
                    }
                }
            }
        }
    }
    return mask;
}

// Pixels outside the mask where the two images differ.
int DifferingOutside(const Image& a, const Image& b, const Mask& mask) {
    int differing = 0;
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            differing += !mask.At(x, y) && !Same(a.At(x, y), b.At(x, y)) ? 1 : 0;
        }
    }
    return differing;
}

bool SameSize(const Image& a, const Image& b) {
    return !a.empty() && a.width() == b.width() && a.height() == b.height();
}

// ---------------------------------------------------------------------------------------
// Each image missing in turn, and all of them at once, against the run with every image.

// In load order: the splash images and the notice first, then the nine that load while the
// notice is shown.
const auto& kImages = artwork::kPaths;
const size_t kImageCount = artwork::kCount;
const size_t kSplashImages = artwork::kSplashCount;

struct MissingCase {
    std::string name;
    std::vector<std::string> omit;
    bool Missing(const std::string& picture) const {
        return std::find(omit.begin(), omit.end(), "images/" + picture) != omit.end();
    }
};

std::vector<MissingCase> MissingCases() {
    std::vector<MissingCase> cases;
    for (const char* image : kImages) {
        cases.push_back({std::string("without ") + image, {image}});
    }
    cases.push_back(
        {"without every image", std::vector<std::string>(kImages, kImages + kImageCount)});
    return cases;
}

class MissingImageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        cases_ = new std::vector<MissingCase>(MissingCases());
        baseline_ = new WalkRun;
        runs_ = new std::vector<WalkRun>(cases_->size());
        PrepareWalk(baseline_, e2e::PlainProgram(), {});
        std::vector<WalkRun*> all = {baseline_};
        for (size_t i = 0; i < cases_->size(); ++i) {
            PrepareWalk(&(*runs_)[i], e2e::PlainProgram(), (*cases_)[i].omit);
            all.push_back(&(*runs_)[i]);
        }
        RunWalks(all);
    }

    static void TearDownTestSuite() {
        delete runs_;
        delete baseline_;
        delete cases_;
    }

    static std::vector<MissingCase>* cases_;
    static WalkRun* baseline_;
    static std::vector<WalkRun>* runs_;
};

std::vector<MissingCase>* MissingImageTest::cases_ = nullptr;
WalkRun* MissingImageTest::baseline_ = nullptr;
std::vector<WalkRun>* MissingImageTest::runs_ = nullptr;

// The comparisons below are only as good as the run they compare against.
TEST_F(MissingImageTest, WithEveryImageTheWalkShowsEachScreen) {
    ExpectWholeWalk(*baseline_);
    for (const char* message : kProgramMessages) {
        EXPECT_EQ(CountMessage(baseline_->result, message), 0) << message;
    }
    for (size_t step = 0; step < kWalkSteps; ++step) {
        SCOPED_TRACE(StepName(step));
        const ScreenArt& art = ArtOf(kWalk[step].screen);
        Image picture = e2e::Picture(art.picture);
        const Image& shot = baseline_->shots[step];
        ASSERT_FALSE(shot.empty());
        if (art.labels) {
            EXPECT_GT(e2e::MatchFraction(shot, picture, 0), 0.8);
            EXPECT_FALSE(e2e::SameImage(shot, picture)) << "no labels drawn";
        } else {
            EXPECT_TRUE(e2e::SameImage(shot, picture));
        }
    }
}

TEST_F(MissingImageTest, StartUpCompletesAndTheWholeScriptRuns) {
    for (size_t i = 0; i < cases_->size(); ++i) {
        SCOPED_TRACE((*cases_)[i].name);
        const WalkRun& run = (*runs_)[i];
        ExpectWholeWalk(run);
        // DrawIntro flips and waits even without its image.
        EXPECT_EQ(e2e::CountLinesEqualTo(run.trace, "delay 1500000"), 2);
        EXPECT_GE(e2e::CountLinesEqualTo(run.trace, "exit-request"), 1);
    }
}

TEST_F(MissingImageTest, EachMissingImageIsReportedOnceWhenItLoads) {
    for (size_t i = 0; i < cases_->size(); ++i) {
        const MissingCase& c = (*cases_)[i];
        SCOPED_TRACE(c.name);
        const WalkRun& run = (*runs_)[i];
        EXPECT_EQ(CountMessage(run.result, kNoImage), static_cast<int>(c.omit.size()))
            << run.result.stderrText;
        for (const char* message : kProgramMessages) {
            if (message != std::string(kNoImage)) {
                EXPECT_EQ(CountMessage(run.result, message), 0) << message;
            }
        }

        // The splash images and the notice load before the first splash wait, the other
        // nine after the second.
        int splashMissing = 0;
        for (size_t image = 0; image < kSplashImages; ++image) {
            splashMissing += c.Missing(std::string(kImages[image]).substr(7)) ? 1 : 0;
        }
        const std::string printed = std::string("debug-print ") + kNoImage;
        auto firstDelay = std::find(run.trace.begin(), run.trace.end(), "delay 1500000");
        ASSERT_NE(firstDelay, run.trace.end());
        auto secondDelay = std::find(firstDelay + 1, run.trace.end(), "delay 1500000");
        ASSERT_NE(secondDelay, run.trace.end());
        EXPECT_EQ(std::count(run.trace.begin(), firstDelay, printed), splashMissing);
        EXPECT_EQ(std::count(firstDelay, secondDelay, printed), 0);
        EXPECT_EQ(std::count(secondDelay, run.trace.end(), printed),
                  static_cast<int>(c.omit.size()) - splashMissing);
    }
}

// The notice with its picture missing shows the last splash image that loaded, or the black
// of the new video surface.
Image NoticeWithoutItsPicture(const MissingCase& c) {
    for (const char* splash : {"logo.jpg", "tormavelisk.jpg"}) {
        if (!c.Missing(splash)) {
            return e2e::Picture(splash);
        }
    }
    return Image();
}

// A screen whose picture loaded looks as in the run with every image; a picture screen
// without its picture is the screen as it was; a label screen without its background has its
// labels drawn over what the screen held, and nothing else changed.
TEST_F(MissingImageTest, ScreensWithoutTheirImageKeepWhatTheScreenHeld) {
    for (size_t i = 0; i < cases_->size(); ++i) {
        const MissingCase& c = (*cases_)[i];
        const WalkRun& run = (*runs_)[i];
        for (size_t step = 0; step < kWalkSteps; ++step) {
            SCOPED_TRACE(c.name + ", " + StepName(step));
            const ScreenArt& art = ArtOf(kWalk[step].screen);
            const Image& shot = run.shots[step];
            const Image& full = baseline_->shots[step];
            ASSERT_TRUE(SameSize(shot, full));
            if (!c.Missing(art.picture)) {
                EXPECT_TRUE(e2e::SameImage(shot, full));
                continue;
            }
            if (step == 0) {
                Image expected = NoticeWithoutItsPicture(c);
                if (expected.empty()) {
                    EXPECT_TRUE(AllBlack(shot)) << "nothing drawn yet";
                } else {
                    EXPECT_TRUE(e2e::SameImage(shot, expected)) << "the last splash image";
                }
                continue;
            }
            const Image& before = run.shots[step - 1];
            if (!art.labels) {
                EXPECT_TRUE(e2e::SameImage(shot, before)) << "nothing drawn over the screen";
                continue;
            }
            Image picture = e2e::Picture(art.picture);
            EXPECT_EQ(DifferingOutside(shot, before, LabelMask(full, picture, 2)), 0)
                << "only the labels are drawn";
            int black = 0;
            int cores = BlackLetterCores(full, picture, shot, &black);
            ASSERT_GE(cores, 5) << "the full run drew black labels here";
            EXPECT_EQ(black, cores) << "the black labels are drawn";
        }
    }
}

// A press that changes the screen in the run with every image changes it here too, unless
// it leads to a picture screen whose picture is missing.
TEST_F(MissingImageTest, TheLoopAnswersThePresses) {
    for (size_t i = 0; i < cases_->size(); ++i) {
        const MissingCase& c = (*cases_)[i];
        const WalkRun& run = (*runs_)[i];
        for (size_t step = 1; step < kWalkSteps; ++step) {
            SCOPED_TRACE(c.name + ", " + StepName(step));
            const ScreenArt& art = ArtOf(kWalk[step].screen);
            ASSERT_FALSE(run.shots[step].empty());
            if (e2e::SameImage(baseline_->shots[step], baseline_->shots[step - 1])) {
                EXPECT_TRUE(e2e::SameImage(run.shots[step], run.shots[step - 1]));
            } else if (art.labels || !c.Missing(art.picture)) {
                EXPECT_FALSE(e2e::SameImage(run.shots[step], run.shots[step - 1]));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// The font missing: one message at start-up, no text anywhere, and every screen is still
// reached; in both builds, since both open the font in their menus and keyboards.

TEST(MissingFontTest, OneMessageAtStartUpAndEveryScreenDrawnWithoutText) {
    WalkRun plain;
    WalkRun music;
    PrepareWalk(&plain, e2e::PlainProgram(), {"fonts/comic.ttf"});
    PrepareWalk(&music, e2e::MusicProgram(), {"fonts/comic.ttf"});
    RunWalks({&plain, &music});
    for (const WalkRun* run : {&plain, &music}) {
        SCOPED_TRACE(run == &plain ? "plain build" : "music build");
        ExpectWholeWalk(*run);
        EXPECT_EQ(CountMessage(run->result, kNoFont), 1) << run->result.stderrText;
        for (const char* message : kProgramMessages) {
            if (message != std::string(kNoFont)) {
                EXPECT_EQ(CountMessage(run->result, message), 0) << message;
            }
        }
        // Told at start-up, before the first splash image is shown.
        const std::string printed = std::string("debug-print ") + kNoFont;
        auto told = std::find(run->trace.begin(), run->trace.end(), printed);
        auto firstDelay = std::find(run->trace.begin(), run->trace.end(), "delay 1500000");
        EXPECT_LT(told - run->trace.begin(), firstDelay - run->trace.begin());
        EXPECT_EQ(std::count(run->trace.begin(), run->trace.end(), printed), 1);
    }
    for (size_t step = 0; step < kWalkSteps; ++step) {
        SCOPED_TRACE(StepName(step));
        const char* picture = ArtOf(kWalk[step].screen).picture;
        // Each screen's picture is its own, so the picture tells the screen.
        EXPECT_TRUE(e2e::SameImage(plain.shots[step], e2e::Picture(picture))) << picture;
    }
}

// ---------------------------------------------------------------------------------------
// SDL's video or audio unable to start.
//
// SDL_Init(AUDIO | VIDEO) starts video first and fails when video cannot start; an unknown
// audio driver does not make SDL 1.2's SDL_Init fail (its audio start leaves the error to
// the opening of the device), so only Mix_OpenAudio fails then. Mix_OpenAudio after a failed
// SDL_Init starts audio itself and succeeds unless audio is what cannot start.
// Without an audio device the music still loads, but does not play.

struct DriverCase {
    const char* name;
    bool music;
    const char* videoDriver;
    const char* audioDriver;
    std::vector<std::string> messages;  // the whole of stderr, in order
};

const char kUnknownDriver[] = "nosuchdriver";

std::vector<DriverCase> DriverCases() {
    return {
        {"plain, no video", false, kUnknownDriver, "dummy", {"unable to initialize SDL"}},
        {"plain, no audio", false, "dummy", kUnknownDriver, {"unable to initialize audio"}},
        {"plain, neither",
         false,
         kUnknownDriver,
         kUnknownDriver,
         {"unable to initialize SDL", "unable to initialize audio"}},
        {"music, no video", true, kUnknownDriver, "dummy", {"unable to initialize SDL"}},
        {"music, no audio",
         true,
         "dummy",
         kUnknownDriver,
         {"unable to initialize audio", "unable to play audio"}},
        {"music, neither",
         true,
         kUnknownDriver,
         kUnknownDriver,
         {"unable to initialize SDL", "unable to initialize audio", "unable to play audio"}},
    };
}

bool VideoStarts(const DriverCase& c) {
    return std::string(c.videoDriver) == "dummy";
}

// Runs the walk for the cases whose video does or does not start, side by side with the
// plain build's walk with both drivers working.
struct DriverRuns {
    std::vector<DriverCase> cases;
    std::vector<WalkRun> runs;
    WalkRun baseline;
};

void RunDriverCases(bool videoStarts, DriverRuns* out) {
    for (const DriverCase& c : DriverCases()) {
        if (VideoStarts(c) == videoStarts) {
            out->cases.push_back(c);
        }
    }
    out->runs.resize(out->cases.size());
    PrepareWalk(&out->baseline, e2e::PlainProgram(), {});
    std::vector<WalkRun*> all = {&out->baseline};
    for (size_t i = 0; i < out->cases.size(); ++i) {
        const DriverCase& c = out->cases[i];
        PrepareWalk(&out->runs[i], c.music ? e2e::MusicProgram() : e2e::PlainProgram(), {},
                    {std::string("SDL_VIDEODRIVER=") + c.videoDriver,
                     std::string("SDL_AUDIODRIVER=") + c.audioDriver});
        all.push_back(&out->runs[i]);
    }
    RunWalks(all);
}

void ExpectReportedAndRunThrough(const DriverCase& c, const WalkRun& run) {
    ExpectCleanExit(run.result);
    EXPECT_EQ(run.result.stderrLines, c.messages) << run.result.stderrText;
    EXPECT_GE(e2e::CountLinesEqualTo(run.trace, "exit-request"), 1) << "the script's end";
}

// Nothing may touch the missing video surface: the run goes through the script, without
// snapshots, since no video mode is set; the snapshots asked for are lost (one message, the
// run fails).
TEST(DriverTest, WithoutVideoTheRunGoesThroughTheScriptUnseen) {
    DriverRuns driver;
    RunDriverCases(false, &driver);
    ASSERT_FALSE(driver.cases.empty());
    for (size_t i = 0; i < driver.cases.size(); ++i) {
        SCOPED_TRACE(driver.cases[i].name);
        const RunResult& result = driver.runs[i].result;
        EXPECT_TRUE(result.exited) << result.Describe();
        EXPECT_EQ(result.status, 3) << result.Describe();
        EXPECT_FALSE(HasSanitizerReport(result.stderrText)) << result.stderrText;
        const std::string lost = "psphost: cannot save snapshot " + result.SnapshotPath(2) +
                                 ": no video mode is set (no further snapshots)";
        std::vector<std::string> messages = result.stderrLines;
        const auto found = std::find(messages.begin(), messages.end(), lost);
        ASSERT_NE(found, messages.end()) << result.stderrText;
        messages.erase(found);
        EXPECT_EQ(messages, driver.cases[i].messages) << result.stderrText;
        EXPECT_GE(e2e::CountLinesEqualTo(driver.runs[i].trace, "exit-request"), 1)
            << "the script's end";
        EXPECT_EQ(result.lastSnapshot, 0) << "no video surface, no snapshot";
    }
}

// Without audio the screens are those of the plain build with audio.
TEST(DriverTest, WithoutAudioTheScreensAreAsWithAudio) {
    DriverRuns driver;
    RunDriverCases(true, &driver);
    ASSERT_FALSE(driver.cases.empty());
    ExpectWholeWalk(driver.baseline);
    for (size_t i = 0; i < driver.cases.size(); ++i) {
        SCOPED_TRACE(driver.cases[i].name);
        const WalkRun& run = driver.runs[i];
        ExpectReportedAndRunThrough(driver.cases[i], run);
        ASSERT_EQ(run.result.lastSnapshot, driver.baseline.result.lastSnapshot);
        for (size_t step = 0; step < kWalkSteps; ++step) {
            EXPECT_TRUE(e2e::SameImage(run.shots[step], driver.baseline.shots[step]))
                << StepName(step);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The exit request by signal while the music plays (the exit signals at the start and in
// the splash waits: host_entry_test.cpp; in the loop: e2e_end_test.cpp).

// Waits until `done` holds or the child ends; false when it ended or 30 s passed first.
bool WaitUntil(e2e::Child* child, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        if (!child->Running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct SignalCase {
    const char* name;
    bool music;
    int signal;
};

const SignalCase kSignalCases[] = {
    {"music, SIGINT", true, SIGINT},
    {"music, SIGTERM", true, SIGTERM},
};

void ExpectExitThroughTheCallback(e2e::Child* child, const std::string& tracePath,
                                  RunResult* result) {
    ASSERT_TRUE(child->Wait(30, result)) << "still running after the signal";
    ExpectCleanExit(*result);
    std::vector<std::string> trace = e2e::ReadLines(tracePath);
    EXPECT_GE(e2e::CountLinesEqualTo(trace, "exit-request"), 1);
    EXPECT_GE(e2e::CountLinesEqualTo(trace, "exit-game"), 1);
}

TEST(SignalExitTest, SignalWhileTheMusicPlaysEndsTheProgram) {
    for (const SignalCase& c : kSignalCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string tracePath = dir.File("trace.txt");
        std::string audioPath = dir.File("audio.raw");
        Script script;
        // A minute of samples at 60 a second: far longer than the test waits.
        script.Sample("NONE", 10).Press("CROSS").Sample("NONE", 3600);
        Launch launch;
        launch.program = e2e::MusicProgram();
        launch.script = script.Text();
        launch.snapshots = false;
        launch.env = {"PSP_HOST_REALTIME=1", "PSP_HOST_TRACE=" + tracePath, "SDL_AUDIODRIVER=disk",
                      "SDL_DISKAUDIOFILE=" + audioPath, "SDL_DISKAUDIODELAY=20"};
        e2e::Child child;
        ASSERT_TRUE(child.Start(launch, dir));
        ASSERT_TRUE(WaitUntil(&child, [&] {
            std::vector<int16_t> samples = e2e::ReadSamples(audioPath);
            return std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
        })) << "the music never played";

        kill(child.pid(), c.signal);
        RunResult result;
        ExpectExitThroughTheCallback(&child, tracePath, &result);
        EXPECT_EQ(CountMessage(result, "unable to load audio"), 0) << result.stderrText;
        EXPECT_EQ(CountMessage(result, "unable to play audio"), 0) << result.stderrText;
    }
}

}  // namespace
