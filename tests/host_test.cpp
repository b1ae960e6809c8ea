// Tests of the host platform layer in this process; the ways out of the process are
// checked in death tests.
#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_files.h"

#include "pspctrl.h"
#include "pspdebug.h"
#include "pspkernel.h"
#include "psphost.h"

namespace {

using hosttest::ReadFile;
using hosttest::TempPath;
using hosttest::WriteFile;

using ::testing::ExitedWithCode;

const char* const kSettings[] = {"PSP_HOST_INPUT", "PSP_HOST_SNAPSHOTS", "PSP_HOST_REALTIME",
                                 "PSP_HOST_TRACE"};

// A path made in the test and inherited by its death tests' children through `variable`.
std::string PathSharedWithChild(const char* variable, const std::string& name) {
    // With the threadsafe death-test style the child re-runs the test binary and inherits this
    // environment, so it finds the variable already set and uses the parent's path instead of
    // making a new one; the parent can then check what the child wrote there.
    if (const char* inherited = getenv(variable)) {
        return inherited;
    }
    // In the parent, the path is made and exported before the death test so the child sees it;
    // each caller unsets the variable once the child has ended.
    std::string path = TempPath(name);
    setenv(variable, path.c_str(), 1);
    return path;
}

void WriteFileAt(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, and an empty `text`
    // still leaves an empty file; the sound cases rely on that.
    std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path) {
    struct stat info;
    // Any successful stat counts, whether the path is a file or a folder.
    return stat(path.c_str(), &info) == 0;
}

void Configure() {
    std::string error;
    // An ASSERT in a void helper returns only from the helper, so a refused Configure marks the
    // test failed while the caller goes on.
    ASSERT_TRUE(psphost::Configure(&error)) << error;
}

// Configure reads the whole script, so the file goes at once.
void UseScript(const std::string& text) {
    const std::string path = WriteFile("script", text);
    setenv("PSP_HOST_INPUT", path.c_str(), 1);
    Configure();
    // PSP_HOST_INPUT still names the removed file afterwards, so a later Configure in the same
    // test that does not reset or unset it will fail to read the script.
    remove(path.c_str());
}

void OpenVideo() {
    ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    // The 480x272 software surface is made on the dummy video driver that SetUp selects; the
    // snapshot tests expect bitmaps of this size.
    ASSERT_NE(nullptr, SDL_SetVideoMode(480, 272, 32, SDL_SWSURFACE)) << SDL_GetError();
}

SceCtrlData ReadRecord() {
    SceCtrlData pad;
    // Filling with 0xAB makes any field the read leaves untouched show as non-zero, so the checks
    // of Lx, Ly and Rsrv prove the read wrote them.
    memset(&pad, 0xAB, sizeof pad);
    // One record is asked for and one must come back; if the read fails, Buttons keeps the 0xAB
    // pattern and the caller's comparison fails too.
    EXPECT_EQ(1, sceCtrlReadBufferPositive(&pad, 1));
    return pad;
}

uint32_t ReadButtons() {
    return ReadRecord().Buttons;
}

void PushEvent(Uint8 type, SDLKey key = SDLK_UNKNOWN) {
    SDL_Event event;
    // The event is zeroed so that fields not set below, such as the key modifiers, are zero; only
    // key events get a state and a keysym, and SDL_QUIT carries just its type.
    memset(&event, 0, sizeof event);
    event.type = type;
    if (type == SDL_KEYDOWN || type == SDL_KEYUP) {
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = key;
    }
    ASSERT_EQ(0, SDL_PushEvent(&event));
}

int PendingEvents() {
    SDL_Event events[16];
    // Peeking leaves the events queued, so the result counts what is still waiting, up to 16.
    return SDL_PeepEvents(events, 16, SDL_PEEKEVENT, SDL_ALLEVENTS);
}

// Lines handed to a trace listener; the mutex guards them because the listener is called by
// whichever thread makes the platform call.
struct TraceLog {
    std::mutex mutex;
    std::vector<std::string> lines;
};

void CollectTrace(const char* line, void* context) {
    // The line is copied into the vector at once, so the log never holds on to the caller's
    // buffer.
    TraceLog* log = static_cast<TraceLog*>(context);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->lines.push_back(line);
}

void TraceToStderr(const char* line, void*) {
    // The "trace: " prefix lets death tests match the exact run of trace lines in the child's
    // standard error.
    fprintf(stderr, "trace: %s\n", line);
}

class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Threadsafe death tests re-run the binary for each child instead of forking the running
        // process, which has threads started by the layer and by SDL.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Dummy video and audio drivers let SDL open a window and sound without a display or sound
        // hardware.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ClearSettings();
    }
    void TearDown() override {
        // Drops any listener left set, so calls made in a later test never reach a callback whose
        // context, a local TraceLog, is gone.
        psphost::SetTraceListener(nullptr, nullptr);
        ClearSettings();
        SDL_Quit();
    }
    static void ClearSettings() {
        // Unsetting alone does not change the layer; the Configure below is what drops a script,
        // snapshot folder or trace file an earlier Configure set up.
        for (const char* name : kSettings) {
            unsetenv(name);
        }
        // PSP_HOST_NO_DELAY makes sceKernelDelayThread return at once, as
        // DelaySuspendsTheThreadUnlessNoDelayIsSet shows; tests that need real delays unset it and
        // configure again.
        setenv("PSP_HOST_NO_DELAY", "1", 1);
        Configure();
    }
};

// --- Controller scripts ---

struct GoodScript {
    const char* text;
    // The button mask of each sample after repeats are expanded, in script order; "NONE*3" gives
    // three zero samples.
    std::vector<uint32_t> samples;
};

TEST_F(HostTest, ParseScriptReadsSamplesRepeatsCommentsAndBlankLines) {
    // All twelve button names at once, matching the longest script below.
    const uint32_t all = PSP_CTRL_CROSS | PSP_CTRL_CIRCLE | PSP_CTRL_SQUARE | PSP_CTRL_TRIANGLE |
                         PSP_CTRL_START | PSP_CTRL_SELECT | PSP_CTRL_UP | PSP_CTRL_DOWN |
                         PSP_CTRL_LEFT | PSP_CTRL_RIGHT | PSP_CTRL_LTRIGGER | PSP_CTRL_RTRIGGER;
    const GoodScript scripts[] = {
        {"", {}},
        {"# only a comment\n\n   \n", {}},
        {"CROSS", {PSP_CTRL_CROSS}},
        {"CROSS+UP\n", {PSP_CTRL_CROSS | PSP_CTRL_UP}},
        {"NONE*3", {0, 0, 0}},
        {"  START + SELECT *2  # both\r\n",
         {PSP_CTRL_START | PSP_CTRL_SELECT, PSP_CTRL_START | PSP_CTRL_SELECT}},
        {"LTRIGGER\n#\nRTRIGGER*1\nCIRCLE*002",
         {PSP_CTRL_LTRIGGER, PSP_CTRL_RTRIGGER, PSP_CTRL_CIRCLE, PSP_CTRL_CIRCLE}},
        {"CROSS+CIRCLE+SQUARE+TRIANGLE+START+SELECT+UP+DOWN+LEFT+RIGHT+LTRIGGER+RTRIGGER", {all}},
        // CRLF line ends, with no comment to end the line before the CR.
        {"CROSS\r\n", {PSP_CTRL_CROSS}},
        {"CROSS*2\r\n", {PSP_CTRL_CROSS, PSP_CTRL_CROSS}},
        {"CROSS+UP\r\n", {PSP_CTRL_CROSS | PSP_CTRL_UP}},
        {"NONE\r\n\r\n# c\r\nDOWN\r\nUP*1\r\n", {0, PSP_CTRL_DOWN, PSP_CTRL_UP}},
        // Tabs are blanks, as spaces are.
        {"\tCROSS\t+\tUP\t*2\t# tabs\n\t\n",
         {PSP_CTRL_CROSS | PSP_CTRL_UP, PSP_CTRL_CROSS | PSP_CTRL_UP}},
    };
    for (const GoodScript& script : scripts) {
        SCOPED_TRACE(script.text);
        // The vector starts with a stale value, so the comparison proves ParseScript replaces the
        // contents instead of appending to them.
        std::vector<uint32_t> samples{12345};
        std::string error;
        ASSERT_TRUE(psphost::ParseScript(script.text, &samples, &error)) << error;
        EXPECT_EQ(script.samples, samples);
    }
}

struct BadScript {
    std::string text;
    std::string error;
    // The error only begins with `error` (and is a short line): the wording of what is wrong
    // is the layer's.
    bool prefix = false;
};

template <size_t N>
void ExpectRefused(const BadScript (&scripts)[N]) {
    for (const BadScript& script : scripts) {
        SCOPED_TRACE(script.text);
        std::vector<uint32_t> samples;
        std::string error;
        EXPECT_FALSE(psphost::ParseScript(script.text, &samples, &error));
        if (script.prefix) {
            // For huge or binary input only the start of the message is fixed; the rest must stay
            // on one line of at most 200 bytes, so a 100000-byte name is cut short.
            EXPECT_EQ(script.error, error.substr(0, script.error.size()));
            EXPECT_LE(error.size(), 200u) << error;
            EXPECT_EQ(std::string::npos, error.find('\n')) << error;
        } else {
            EXPECT_EQ(script.error, error);
        }
    }
}

TEST_F(HostTest, ParseScriptRefusesMalformedLinesNamingLineAndFault) {
    // Names are quoted with backslash escapes for quotes, backslashes, tabs and bytes outside
    // printable ASCII; a count too large for any integer still gets the range message, not a parse
    // error.
    const BadScript scripts[] = {
        {"CROS", "line 1: unknown button \"CROS\""},
        {"cross", "line 1: unknown button \"cross\""},
        {"CROSS UP", "line 1: unknown button \"CROSS UP\""},
        {"CROSS\nUP++DOWN", "line 2: empty button name"},
        {"+UP", "line 1: empty button name"},
        {"UP+", "line 1: empty button name"},
        {"NONE+UP", "line 1: NONE combined with other buttons"},
        {"UP+NONE", "line 1: NONE combined with other buttons"},
        {"NONE*0", "line 1: repeat count must be at least 1"},
        {"NONE*", "line 1: bad repeat count \"\""},
        {"NONE*x", "line 1: bad repeat count \"x\""},
        {"NONE*-1", "line 1: bad repeat count \"-1\""},
        {"NONE*2x", "line 1: bad repeat count \"2x\""},
        {"NONE*1 2", "line 1: bad repeat count \"1 2\""},
        {"NONE*2*3", "line 1: more than one '*'"},
        {"*3", "line 1: no sample before '*'"},
        {"UP*99999999999999999999999", "line 1: repeat count over 1000000"},
        {"# comment\n\nUP\nBAD # here", "line 4: unknown button \"BAD\""},
        {"CROSS\r\nCIRCLE\r\nCROS\r\n", "line 3: unknown button \"CROS\""},
        // Quoted bytes are printable, quotes short.
        {std::string("UP\nCROSS\0X\n", 11), "line 2: control byte \\x00"},
        {"\x1b[2J\x1b]0;title\x07", "line 1: control byte \\x1b"},
        {"\"X\\Y\"\t\xff", "line 1: unknown button \"\\\"X\\\\Y\\\"\\t\\xff\""},
        {"UP\n\xEF\xBB\xBF"
         "CROSS\n",
         "line 2: unknown button \"\\xef\\xbb\\xbfCROSS\""},
        {std::string(100000, 'B'), "line 1: unknown button \"" + std::string(20, 'B'), true},
        {std::string(40, '\x01'), "line 1: ", true},
        {"NONE*" + std::string(100000, '9') + "x",
         "line 1: bad repeat count \"" + std::string(20, '9'), true},
    };
    // Each script must be refused, and every message must match in full or, where `prefix` is set,
    // by its beginning.
    ExpectRefused(scripts);
}

TEST_F(HostTest, ParseScriptRefusesControlBytesOtherThanTabsAsMalformedLines) {
    const BadScript scripts[] = {
        // Spaces and tabs are the only blanks: any other control byte, a lone CR included,
        // makes the line malformed.
        {"CROSS\rUP", "line 1: ", true},
        {"NONE\nCROSS\r*3\n", "line 2: ", true},
        {"CROSS\f\n", "line 1: ", true},
        {"CROSS\v+UP\n", "line 1: ", true},
        {"NONE\n\rCROSS\n", "line 2: ", true},
        {"CROSS*2\r\r\n", "line 1: ", true},
        {"CROSS\x7f\n", "line 1: ", true},
        // A byte-order mark is no blank either.
        {"\xEF\xBB\xBF"
         "CROSS\n",
         "line 1: unknown button \"\\xef\\xbb\\xbfCROSS\""},
    };
    ExpectRefused(scripts);
}

// ASSERT: a bad script taken as good would end this process at its end.
TEST_F(HostTest, ConfigureRefusesBadSettingsAndKeepsThePreviousOnes) {
    // Five CROSS samples are configured first; every refused Configure below must leave them in
    // place, as the final read checks.
    UseScript("CROSS*5\n");
    const std::string bad = WriteFile("bad", "UP\nNONE*0\n");
    setenv("PSP_HOST_INPUT", bad.c_str(), 1);
    std::string error;
    // The message names the script's path and its second line, the one with the zero repeat count.
    ASSERT_FALSE(psphost::Configure(&error));
    EXPECT_NE(std::string::npos, error.find(bad + ", line 2: repeat count must be at least 1"))
        << error;
    setenv("PSP_HOST_INPUT", "/nonexistent/script", 1);
    ASSERT_FALSE(psphost::Configure(&error));
    EXPECT_NE(std::string::npos, error.find("cannot read controller script /nonexistent/script"))
        << error;
    unsetenv("PSP_HOST_INPUT");
    setenv("PSP_HOST_TRACE", "/nonexistent/trace", 1);
    ASSERT_FALSE(psphost::Configure(&error));
    // A trace path in a folder that does not exist is refused at Configure, not at the first trace
    // line.
    EXPECT_NE(std::string::npos, error.find("PSP_HOST_TRACE")) << error;
    unsetenv("PSP_HOST_TRACE");
    setenv("PSP_HOST_SNAPSHOTS", bad.c_str(), 1);  // a file, not a folder
    ASSERT_FALSE(psphost::Configure(&error));
    EXPECT_NE(std::string::npos, error.find("is not a folder")) << error;
    unsetenv("PSP_HOST_SNAPSHOTS");
    // This script has only a comment and blank lines; ParseScript accepts such a script with zero
    // samples, but Configure refuses it.
    const std::string empty = WriteFile("empty", "# no sample\r\n\n");
    setenv("PSP_HOST_INPUT", empty.c_str(), 1);
    ASSERT_FALSE(psphost::Configure(&error));
    EXPECT_EQ("PSP_HOST_INPUT: controller script " + empty + " has no samples", error);
    const std::string script = WriteFile("script", "UP\n");
    setenv("PSP_HOST_INPUT", script.c_str(), 1);
    // With the trace pointed at the script itself, Configure must refuse before opening the trace,
    // or opening it would truncate the script, which the next checks rule out.
    setenv("PSP_HOST_TRACE", script.c_str(), 1);
    ASSERT_FALSE(psphost::Configure(&error));
    EXPECT_EQ("PSP_HOST_TRACE: " + script + " is the controller script (PSP_HOST_INPUT)", error);
    EXPECT_EQ("UP\n", ReadFile(script)) << "the script is not truncated";
    unsetenv("PSP_HOST_TRACE");
    // No Configure follows the last refusal, so the read still takes the first sample of the
    // CROSS*5 script.
    EXPECT_EQ(static_cast<uint32_t>(PSP_CTRL_CROSS), ReadButtons()) << "the good script stays";
    remove(bad.c_str());
    remove(empty.c_str());
    remove(script.c_str());
}

// --- Reads ---

TEST_F(HostTest, ScriptedReadsTakeTheSamplesInOrderFromThePrimingReadOn) {
    // Four samples in all: CROSS+UP, two NONE and START.
    UseScript("CROSS+UP  # first\nNONE*2\nSTART\n");
    // The script supplies the first read even before SDL is initialised.
    SceCtrlData priming = ReadRecord();  // no SDL at all yet
    EXPECT_EQ(static_cast<uint32_t>(PSP_CTRL_CROSS | PSP_CTRL_UP), priming.Buttons);
    OpenVideo();
    // In script mode a held key adds nothing to the sample, yet the read still drains SDL's queue.
    PushEvent(SDL_KEYDOWN, SDLK_SPACE);
    EXPECT_EQ(0u, ReadButtons()) << "keys give no buttons in script mode";
    EXPECT_EQ(0, PendingEvents()) << "events are still consumed";
    EXPECT_EQ(0u, ReadButtons());
    SceCtrlData last = ReadRecord();
    EXPECT_EQ(static_cast<uint32_t>(PSP_CTRL_START), last.Buttons);
    // TimeStamp must not go backwards between the first and the last sample.
    EXPECT_GE(last.TimeStamp, priming.TimeStamp);
    for (const SceCtrlData& record : {priming, last}) {
        // The sticks read as centred at 128 and the reserved bytes as zero, overwriting
        // ReadRecord's fill.
        EXPECT_EQ(128, record.Lx);
        EXPECT_EQ(128, record.Ly);
        for (u8 reserved : record.Rsrv) {
            EXPECT_EQ(0, reserved);
        }
    }
}

struct KeyCase {
    SDLKey key;
    uint32_t button;
};

TEST_F(HostTest, KeysHeldReportTheirButtons) {
    // Each key is pressed, read twice while held, then released, so its mapping and its holding
    // are checked one key at a time.
    const KeyCase keys[] = {
        {SDLK_UP, PSP_CTRL_UP},       {SDLK_DOWN, PSP_CTRL_DOWN},  {SDLK_LEFT, PSP_CTRL_LEFT},
        {SDLK_RIGHT, PSP_CTRL_RIGHT}, {SDLK_x, PSP_CTRL_CROSS},    {SDLK_s, PSP_CTRL_CIRCLE},
        {SDLK_z, PSP_CTRL_SQUARE},    {SDLK_a, PSP_CTRL_TRIANGLE}, {SDLK_SPACE, PSP_CTRL_START},
        {SDLK_v, PSP_CTRL_SELECT},    {SDLK_q, PSP_CTRL_LTRIGGER}, {SDLK_w, PSP_CTRL_RTRIGGER},
    };
    OpenVideo();
    for (const KeyCase& key : keys) {
        SCOPED_TRACE(SDL_GetKeyName(key.key));
        PushEvent(SDL_KEYDOWN, key.key);
        EXPECT_EQ(key.button, ReadButtons());
        EXPECT_EQ(key.button, ReadButtons()) << "still held";
        PushEvent(SDL_KEYUP, key.key);
        EXPECT_EQ(0u, ReadButtons());
    }
    PushEvent(SDL_KEYDOWN, SDLK_b);
    // SDLK_b has no button, so its press reports nothing.
    EXPECT_EQ(0u, ReadButtons()) << "an unmapped key";
}

TEST_F(HostTest, KeyTappedBetweenTwoReadsShowsInTheNextReadOnly) {
    OpenVideo();
    // Press and release both happen before the read, yet the read still reports the tap once; the
    // following read sees nothing.
    PushEvent(SDL_KEYDOWN, SDLK_x);
    PushEvent(SDL_KEYUP, SDLK_x);
    EXPECT_EQ(static_cast<uint32_t>(PSP_CTRL_CROSS), ReadButtons());
    EXPECT_EQ(0u, ReadButtons());
    // A tap while another key is held adds to it for one sample.
    PushEvent(SDL_KEYDOWN, SDLK_UP);
    PushEvent(SDL_KEYDOWN, SDLK_s);
    PushEvent(SDL_KEYUP, SDLK_s);
    // UP stays held while CIRCLE is tapped, so CIRCLE shows in this sample only and UP in both.
    EXPECT_EQ(static_cast<uint32_t>(PSP_CTRL_UP | PSP_CTRL_CIRCLE), ReadButtons());
    EXPECT_EQ(static_cast<uint32_t>(PSP_CTRL_UP), ReadButtons());
}

TEST_F(HostTest, ReadBeforeTheVideoModeReportsNoButtonsAndLeavesEventsQueued) {
    ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    PushEvent(SDL_KEYDOWN, SDLK_x);
    // Without a video mode the read leaves SDL's queue alone: the key gives no button and its
    // event is still waiting.
    EXPECT_EQ(0u, ReadButtons());
    EXPECT_EQ(1, PendingEvents());
}

TEST_F(HostTest, InteractiveAndRealtimeScriptedReadsComeAtSixtyASecond) {
    // Reads are paced even with PSP_HOST_NO_DELAY set by the fixture, so the pacing does not go
    // through sceKernelDelayThread.
    for (bool scripted : {false, true}) {
        SCOPED_TRACE(scripted ? "realtime script" : "keyboard");
        if (scripted) {
            setenv("PSP_HOST_REALTIME", "1", 1);
            // Six samples cover the first read and the five after it; a seventh read would find
            // the script exhausted and end the process.
            UseScript("NONE*6\n");
        }
        u32 first = ReadRecord().TimeStamp;
        u32 last = first;
        for (int i = 0; i < 5; ++i) {
            // Worked number: 4 * 1000000 / 60 is 66666 in integer arithmetic, the least span in
            // microseconds of four periods; the unsigned subtraction also works across a wrap of
            // TimeStamp.
            last = ReadRecord().TimeStamp;
        }
        // Five more samples: at least four whole periods of 1/60 s after the first.
        EXPECT_GE(last - first, 4u * 1000000u / 60u);
    }
}

// One fill colour for each read after the video mode opens, in red, green, blue order.
const Uint8 kSnapshotColours[3][3] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};

TEST_F(HostTest, SnapshotsNumberEveryReadAndIncludeTheExhaustedOne) {
    const std::string dir = PathSharedWithChild("HOST_TEST_SNAPSHOTS", "snapshots");
    setenv("PSP_HOST_SNAPSHOTS", dir.c_str(), 1);
    // Three samples: reads 1 to 3 take them and read 4 finds the script exhausted, which ends the
    // child with status 0.
    UseScript("NONE*3\n");
    EXPECT_EXIT(
        {
            ReadButtons();  // read 1: no video mode, no snapshot
            OpenVideo();
            SDL_Surface* screen = SDL_GetVideoSurface();
            for (const Uint8* c : kSnapshotColours) {
                SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, c[0], c[1], c[2]));
                ReadButtons();  // reads 2 and 3 take samples; read 4 finds the script exhausted
            }
            fprintf(stderr, "the read went on\n");
            _exit(1);
        },
        ExitedWithCode(0), "");
    unsetenv("HOST_TEST_SNAPSHOTS");
    // Read 1 came before any video mode, so it has no snapshot; the child ended at read 4, so no
    // fifth file exists.
    EXPECT_FALSE(Exists(dir + "/0001.bmp"));
    EXPECT_FALSE(Exists(dir + "/0005.bmp"));
    // Read 4, the exhausted one, is saved before the process ends: 0002 holds the red fill, 0003
    // the blue and 0004 the green.
    const char* names[] = {"0002.bmp", "0003.bmp", "0004.bmp"};
    const Uint32 expected[] = {0xFF0000, 0x0000FF, 0x00FF00};
    // A 32-bit target format with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so a
    // converted pixel's low 24 bits read as 0xRRGGBB whatever format the bitmap was saved in.
    SDL_PixelFormat rgb{};
    rgb.BitsPerPixel = 32;
    rgb.BytesPerPixel = 4;
    rgb.Rmask = 0xFF0000;
    rgb.Gmask = 0x00FF00;
    rgb.Bmask = 0x0000FF;
    rgb.Rshift = 16;
    rgb.Gshift = 8;
    rgb.alpha = 255;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        SDL_Surface* loaded = SDL_LoadBMP((dir + "/" + names[i]).c_str());
        ASSERT_NE(nullptr, loaded) << SDL_GetError();
        EXPECT_EQ(480, loaded->w);
        EXPECT_EQ(272, loaded->h);
        SDL_Surface* pixels = SDL_ConvertSurface(loaded, &rgb, SDL_SWSURFACE);
        ASSERT_NE(nullptr, pixels);
        // Only the top-left pixel is compared, with the bits above the colour masked off.
        EXPECT_EQ(expected[i], static_cast<Uint32*>(pixels->pixels)[0] & 0xFFFFFF);
        SDL_FreeSurface(pixels);
        SDL_FreeSurface(loaded);
        remove((dir + "/" + names[i]).c_str());
    }
    // rmdir succeeds only once the three files above are removed.
    rmdir(dir.c_str());
}

struct NameWidth {
    const char* script;
    const char* firstName;  // the snapshot of the first read
};

TEST_F(HostTest, SnapshotNamesHaveTheDigitsOfTheScriptsLastRead) {
    // The last read is the one that finds the script exhausted: samples + 1.
    const NameWidth cases[] = {
        {"NONE\n", "0001.bmp"},
        {"NONE*9998\n", "0001.bmp"},
        {"NONE*9999\n", "00001.bmp"},
        {"NONE*99999\n", "000001.bmp"},
    };
    OpenVideo();
    for (const NameWidth& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string dir = TempPath("shots");
        setenv("PSP_HOST_SNAPSHOTS", dir.c_str(), 1);
        UseScript(c.script);
        // A single read takes the first sample and leaves the script unexhausted, so the process
        // goes on to the next case.
        ReadButtons();
        EXPECT_TRUE(Exists(dir + "/" + c.firstName)) << c.firstName;
        // The folder and its snapshot are removed before the next case picks a new path.
        std::filesystem::remove_all(dir);
    }
}

// --- The exit request ---

// A thread that makes and registers an exit callback, then sleeps serving it.
struct Registration {
    const char* label;
    // Set by the registering thread and compared in ReportExitCallback.
    std::thread::id thread;
    // Set only once registration is done, so StartCallbackThread can wait for it before raising an
    // exit request.
    std::atomic<bool> ready{false};
};

int ReportExitCallback(int, int, void* argument) {
    Registration* registration = static_cast<Registration*>(argument);
    // The death tests match this line, so it must name both the label and whether the callback
    // runs on the thread that registered it.
    fprintf(stderr, "exit callback %s on %s thread\n", registration->label,
            std::this_thread::get_id() == registration->thread ? "its registering" : "another");
    // sceKernelExitGame ends the process; the death tests expect status 0 from it.
    sceKernelExitGame();
    return 0;
}

void Register(Registration* registration) {
    // The id is stored before registering, so a callback raised right after registration already
    // finds it.
    registration->thread = std::this_thread::get_id();
    sceKernelRegisterExitCallback(
        sceKernelCreateCallback("Exit Callback", ReportExitCallback, registration));
    registration->ready = true;
}

int CallbackThread(SceSize, void* argp) {
    Register(static_cast<Registration*>(argp));
    // A sleep that serves callbacks; the exit callback can run on this thread only while it sleeps
    // here.
    sceKernelSleepThreadCB();
    return 0;
}

void StartCallbackThread(Registration* registration) {
    SceUID thread = sceKernelCreateThread("update_thread", CallbackThread, 17, 4000, 0, nullptr);
    // The registration pointer itself arrives as the entry's argp; the loop below waits until the
    // new thread has registered, so the exit source raised next always finds a callback.
    sceKernelStartThread(thread, sizeof *registration, registration);
    while (!registration->ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void OpenVideoInChild() {
    // Without assertions, as it runs only in death-test children, where the exit status and
    // standard error carry the result.
    SDL_Init(SDL_INIT_VIDEO);
    SDL_SetVideoMode(480, 272, 32, SDL_SWSURFACE);
}

void QuitEvent() {
    // The read that follows drains the queue, which is where the window's close becomes an exit
    // request.
    PushEvent(SDL_QUIT);
    ReadButtons();
}

void EscapeKey() {
    PushEvent(SDL_KEYDOWN, SDLK_ESCAPE);
    ReadButtons();
}

void SignalAndWait(int signal) {
    // The signal must end the process through the exit callback; if it does not within the
    // 20-second sleep, the caller prints its "went on" line and exits with status 1.
    kill(getpid(), signal);
    std::this_thread::sleep_for(std::chrono::seconds(20));
}

void Interrupt() {
    SignalAndWait(SIGINT);
}
void Terminate() {
    SignalAndWait(SIGTERM);
}

void ScriptEnd() {
    // One CROSS sample: the first read takes it and the second finds the script exhausted; if the
    // first read is wrong, the second is skipped and the caller's _exit(1) fails the test.
    UseScript("CROSS\n");
    if (ReadButtons() == static_cast<uint32_t>(PSP_CTRL_CROSS)) {
        ReadButtons();
    }
}

struct ExitSource {
    const char* name;
    void (*raise)();
};

TEST_F(HostTest, EachExitSourceRunsTheCallbackOnItsRegisteringThread) {
    // Each source runs in a child of its own, since each one ends its process.
    const ExitSource sources[] = {
        {"window closed", QuitEvent}, {"Escape key", EscapeKey}, {"SIGINT", Interrupt},
        {"SIGTERM", Terminate},       {"script end", ScriptEnd},
    };
    for (const ExitSource& source : sources) {
        SCOPED_TRACE(source.name);
        // WatchSignals is called first so that SIGINT and SIGTERM become exit requests; the
        // Registration is static because the callback thread keeps its pointer after the block's
        // scope.
        EXPECT_EXIT(
            {
                psphost::WatchSignals();
                OpenVideoInChild();
                static Registration registration;
                registration.label = "cb";
                StartCallbackThread(&registration);
                source.raise();
                fprintf(stderr, "the raising thread went on\n");
                _exit(1);
            },
            ExitedWithCode(0), "exit callback cb on its registering thread");
    }
}

TEST_F(HostTest, ExitRequestRaisedOnTheRegisteringThreadRunsTheCallbackThere) {
    // The exit request is raised on the same thread that registered, so the callback must run
    // there at once instead of waiting for a sleeping thread.
    EXPECT_EXIT(
        {
            static Registration registration;
            registration.label = "main";
            Register(&registration);
            ScriptEnd();
            fprintf(stderr, "the raising thread went on\n");
            _exit(1);
        },
        ExitedWithCode(0), "exit callback main on its registering thread");
}

TEST_F(HostTest, LastExitCallbackRegisteredWins) {
    // Two threads register in turn; only the second registration's callback must run.
    EXPECT_EXIT(
        {
            static Registration first;
            static Registration second;
            first.label = "first";
            second.label = "second";
            StartCallbackThread(&first);
            StartCallbackThread(&second);
            ScriptEnd();
            _exit(1);
        },
        ExitedWithCode(0), "exit callback second on its registering thread");
}

TEST_F(HostTest, ExitRequestWithoutCallbackEndsTheProcessWithStatusZero) {
    // With no callback registered, the window's close goes straight from the exit request to
    // exit-game, with status 0.
    EXPECT_EXIT(
        {
            psphost::SetTraceListener(TraceToStderr, nullptr);
            OpenVideoInChild();
            QuitEvent();
            fprintf(stderr, "the raising thread went on\n");
            _exit(1);
        },
        ExitedWithCode(0), "trace: exit-request\ntrace: exit-game\n");
}

// --- The end of the program ---

TEST_F(HostTest, ExitGameFlushesStdioAndEndsTheOpenDebugLineBeforeItsLastTraceLine) {
    // The child writes through stdio without flushing and leaves a debug line open;
    // sceKernelExitGame must flush the file and end the debug line with a newline before its trace
    // line, and "$" requires nothing after it.
    const std::string path = PathSharedWithChild("HOST_TEST_FLUSHED", "flushed");
    EXPECT_EXIT(
        {
            FILE* file = fopen(path.c_str(), "w");
            fputs("buffered text", file);
            pspDebugScreenInit();
            pspDebugScreenPrintf("No image loaded");
            psphost::SetTraceListener(TraceToStderr, nullptr);
            sceKernelExitGame();
        },
        ExitedWithCode(0), "No image loaded\ntrace: exit-game\n$");
    unsetenv("HOST_TEST_FLUSHED");
    // The parent reads the file only after the child has ended, so the text is there only if
    // exiting flushed it.
    EXPECT_EQ("buffered text", ReadFile(path));
    remove(path.c_str());
}

void ExitThroughAtexit() {
    // sceKernelExitGame runs from an atexit handler during exit(3), and the process must still end
    // with status 0 instead of 3.
    atexit(sceKernelExitGame);
    exit(3);
}

void ExitOnAnotherThread() {
    // sceKernelExitGame is called from a plain std::thread that the layer never created.
    std::thread([] { sceKernelExitGame(); }).join();
}

struct ExitGameCaller {
    const char* name;
    void (*call)();
};

TEST_F(HostTest, ExitGameEndsWithStatusZeroFromAtexitAndFromAnyThread) {
    const ExitGameCaller callers[] = {{"atexit", ExitThroughAtexit},
                                      {"another thread", ExitOnAnotherThread}};
    for (const ExitGameCaller& caller : callers) {
        SCOPED_TRACE(caller.name);
        EXPECT_EXIT(
            {
                psphost::SetTraceListener(TraceToStderr, nullptr);
                caller.call();
                _exit(1);
            },
            ExitedWithCode(0), "trace: exit-game");
    }
}

// --- Threads, callbacks and delays ---

struct StartRecord {
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    SceSize argLength = 0;
    std::thread::id thread;
    // Sixteen bytes hold the longest Linux thread name, 15 characters and its terminating NUL;
    // "worker_thread" fits.
    char name[16] = "";
};

int RecordStart(SceSize argLength, void* argp) {
    StartRecord* record = static_cast<StartRecord*>(argp);
    // Every field is written under the lock and ran is set last, so the waiting test sees them all
    // once ran is true.
    std::lock_guard<std::mutex> lock(record->mutex);
    record->argLength = argLength;
    record->thread = std::this_thread::get_id();
    pthread_getname_np(pthread_self(), record->name, sizeof record->name);
    record->ran = true;
    record->done.notify_all();
    return 0;
}

int IgnoreCallback(int, int, void*) {
    return 0;
}

TEST_F(HostTest, StartedThreadRunsItsEntryOnARealThreadWithTheArgument) {
    StartRecord record;
    SceUID thread = sceKernelCreateThread("worker_thread", RecordStart, 20, 8192, 0, nullptr);
    ASSERT_GE(thread, 0);
    // The size and pointer handed in must reach the entry unchanged, as the checks below compare.
    ASSERT_EQ(0, sceKernelStartThread(thread, sizeof record, &record));
    {
        std::unique_lock<std::mutex> lock(record.mutex);
        ASSERT_TRUE(
            record.done.wait_for(lock, std::chrono::seconds(10), [&] { return record.ran; }));
    }
    EXPECT_EQ(sizeof record, record.argLength);
    EXPECT_NE(std::this_thread::get_id(), record.thread);
    EXPECT_STREQ("worker_thread", record.name);
    // A thread already started cannot be started again.
    EXPECT_LT(sceKernelStartThread(thread, 0, nullptr), 0) << "started twice";
}

TEST_F(HostTest, KernelCallsRefuseBadArguments) {
    SceUID thread = sceKernelCreateThread("worker", RecordStart, 20, 8192, 0, nullptr);
    int callback = sceKernelCreateCallback("cb", IgnoreCallback, nullptr);
    ASSERT_GE(thread, 0);
    ASSERT_GE(callback, 0);
    // Thread and callback ids come from one space, so the calls below can refuse an id of the
    // wrong kind.
    EXPECT_NE(thread, callback);
    EXPECT_EQ(SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT,
              sceKernelCreateThread(nullptr, RecordStart, 20, 8192, 0, nullptr));
    EXPECT_EQ(SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT,
              sceKernelCreateThread("worker", nullptr, 20, 8192, 0, nullptr));
    EXPECT_EQ(SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT, sceKernelStartThread(-1, 0, nullptr));
    EXPECT_EQ(SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT, sceKernelStartThread(callback, 0, nullptr));
    EXPECT_EQ(SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT,
              sceKernelCreateCallback(nullptr, IgnoreCallback, nullptr));
    EXPECT_EQ(SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT, sceKernelCreateCallback("cb", nullptr, nullptr));
    EXPECT_EQ(SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT, sceKernelRegisterExitCallback(thread));
    EXPECT_EQ(SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT, sceKernelRegisterExitCallback(-1));
    EXPECT_EQ(SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT, sceCtrlReadBufferPositive(nullptr, 1));
    SceCtrlData pad;
    // Asking for zero records is not an error and reads nothing.
    EXPECT_EQ(0, sceCtrlReadBufferPositive(&pad, 0));
}

TEST_F(HostTest, DelaySuspendsTheThreadUnlessNoDelayIsSet) {
    unsetenv("PSP_HOST_NO_DELAY");
    Configure();
    auto start = std::chrono::steady_clock::now();
    // 30000 microseconds is 30 ms; without PSP_HOST_NO_DELAY the call must take at least that
    // long.
    EXPECT_EQ(0, sceKernelDelayThread(30000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(30000));
    setenv("PSP_HOST_NO_DELAY", "1", 1);
    Configure();
    start = std::chrono::steady_clock::now();
    // A 60-second delay must return well under 30 seconds once PSP_HOST_NO_DELAY is set again.
    EXPECT_EQ(0, sceKernelDelayThread(60000000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A delay on the main thread ends at the window's exit request (the window closed, Escape),
// not at its own end; one on another thread leaves SDL's events to the main thread.
TEST_F(HostTest, DelayOnTheMainThreadEndsAtTheWindowsExitRequest) {
    unsetenv("PSP_HOST_NO_DELAY");
    Configure();
    OpenVideo();
    PushEvent(SDL_QUIT);
    // The delay on another thread must not take the quit event from SDL's queue.
    std::thread([] { sceKernelDelayThread(30000); }).join();
    EXPECT_EQ(1, PendingEvents()) << "another thread's delay took the event";
    // Closed here so each child below opens its own video mode.
    SDL_Quit();
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "the window closed");
        EXPECT_EXIT(
            {
                psphost::SetTraceListener(TraceToStderr, nullptr);
                OpenVideo();
                if (escape) {
                    PushEvent(SDL_KEYDOWN, SDLK_ESCAPE);
                } else {
                    PushEvent(SDL_QUIT);
                }
                sceKernelDelayThread(3000000);
                fprintf(stderr, "the delay ran to its end\n");
                _exit(1);
            },
            ExitedWithCode(0), "^trace: delay 3000000\ntrace: exit-request\ntrace: exit-game\n$");
        // The window's request that comes during a long delay ends it within the delay: a
        // delay watched only at its start, or only at its end, runs its whole minute.
        EXPECT_EXIT(
            {
                psphost::SetTraceListener(TraceToStderr, nullptr);
                OpenVideo();
                std::thread([escape] {
                    // Pushed from another thread about 200 ms into the delay; the thread is
                    // detached because the process ends during the delay.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    if (escape) {
                        PushEvent(SDL_KEYDOWN, SDLK_ESCAPE);
                    } else {
                        PushEvent(SDL_QUIT);
                    }
                }).detach();
                sceKernelDelayThread(60000000);
                fprintf(stderr, "the delay ran to its end\n");
                _exit(1);
            },
            ExitedWithCode(0), "^trace: delay 60000000\ntrace: exit-request\ntrace: exit-game\n$");
    }
}

// --- Trace ---

TEST_F(HostTest, TraceHasOneLinePerPlatformCall) {
    TraceLog log;
    psphost::SetTraceListener(CollectTrace, &log);
    // The worker's RecordStart runs on its own thread; the wait at the end keeps `record` alive
    // until the worker has written to it.
    SceUID thread = sceKernelCreateThread("worker", RecordStart, 20, 8192, 0, nullptr);
    StartRecord record;
    sceKernelStartThread(thread, sizeof record, &record);
    int callback = sceKernelCreateCallback("Exit Callback", IgnoreCallback, nullptr);
    // A refused call is traced as well, with the argument as given.
    sceKernelRegisterExitCallback(-7);
    // PSP_HOST_NO_DELAY makes this return at once, yet the delay is still traced.
    sceKernelDelayThread(1500000);
    pspDebugScreenInit();
    pspDebugScreenPrintf("No %s", "image loaded");
    // The newline is escaped in the trace, so one call still gives one line.
    pspDebugScreenPrintf("two\nlines");
    pspDebugScreenInit();
    // The failed call is traced with "(null)" for its name and the error code as the id.
    sceKernelCreateThread(nullptr, RecordStart, 20, 8192, 0, nullptr);
    psphost::SetTraceListener(nullptr, nullptr);
    const std::vector<std::string> expected = {
        "thread-create worker priority=20 stack=8192 id=" + std::to_string(thread),
        "thread-start " + std::to_string(thread),
        "callback-create Exit Callback id=" + std::to_string(callback),
        "exit-callback-register -7",
        "delay 1500000",
        "debug-init",
        "debug-print No image loaded",
        "debug-print two\\nlines",
        "debug-init",
        "thread-create (null) priority=20 stack=8192 id=" +
            std::to_string(SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT),
    };
    EXPECT_EQ(expected, log.lines);
    std::unique_lock<std::mutex> lock(record.mutex);
    record.done.wait_for(lock, std::chrono::seconds(10), [&] { return record.ran; });
}

TEST_F(HostTest, TraceFileIsTruncatedAndGetsWholeLinesFromConcurrentThreads) {
    // The file starts with a stale line; Configure must truncate it, or that line would appear
    // among the written ones.
    const std::string path = WriteFile("trace", "left over\n");
    setenv("PSP_HOST_TRACE", path.c_str(), 1);
    Configure();
    const int kThreads = 4;
    const int kCalls = 250;
    std::vector<std::thread> threads;
    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kCalls; ++i) {
            // Worked numbers: thread 2 uses arguments 2000 to 2249, so every line is unique; a
            // multiset ignores the order the threads interleave in, while a torn or lost line
            // would show up as a difference.
            expected.insert("delay " + std::to_string(t * 1000 + i));
        }
        threads.emplace_back([t] {
            for (int i = 0; i < kCalls; ++i) {
                sceKernelDelayThread(static_cast<SceUInt>(t * 1000 + i));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    unsetenv("PSP_HOST_TRACE");
    // Configuring without PSP_HOST_TRACE lets the trace file go, so every line is written before
    // the file is read.
    Configure();
    std::istringstream lines(ReadFile(path));
    std::multiset<std::string> written;
    for (std::string line; std::getline(lines, line);) {
        written.insert(line);
    }
    EXPECT_EQ(expected, written);
    remove(path.c_str());
}

TEST_F(HostTest, TraceWriteErrorIsReportedOnceAndTheCallsGoOn) {
    pspDebugScreenInit();  // ends whatever an earlier test left open
    // Writes to /dev/full fail with ENOSPC, so every trace line written there fails.
    setenv("PSP_HOST_TRACE", "/dev/full", 1);
    Configure();
    TraceLog log;
    psphost::SetTraceListener(CollectTrace, &log);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(0, sceKernelDelayThread(1));
    EXPECT_EQ(0, sceKernelDelayThread(2));
    EXPECT_EQ(0, sceKernelDelayThread(3));
    // Three failed writes give a single message.
    EXPECT_EQ(
        "psphost: PSP_HOST_TRACE: cannot write /dev/full: No space left on device "
        "(trace lines are lost)\n",
        ::testing::internal::GetCapturedStderr());
    psphost::SetTraceListener(nullptr, nullptr);
    // The listener is still called for every line while the file loses them.
    EXPECT_EQ((std::vector<std::string>{"delay 1", "delay 2", "delay 3"}), log.lines)
        << "the listener still gets every line";
    // A new Configure reports a new trace file's first error again.
    Configure();
    ::testing::internal::CaptureStderr();
    sceKernelDelayThread(4);
    EXPECT_EQ(
        "psphost: PSP_HOST_TRACE: cannot write /dev/full: No space left on device "
        "(trace lines are lost)\n",
        ::testing::internal::GetCapturedStderr());
}

// A trace on /dev/stdout shares its descriptor's file status: a non-blocking pipe that is
// full waits for its reader, as a blocking one would, and loses no line.
TEST_F(HostTest, TraceOnAFullNonBlockingStandardOutputWaitsForItsReader) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    // The pipe shrinks to 4096 bytes; worked number: the 2000 lines "delay 0\n" to "delay 1999\n"
    // take 80 + 810 + 9000 + 11000 = 20890 bytes, so the writer fills the pipe long before the
    // reader starts.
    fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    ASSERT_EQ(0, fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK));
    // Pending stdout output is flushed before fd 1 is swapped, so none of it lands in the pipe.
    fflush(stdout);
    const int savedOut = dup(STDOUT_FILENO);
    ASSERT_EQ(STDOUT_FILENO, dup2(pipeFds[1], STDOUT_FILENO));
    close(pipeFds[1]);
    setenv("PSP_HOST_TRACE", "/dev/stdout", 1);
    Configure();
    // Standard output goes back to where it was, so the test's own output never enters the pipe.
    dup2(savedOut, STDOUT_FILENO);  // the trace keeps its own duplicate of the pipe
    close(savedOut);
    std::string received;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pipe fills first
        char buffer[512];
        // read returns 0 only once every write end is closed, which happens when the Configure
        // below lets the trace's descriptor go.
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    const int kCalls = 2000;
    std::string expected;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < kCalls; ++i) {
        sceKernelDelayThread(static_cast<SceUInt>(i));
        expected += "delay " + std::to_string(i) + "\n";
    }
    unsetenv("PSP_HOST_TRACE");
    Configure();  // lets the trace's descriptor go
    const std::string messages = ::testing::internal::GetCapturedStderr();
    reader.join();
    close(pipeFds[0]);
    // No write error may be reported while the pipe is full.
    EXPECT_EQ("", messages);
    EXPECT_EQ(expected, received);
}

// Nothing is read lazily: without Configure the layer runs with its default settings, and
// no platform call reads the environment (here, the trace it names is never made).
TEST(HostSettingsTest, WithoutConfigureNoCallReadsTheSettings) {
    // A plain TEST without the fixture, so neither the parent nor the child runs Configure.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string trace = PathSharedWithChild("HOST_TEST_UNREAD_TRACE", "unread_trace");
    setenv("PSP_HOST_TRACE", trace.c_str(), 1);
    // The child inherits PSP_HOST_TRACE; if the delay or the read looked at it, the trace file
    // would exist afterwards.
    EXPECT_EXIT(
        {
            // The child runs only this test: no Configure in it.
            sceKernelDelayThread(5);
            SceCtrlData pad;
            sceCtrlReadBufferPositive(&pad, 1);
            _exit(0);
        },
        ExitedWithCode(0), "");
    unsetenv("PSP_HOST_TRACE");
    unsetenv("HOST_TEST_UNREAD_TRACE");
    // The message shows what was written if the file exists after all.
    EXPECT_FALSE(Exists(trace)) << "a platform call read PSP_HOST_TRACE: " << ReadFile(trace);
    remove(trace.c_str());
}

// --- Debug text screen ---

TEST_F(HostTest, DebugScreenPutsEachScreenOnALineOfItsOwn) {
    // Everything captured starts from a closed debug line.
    pspDebugScreenInit();  // ends whatever an earlier test left open
    ::testing::internal::CaptureStderr();
    // Nothing is open at this point, so this init adds nothing to the output.
    pspDebugScreenInit();
    pspDebugScreenPrintf("No image loaded");
    pspDebugScreenInit();
    pspDebugScreenPrintf("No image loaded");
    pspDebugScreenInit();
    pspDebugScreenPrintf("%s %d", "code", 7);
    // Text that ends in its own newline is not ended again by the next init, so "code 7 more" gets
    // a single newline.
    pspDebugScreenPrintf(" more\n");
    pspDebugScreenInit();
    pspDebugScreenPrintf("last");
    // The last init ends the open "last" line.
    pspDebugScreenInit();
    EXPECT_EQ("No image loaded\nNo image loaded\ncode 7 more\nlast\n",
              ::testing::internal::GetCapturedStderr());
}

// The layer's own messages, each raised by its real cause.
struct HostMessageCase {
    const char* name;
    void (*prepare)();  // before the debug line is opened
    void (*raise)();
    const char* message;  // the message's beginning, after "psphost: "
};

void TraceToAFullDisk() {
    // Only the setting is made here; WriteATraceLine's Configure opens the trace after the debug
    // line is open.
    setenv("PSP_HOST_TRACE", "/dev/full", 1);
}

void WriteATraceLine() {
    Configure();  // opens the trace: nothing is written yet
    sceKernelDelayThread(1);
}

void SnapshotsIntoARemovedFolder() {
    const std::string dir = TempPath("removed_shots");
    setenv("PSP_HOST_SNAPSHOTS", dir.c_str(), 1);
    UseScript("NONE*3\n");
    // The folder named in PSP_HOST_SNAPSHOTS is taken away after Configure, so the snapshot of the
    // next read cannot be saved.
    rmdir(dir.c_str());
    OpenVideo();
}

void ReadTheController() {
    ReadButtons();
}

void NoSoundDeviceAndNoDriverChosen() {
    // Clears every variable that can name a sound server and points the search at paths under a
    // folder that holds nothing, so no device is found and the message is printed.
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("PULSE_SERVER");
    unsetenv("XDG_RUNTIME_DIR");
    const std::string none = TempPath("no_sound");
    psphost::ChooseAudioDriver(none + "/dev", none + "/run/user");
    // The dummy driver is set again so SDL stays off real sound hardware in the tests that follow.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST_F(HostTest, HostMessagesStartOnALineOfTheirOwnAfterAnOpenDebugLine) {
    const HostMessageCase cases[] = {
        {"a trace line that cannot be written", TraceToAFullDisk, WriteATraceLine,
         "PSP_HOST_TRACE: cannot write /dev/full"},
        {"a snapshot that cannot be saved", SnapshotsIntoARemovedFolder, ReadTheController,
         "cannot save snapshot"},
        {"no sound device", [] {}, NoSoundDeviceAndNoDriverChosen, "no sound device found"},
    };
    for (const HostMessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from freshly cleared settings, so an earlier case's trace or script
        // does not carry over.
        ClearSettings();
        c.prepare();
        pspDebugScreenInit();  // ends whatever an earlier case left open
        ::testing::internal::CaptureStderr();
        pspDebugScreenPrintf("No image loaded");
        c.raise();
        pspDebugScreenInit();  // the message ended the line: nothing more to end
        const std::string err = ::testing::internal::GetCapturedStderr();
        // The message must start on the line after the open debug line, which the layer itself
        // ended with a newline.
        const std::string start = std::string("No image loaded\npsphost: ") + c.message;
        EXPECT_EQ(start, err.substr(0, start.size())) << err;
        // Exactly two newlines: the one ending the debug line and the one ending the message; the
        // init at the end of the case adds none.
        EXPECT_EQ(2, std::count(err.begin(), err.end(), '\n')) << err;
        EXPECT_EQ('\n', err.back()) << err;
        unsetenv("PSP_HOST_TRACE");
        SDL_Quit();
    }
}

// --- The sound device ---

// A listening Unix socket at `path`; false when it cannot be made.
bool MakeSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) {
        return false;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The socket file stays in the folder after close, and the file is what HasSoundDevice looks
    // for; no one has to accept on it.
    const bool made =
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
    close(fd);
    return made;
}

struct SoundCase {
    const char* name;
    std::vector<std::string> files;    // made under the fake /dev
    std::vector<std::string> sockets;  // made under the fake runtime folder
    std::vector<std::string> plain;    // plain files made under the fake runtime folder
    const char* pulseServer;           // PULSE_SERVER, or null
    bool device;
};

TEST_F(HostTest, SoundDeviceIsAPlaybackDeviceASoundServerOrItsSocket) {
    // Only playback nodes count under ALSA; capture and control nodes, an empty PULSE_SERVER, and
    // a plain file at the socket's place give no device.
    const SoundCase cases[] = {
        {"nothing", {}, {}, {}, nullptr, false},
        {"an ALSA playback device", {"snd/pcmC0D0p"}, {}, {}, nullptr, true},
        {"ALSA capture and control only",
         {"snd/pcmC0D0c", "snd/controlC0"},
         {},
         {},
         nullptr,
         false},
        {"an OSS device", {"dsp"}, {}, {}, nullptr, true},
        {"PULSE_SERVER set", {}, {}, {}, "tcp:localhost", true},
        {"PULSE_SERVER empty", {}, {}, {}, "", false},
        {"a PulseAudio socket", {}, {"pulse/native"}, {}, nullptr, true},
        {"a PipeWire socket", {}, {"pipewire-0"}, {}, nullptr, true},
        {"a plain file where the PulseAudio socket would be",
         {},
         {},
         {"pulse/native"},
         nullptr,
         false},
    };
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dev = TempPath("dev");
        const std::string run = TempPath("run");
        ASSERT_EQ(0, mkdir(dev.c_str(), 0700));
        ASSERT_EQ(0, mkdir(run.c_str(), 0700));
        // Both subfolders exist in every case, so files can be placed in them; empty folders alone
        // are not a device, as the "nothing" case shows.
        mkdir((dev + "/snd").c_str(), 0700);
        mkdir((run + "/pulse").c_str(), 0700);
        for (const std::string& file : c.files) {
            WriteFileAt(dev + "/" + file, "");
        }
        for (const std::string& file : c.plain) {
            WriteFileAt(run + "/" + file, "");
        }
        for (const std::string& socket : c.sockets) {
            ASSERT_TRUE(MakeSocket(run + "/" + socket));
        }
        if (c.pulseServer != nullptr) {
            setenv("PULSE_SERVER", c.pulseServer, 1);
        } else {
            unsetenv("PULSE_SERVER");
        }
        // PULSE_SERVER is read from the environment, while the device and socket search is limited
        // to the two folders given.
        EXPECT_EQ(c.device, psphost::HasSoundDevice(dev, run));
        unsetenv("PULSE_SERVER");
        std::filesystem::remove_all(dev);
        std::filesystem::remove_all(run);
    }
}

// --- The audio driver ---

// Where the sound socket of a case is.
enum class SocketIn {
    kNowhere,
    kRuntimeDir,          // the folder XDG_RUNTIME_DIR names
    kUsersFolder,         // USERS/<real user id>
    kAnotherUsersFolder,  // USERS/<effective user id>, made to differ from the real one
};

struct DriverCase {
    const char* name;
    const char* driver;   // SDL_AUDIODRIVER before; null: unset
    const char* runtime;  // XDG_RUNTIME_DIR: "RUN" for the case's runtime folder; null: unset
    bool ossDevice;       // a DEV/dsp
    SocketIn socket;
    const char* chosen;  // SDL_AUDIODRIVER after; null: unset
};

// The exact message expected when the layer itself picks the dummy driver.
const char kNoSoundMessage[] =
    "psphost: no sound device found: SDL's dummy audio driver, no sound (set SDL_AUDIODRIVER "
    "to choose another)\n";

// Runs every case in a folder of its own; returns the number of cases that went wrong,
// each told on standard error.
int RunDriverCases(const DriverCase* cases, size_t count) {
    int wrong = 0;
    for (size_t i = 0; i < count; ++i) {
        const DriverCase& c = cases[i];
        const std::string root = TempPath("audio");
        const std::string dev = root + "/dev", run = root + "/run", users = root + "/users";
        const std::string user = users + "/" + std::to_string(getuid());
        // The two folders are the same path unless SeparateTheIds has set the real and the
        // effective user id apart.
        const std::string other = users + "/" + std::to_string(geteuid());
        for (const std::string& dir : {root, dev, run, users, user, other}) {
            mkdir(dir.c_str(), 0700);
        }
        if (c.ossDevice) {
            WriteFileAt(dev + "/dsp", "");
        }
        // kNowhere falls through to `other`, but no socket is made for it.
        const std::string socketDir = c.socket == SocketIn::kRuntimeDir    ? run
                                      : c.socket == SocketIn::kUsersFolder ? user
                                                                           : other;
        if (c.socket != SocketIn::kNowhere && !MakeSocket(socketDir + "/pipewire-0")) {
            fprintf(stderr, "%s: cannot make the socket\n", c.name);
            ++wrong;
        }
        unsetenv("PULSE_SERVER");
        for (const auto& setting : {std::make_pair("SDL_AUDIODRIVER", c.driver),
                                    std::make_pair("XDG_RUNTIME_DIR", c.runtime)}) {
            if (setting.second == nullptr) {
                unsetenv(setting.first);
            } else {
                // The marker "RUN" becomes the case's own runtime folder; any other value, an
                // empty one included, is set as given.
                const std::string value = strcmp(setting.second, "RUN") == 0 ? run : setting.second;
                setenv(setting.first, value.c_str(), 1);
            }
        }
        ::testing::internal::CaptureStderr();
        psphost::ChooseAudioDriver(dev, users);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const char* after = getenv("SDL_AUDIODRIVER");
        // The message is expected only when the layer picks the dummy driver itself, that is, when
        // the user had chosen none or an empty one.
        const bool dummyChosen = c.chosen != nullptr && strcmp(c.chosen, "dummy") == 0 &&
                                 (c.driver == nullptr || c.driver[0] == '\0');
        if ((after == nullptr) != (c.chosen == nullptr) ||
            (after != nullptr && strcmp(after, c.chosen) != 0) ||
            err != (dummyChosen ? kNoSoundMessage : "")) {
            fprintf(stderr, "%s: SDL_AUDIODRIVER %s%s%s, message \"%s\"\n", c.name,
                    after ? "\"" : "", after ? after : "unset", after ? "\"" : "", err.c_str());
            ++wrong;
        }
        std::filesystem::remove_all(root);
    }
    return wrong;
}

// The real and the effective user id and the group id apart, so that a runtime folder
// looked up under another of them is missed (only root can; otherwise the ids stay).
void SeparateTheIds() {
    if (geteuid() == 0) {
        // The groups are changed first, while the process still holds root; setresuid keeps root
        // only as the saved id, with the real and the effective user id set apart.
        if (setresgid(64003, 64003, 64003) != 0 || setresuid(64001, 64002, 0) != 0) {
            fprintf(stderr, "cannot change the ids: %s\n", strerror(errno));
            // Status 2 fails the death test, which expects 0.
            _exit(2);
        }
    }
}

TEST_F(HostTest, AudioDriverIsChosenOnlyWhereTheUserChoseNoneAndNoSoundIsFound) {
    // A user's driver is always kept; an empty choice is unset when sound is found; with
    // XDG_RUNTIME_DIR set only that folder is searched, and otherwise only the folder of the real
    // user id.
    const DriverCase cases[] = {
        {"a driver chosen, no device", "alsa", nullptr, false, SocketIn::kNowhere, "alsa"},
        {"a driver chosen, a device", "pulse", nullptr, true, SocketIn::kNowhere, "pulse"},
        {"none chosen, no device", nullptr, "RUN", false, SocketIn::kNowhere, "dummy"},
        {"chosen empty, no device", "", "RUN", false, SocketIn::kNowhere, "dummy"},
        {"none chosen, an OSS device", nullptr, "RUN", true, SocketIn::kNowhere, nullptr},
        {"chosen empty, an OSS device: removed", "", "RUN", true, SocketIn::kNowhere, nullptr},
        {"a socket in XDG_RUNTIME_DIR", nullptr, "RUN", false, SocketIn::kRuntimeDir, nullptr},
        {"XDG_RUNTIME_DIR set, the socket only in the user's folder", nullptr, "RUN", false,
         SocketIn::kUsersFolder, "dummy"},
        {"XDG_RUNTIME_DIR unset, a socket in the user's folder", nullptr, nullptr, false,
         SocketIn::kUsersFolder, nullptr},
        {"XDG_RUNTIME_DIR empty, a socket in the user's folder", nullptr, "", false,
         SocketIn::kUsersFolder, nullptr},
        {"XDG_RUNTIME_DIR unset, a socket only in another user's folder", nullptr, nullptr, false,
         SocketIn::kAnotherUsersFolder, "dummy"},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    EXPECT_EXIT(
        {
            SeparateTheIds();
            if (getuid() == geteuid()) {
                fprintf(stderr, "(not root: the real and the effective user id are one)\n");
            }
            const int wrong = RunDriverCases(cases, getuid() == geteuid() ? count - 1 : count);
            fprintf(stderr, "%d wrong\n", wrong);
            _exit(wrong == 0 ? 0 : 1);
        },
        ExitedWithCode(0), "^(\\(not root[^\n]*\n)?0 wrong\n$");
}

}  // namespace
