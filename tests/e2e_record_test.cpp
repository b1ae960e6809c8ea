// The real built programs, unchanged, run with the call recorder preloaded
// (tests/support/call_recorder_preload.cpp): their platform calls (the host layer's trace)
// and their calls of SDL, SDL_image, SDL_ttf and SDL_mixer form one ordered record, which is
// held against the program's fixed start-up sequence (both builds) and against the main
// loop's rule that only a change of the button mask starts a pass.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include "artwork.h"
#include "e2e_support.h"
#include "frame_hash.h"

namespace {

using e2e::Image;
using e2e::Launch;
using e2e::RunResult;
using e2e::TempDir;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string HashText(const Image& image) {
    if (image.empty()) {
        return "(no picture)";
    }
    uint64_t hash = framehash::Hash(image.width(), image.height(), [&](int x, int y, uint8_t* rgb) {
        e2e::Rgb pixel = image.At(x, y);
        rgb[0] = pixel.r;
        rgb[1] = pixel.g;
        rgb[2] = pixel.b;
    });
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// ---------------------------------------------------------------------------------------
// The record, split by thread.
//
// The exit-callback threads' lines ("callback-create", "exit-callback-register" and the
// callback's "exit-game") are written concurrently with the main thread's; every other line
// is the main thread's, in its own order.

const char kFrame[] = " frame=";

struct Record {
    std::vector<std::string> all;
    std::vector<std::string> main;       // flips without their frame hash
    std::vector<size_t> mainAt;          // index in `all` of each main line
    std::vector<std::string> callbacks;  // the exit-callback threads' lines
    std::vector<size_t> callbacksAt;
    std::vector<std::string> frames;  // the hash of each flip, in flip order
};

bool IsCallbackLine(const std::string& line) {
    return StartsWith(line, "callback-create ") || StartsWith(line, "exit-callback-register ") ||
           line == "exit-game";
}

Record ReadRecord(const std::string& path) {
    Record record;
    record.all = e2e::ReadLines(path);
    for (size_t i = 0; i < record.all.size(); ++i) {
        std::string line = record.all[i];
        if (IsCallbackLine(line)) {
            record.callbacks.push_back(line);
            record.callbacksAt.push_back(i);
            continue;
        }
        size_t frame = line.find(kFrame);
        if (StartsWith(line, "SDL_Flip(") && frame != std::string::npos) {
            record.frames.push_back(line.substr(frame + sizeof kFrame - 1));
            line.erase(frame);
        }
        record.main.push_back(line);
        record.mainAt.push_back(i);
    }
    return record;
}

// The first difference of two sequences with the lines around it; empty when they agree.
std::string Difference(const std::vector<std::string>& expected,
                       const std::vector<std::string>& actual) {
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        ++at;
    }
    if (at == expected.size() && at == actual.size()) {
        return "";
    }
    std::string text = "first difference at line " + std::to_string(at + 1) + "\n";
    const size_t from = at >= 3 ? at - 3 : 0;
    for (size_t i = from; i < std::max(expected.size(), actual.size()) && i < at + 4; ++i) {
        text += (i == at ? ">> " : "   ");
        text += "expected: " + (i < expected.size() ? expected[i] : "(nothing)") + "\n";
        text += (i == at ? ">> " : "   ");
        text += "actual:   " + (i < actual.size() ? actual[i] : "(nothing)") + "\n";
    }
    return text;
}

void ExpectSequence(const std::vector<std::string>& expected,
                    const std::vector<std::string>& actual) {
    const std::string difference = Difference(expected, actual);
    EXPECT_TRUE(difference.empty()) << difference;
}

// The number after the last "id=" of a line, or after its last space.
std::string IdIn(const std::string& line) {
    size_t at = line.rfind("id=");
    at = at == std::string::npos ? line.rfind(' ') : at + 2;
    return at == std::string::npos ? "?" : line.substr(at + 1);
}

const char kThreadCreate[] = "thread-create update_thread priority=17 stack=4000 id=";
const char kCallbackCreate[] = "callback-create Exit Callback id=";

// ---------------------------------------------------------------------------------------
// The expected record.

// IMG_Load, SDL_DisplayFormat and SDL_FreeSurface of the loaded image (CSurface's
// LoadSurface), for the images `first` to `last` (1-based) of the load order.
void ExpectLoads(size_t first, size_t last, std::vector<std::string>* lines) {
    for (size_t n = first; n <= last; ++n) {
        const std::string image = "image" + std::to_string(n);
        const std::string display = "display" + std::to_string(n);
        lines->push_back("IMG_Load(\"" + std::string(artwork::kPaths[n - 1]) + "\") = " + image);
        lines->push_back("SDL_DisplayFormat(" + image + ") = " + display);
        lines->push_back("SDL_FreeSurface(" + image + ")");
    }
}

std::string Blit(const std::string& source) {
    return "SDL_UpperBlit(" + source + ", NULL, screen, NULL) = 0";
}

// The main thread's lines from the process start to the notice shown and the nine other
// images loaded. `entryThread` and `ownThread` are the ids the record gives the entry's and
// the program's "update_thread".
std::vector<std::string> ExpectedStartUp(bool music, const std::string& entryThread,
                                         const std::string& ownThread) {
    std::vector<std::string> lines = {
        // The process entry of the host layer: its own exit-callback thread.
        kThreadCreate + entryThread,
        "thread-start " + entryThread,
        // SetupCallbacks; the priming read that follows leaves no line.
        kThreadCreate + ownThread,
        "thread-start " + ownThread,
        // SDL, the mixer, the cursor, the video mode and the font engine.
        "SDL_Init(" + Hex(SDL_INIT_AUDIO | SDL_INIT_VIDEO) + ") = 0",
        "Mix_OpenAudio(22050, " + Hex(AUDIO_S16LSB) + ", 2, 5120) = 0",
        "SDL_ShowCursor(0) = 1",
        "SDL_SetVideoMode(480, 272, 32, " + Hex(SDL_HWSURFACE | SDL_DOUBLEBUF) + ") = screen",
        "TTF_Init() = 0",
    };
    // menu->Init, then keyboard->Init: each font styled at once.
    const int fonts[][2] = {{14, TTF_STYLE_BOLD},  {11, TTF_STYLE_NORMAL}, {11, TTF_STYLE_BOLD},
                            {9, TTF_STYLE_NORMAL}, {10, TTF_STYLE_BOLD},   {11, TTF_STYLE_NORMAL}};
    int number = 0;
    for (const auto& font : fonts) {
        const std::string name = "font" + std::to_string(++number);
        lines.push_back("TTF_OpenFont(\"fonts/comic.ttf\", " + std::to_string(font[0]) +
                        ") = " + name);
        lines.push_back("TTF_SetFontStyle(" + name + ", " + std::to_string(font[1]) + ")");
    }
    ExpectLoads(1, artwork::kSplashCount, &lines);  // the splash images and the notice
    if (music) {
        lines.push_back("Mix_LoadMUS(\"music/bgsound1.mp3\") = music1");  // music build only
    }
    // The two splash images for 1.5 s each, then the notice.
    for (const char* splash : {"display1", "display2"}) {
        lines.push_back(Blit(splash));
        lines.push_back("SDL_Flip(screen) = 0");
        lines.push_back("delay 1500000");
    }
    lines.push_back(Blit("display3"));
    lines.push_back("SDL_Flip(screen) = 0");
    ExpectLoads(artwork::kSplashCount + 1, artwork::kCount, &lines);  // step 12
    return lines;
}

// The recorder's name of the converted image loaded from `path`: "displayN" for the Nth
// image of the load order.
std::string DisplayOf(const std::string& path) {
    for (size_t i = 0; i < artwork::kCount; ++i) {
        if (path == artwork::kPaths[i]) {
            return "display" + std::to_string(i + 1);
        }
    }
    return "(no such image)";
}

struct RecordedRun {
    TempDir dir;
    RunResult result;
    Record record;
};

// Runs the plain or the music build on each script, side by side, with the call recorder.
std::vector<std::unique_ptr<RecordedRun>> RunRecorded(
    const std::vector<std::pair<bool, std::string>>& musicAndScripts) {
    std::vector<std::unique_ptr<RecordedRun>> runs;
    std::vector<std::thread> threads;
    for (const auto& [music, script] : musicAndScripts) {
        runs.push_back(std::make_unique<RecordedRun>());
        RecordedRun* run = runs.back().get();
        Launch launch;
        launch.program = music ? e2e::MusicProgram() : e2e::PlainProgram();
        launch.script = script;
        launch.recordCalls = true;
        threads.emplace_back([run, launch] {
            run->result = e2e::Run(launch, run->dir);
            run->record = ReadRecord(e2e::RecordPath(run->dir));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return runs;
}

// One run of each build: the priming read, the press, a release; the end of the script then
// asks the program to quit.
TEST(StartUpRecordTest, TheBuiltProgramsStartInTheirFixedOrder) {
    struct Case {
        const char* name;
        bool music;
        const char* leave;  // the press that leaves the notice screen
        bool playsMusic;
    };
    const Case cases[] = {
        {"plain build, CROSS", false, "CROSS", false},
        {"music build, CROSS", true, "CROSS", true},
        {"music build, START", true, "START", false},
    };
    std::vector<std::pair<bool, std::string>> jobs;
    for (const Case& c : cases) {
        jobs.push_back({c.music, std::string("NONE\n") + c.leave + "\nNONE\n"});
    }
    const std::vector<std::unique_ptr<RecordedRun>> runs = RunRecorded(jobs);

    const std::string mainMenu = HashText(e2e::Compose("menu.jpg", e2e::MainMenuLabels(1)));
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& run = cases[i];
        SCOPED_TRACE(run.name);
        ASSERT_TRUE(runs[i]->result.exited) << runs[i]->result.Describe();
        EXPECT_EQ(0, runs[i]->result.status) << runs[i]->result.Describe();
        const Record& record = runs[i]->record;
        ASSERT_GE(record.main.size(), 3u) << "no record";

        // The main thread, line by line.
        const std::string entryThread = IdIn(record.main[0]);
        const std::string ownThread = IdIn(record.main[2]);
        std::vector<std::string> expected = ExpectedStartUp(run.music, entryThread, ownThread);
        // The loop: read 2 takes the press, read 3 the release, read 4 finds the script's end.
        expected.push_back("snapshot 0002");
        if (run.playsMusic) {
            expected.push_back("Mix_PlayMusic(music1, -1) = 0");  // before the menu is drawn
        }
        expected.push_back(Blit(DisplayOf("images/menu.jpg")));  // the main menu
        expected.push_back("SDL_Flip(screen) = 0");
        expected.push_back("snapshot 0003");
        expected.push_back("snapshot 0004");
        expected.push_back("exit-request");
        ExpectSequence(expected, record.main);

        // The exit-callback threads: the entry's registration, then the program's own, which
        // is the one in force when the exit request comes.
        ASSERT_GE(record.callbacks.size(), 3u) << Difference({}, record.callbacks);
        const std::string entryCallback = IdIn(record.callbacks[0]);
        const std::string ownCallback = IdIn(record.callbacks[2]);
        EXPECT_NE(entryCallback, ownCallback);
        const std::vector<std::string> callbacks = {
            kCallbackCreate + entryCallback,
            "exit-callback-register " + entryCallback,
            kCallbackCreate + ownCallback,
            "exit-callback-register " + ownCallback,
            "exit-game",
        };
        ExpectSequence(callbacks, record.callbacks);
        // The program's callback is made by its own thread, after that thread was created;
        // the callback ends the program after the exit request.
        if (record.callbacks.size() == callbacks.size() && record.main.size() > 2) {
            EXPECT_LT(record.callbacksAt[1], record.mainAt[2]) << "the entry's registration";
            EXPECT_GT(record.callbacksAt[2], record.mainAt[2]) << "the program's callback";
            auto request = std::find(record.all.begin(), record.all.end(), "exit-request");
            EXPECT_GT(record.callbacksAt[4], static_cast<size_t>(request - record.all.begin()));
        }

        // What each flip showed: the two splash images and the notice as SDL converts them,
        // then the main menu.
        const std::vector<std::string> frames = {HashText(e2e::Picture("tormavelisk.jpg")),
                                                 HashText(e2e::Picture("logo.jpg")),
                                                 HashText(e2e::Picture("aviso.jpg")), mainMenu};
        EXPECT_EQ(frames, record.frames);
    }
}

// ---------------------------------------------------------------------------------------
// The main loop with held and repeated buttons.
//
// Each line of the script is one sample; the first is the priming read. Read N (N from 2)
// saves snapshot N, then takes sample N, so the lines of the record from "snapshot N" to
// the next snapshot are what the pass of sample N did. The host gives every sample a new
// TimeStamp, so a loop that compared more than the mask would act on every read of a held
// button.

struct HeldSample {
    const char* buttons;
    int repeat;
    // What one pass draws, as "blit PICTURE" and "flip"; the same for each of the repeats.
    std::vector<std::string> draws;
    int mainMenuRow;  // when not 0: the last flip shows the main menu with this row
};

const std::vector<std::string> kNothing = {};
const std::vector<std::string> kMainMenu = {"blit images/menu.jpg", "flip"};
const std::vector<std::string> kDictionaryMenu = {"blit images/menudictionary.jpg", "flip"};

const HeldSample kHeldScript[] = {
    {"CROSS", 1, kNothing, 0},  // the priming read, with CROSS already down
    {"CROSS", 5, kNothing, 0},  // held: the notice stays
    {"NONE", 1, kNothing, 0},   // released: nothing is drawn
    {"CROSS", 1, kMainMenu, 1},
    {"CROSS", 4, kNothing, 0},  // held on the main menu: "Load Dictionaries" does not open
    {"NONE", 1, kNothing, 0},
    {"DOWN", 1, kMainMenu, 2},
    {"DOWN", 5, kNothing, 0},  // held: one row only
    {"NONE", 2, kNothing, 0},
    {"CROSS", 1, kDictionaryMenu, 0},  // the second row, "Dictionary", opens
    {"NONE", 1, kNothing, 0},
    {"CIRCLE", 1, kMainMenu, 1},
    {"CIRCLE", 3, kNothing, 0},
    {"DOWN", 1, kMainMenu, 2},
    // CROSS added while DOWN is held: CROSS opens the dictionary menu, DOWN then moves its
    // cursor; CROSS released with DOWN still held: DOWN acts once more.
    {"DOWN+CROSS",
     1,
     {"blit images/menudictionary.jpg", "flip", "blit images/menudictionary.jpg", "flip"},
     0},
    {"DOWN+CROSS", 2, kNothing, 0},
    {"DOWN", 1, kDictionaryMenu, 0},
    {"DOWN", 3, kNothing, 0},
    {"START", 1, kMainMenu, 1},
    {"START", 2, kNothing, 0},
    {"NONE", 3, kNothing, 0},
};

std::string HeldScriptText() {
    std::string text;
    for (const HeldSample& sample : kHeldScript) {
        text += sample.buttons;
        text += sample.repeat > 1 ? "*" + std::to_string(sample.repeat) + "\n" : "\n";
    }
    return text;
}

// The main thread's lines of each sample's pass, with blits named by their picture, from
// sample 2 on (index 0: sample 2).
struct Passes {
    std::vector<std::vector<std::string>> draws;
    std::vector<std::string> lastFrame;
};

Passes PassesOf(const Record& record) {
    std::map<std::string, std::string> pictures;  // "displayN" -> its file
    std::map<std::string, std::string> loaded;    // "imageN" -> its file
    Passes passes;
    size_t flip = 0;
    for (const std::string& line : record.main) {
        if (StartsWith(line, "IMG_Load(\"")) {
            size_t end = line.find('"', 10);
            loaded[line.substr(line.rfind(' ') + 1)] = line.substr(10, end - 10);
        } else if (StartsWith(line, "SDL_DisplayFormat(")) {
            std::string image = line.substr(18, line.find(')') - 18);
            pictures[line.substr(line.rfind(' ') + 1)] = loaded[image];
        }
        const bool isFlip = StartsWith(line, "SDL_Flip(");
        const std::string frame = isFlip && flip < record.frames.size() ? record.frames[flip] : "";
        flip += isFlip ? 1 : 0;
        if (StartsWith(line, "snapshot ")) {
            passes.draws.emplace_back();
            passes.lastFrame.emplace_back();
            continue;
        }
        if (passes.draws.empty() || line == "exit-request") {
            continue;  // start-up, and the read that ends the script
        }
        if (StartsWith(line, "SDL_UpperBlit(")) {
            std::string source = line.substr(14, line.find(',') - 14);
            passes.draws.back().push_back("blit " + pictures[source]);
        } else if (isFlip) {
            passes.draws.back().push_back("flip");
            passes.lastFrame.back() = frame;
        } else {
            passes.draws.back().push_back(line);
        }
    }
    return passes;
}

TEST(HeldButtonTest, TheRealLoopActsOnlyWhenTheMaskChanges) {
    const std::vector<std::unique_ptr<RecordedRun>> runs =
        RunRecorded({{false, HeldScriptText()}, {true, HeldScriptText()}});

    std::map<int, std::string> mainMenu;
    for (int row : {1, 2}) {
        mainMenu[row] = HashText(e2e::Compose("menu.jpg", e2e::MainMenuLabels(row)));
    }
    for (size_t run = 0; run < runs.size(); ++run) {
        const bool music = run == 1;
        SCOPED_TRACE(music ? "music build" : "plain build");
        ASSERT_TRUE(runs[run]->result.exited) << runs[run]->result.Describe();
        EXPECT_EQ(0, runs[run]->result.status) << runs[run]->result.Describe();
        const Passes passes = PassesOf(runs[run]->record);
        size_t pass = 0;
        int sampleNumber = 1;
        bool musicStarted = false;
        for (const HeldSample& sample : kHeldScript) {
            for (int i = 0; i < sample.repeat; ++i, ++sampleNumber) {
                if (sampleNumber == 1) {
                    continue;  // the priming read starts no pass
                }
                SCOPED_TRACE("sample " + std::to_string(sampleNumber) + " " + sample.buttons);
                ASSERT_LT(pass, passes.draws.size()) << "the record ends early";
                std::vector<std::string> expected = i == 0 ? sample.draws : kNothing;
                if (music && !musicStarted && !expected.empty()) {
                    // The music starts when CROSS leaves the notice, before the main menu.
                    expected.insert(expected.begin(), "Mix_PlayMusic(music1, -1) = 0");
                    musicStarted = true;
                }
                ExpectSequence(expected, passes.draws[pass]);
                if (i == 0 && sample.mainMenuRow != 0) {
                    EXPECT_EQ(mainMenu[sample.mainMenuRow], passes.lastFrame[pass])
                        << "the main menu with row " << sample.mainMenuRow << " highlighted";
                }
                ++pass;
            }
        }
        // And the read that found the script's end.
        EXPECT_EQ(pass + 1, passes.draws.size());
    }
}

}  // namespace
