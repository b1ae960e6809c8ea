// Runs the built programs as child processes and reads what they leave behind:
// exit status, messages, screen snapshots, traces and the disk audio output.
#ifndef E2E_SUPPORT_H
#define E2E_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher.h"
#include "menu_model.h"

struct SDL_Surface;

namespace e2e {

// The plain and the music build, beside their data folders.
std::string PlainProgram();
std::string MusicProgram();

// A scratch folder, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Copies a program with its images/, fonts/ and music/ folders into `folder`, leaving out
// the files named in `omit` (paths relative to the program's folder); returns the copy's path.
std::string CopyProgram(const std::string& program, const std::string& folder,
                        const std::vector<std::string>& omit);

// A controller script built sample by sample. It begins with the priming read's NONE;
// Mark() names the snapshot that shows the screen after every sample so far.
class Script {
  public:
    Script();
    Script& Sample(const std::string& buttons, int repeat = 1);
    // The buttons in one sample, then one sample with none.
    Script& Press(const std::string& buttons);
    Script& Mark(const std::string& name);
    std::string Text() const;
    int SnapshotOf(const std::string& name) const;
    int SampleCount() const { return samples_; }

  private:
    std::string text_;
    int samples_ = 0;
    std::map<std::string, int> marks_;
};

struct Launch {
    std::string program;
    std::string script;  // controller script text; empty: interactive
    bool snapshots = true;
    // Preloads the call recorder (tests/support/call_recorder_preload.cpp), which adds the
    // program's SDL, SDL_image, SDL_ttf and SDL_mixer calls to the trace file; the trace goes
    // to RecordPath() of the run's folder unless `env` names another.
    bool recordCalls = false;
    std::vector<std::string> env;  // NAME=VALUE over the defaults; a bare NAME removes it
    int timeoutSeconds = 60;
};

struct RunResult {
    launch::Outcome outcome;
    bool exited = false;  // ended by itself with an exit status
    int status = -1;
    int signal = 0;  // the signal that ended it, if any
    bool timedOut = false;
    std::string stderrText;
    std::vector<std::string> stderrLines;
    std::string snapshotDir;
    // The number of the last of the snapshots 0002.bmp, 0003.bmp... (the priming read saves
    // none); 0 when there are none.
    int lastSnapshot = 0;
    std::string SnapshotPath(int number) const;
    std::string Describe() const;
};

// The environment of a run in `dir`: the test's own without the settings of SDL and the
// host layer, then the defaults of every run (dummy video and audio, no splash waits, the
// script and snapshots in `dir`), then `launch.env`.
std::vector<std::string> Environment(const Launch& launch, const std::string& dir);
// The launcher's options of a run in `dir`: standard output and error in its files
// stdout.txt and stderr.txt, standard input on /dev/null.
launch::Options Options(const Launch& launch, const std::string& dir);
// ASAN_OPTIONS that let a preloaded library come before an ASan-built program's runtime.
std::string AsanLinkOrderUnchecked();

// A whole file's bytes (empty when it cannot be read), and a file written whole.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// The trace file of a run in `dir` with recordCalls set.
std::string RecordPath(const TempDir& dir);

// Runs the program in `dir` (its snapshots, messages and script go there) and waits for it.
// Defaults: dummy video and audio, no splash waits.
RunResult Run(const Launch& launch, const TempDir& dir);

// A program running in the background; killed when the object goes, if still running.
class Child {
  public:
    bool Start(const Launch& launch, const TempDir& dir);
    pid_t pid() const { return process_.pid(); }
    bool Running() { return process_.Running(); }
    // Waits up to `seconds` from the start; false when it is still running then.
    bool Wait(int seconds, RunResult* result);
    // Waits up to `seconds` from the start; killed then, as timed out.
    RunResult Finish(int seconds);

  private:
    RunResult Result(const launch::Outcome& outcome) const;
    launch::Process process_;
    std::string dir_;
};

// One run of a host-layer test through a built program: a scratch folder that the program
// starts in, with its script, stdout.txt and stderr.txt, and the launcher's options, which
// the test may change between Prepare and Start.
class HostRun {
  public:
    // The plain program, the script NONE, CROSS, NONE, no snapshots.
    HostRun();
    std::string File(const std::string& name) const { return dir.File(name); }
    // Writes the script and makes the options from `launch`.
    launch::Options& Prepare();
    // Starts the program; prepared first, unless it was.
    bool Start();
    pid_t pid() const { return process.pid(); }
    // Waits for the end up to `seconds` from the start; killed then.
    launch::Outcome Finish(int seconds = 60) { return process.Wait(seconds); }

    TempDir dir;
    Launch launch;
    launch::Options options;
    launch::Process process;

  private:
    bool prepared_ = false;
};

// A row of a table of runs, for a case type derived from HostRun: its set-up before the
// start (it may change the options through Prepare), what it does while the program runs,
// the status and the whole standard error the run ends with, and a check of what it left.
template <typename Case>
struct HostRow {
    const char* name;
    std::function<void(Case&)> setUp;
    std::function<void(Case&)> during;  // may be empty
    int status;
    std::function<std::string(const Case&)> err;
    std::function<void(Case&)> check;  // may be empty
};

template <typename Case>
std::ostream& operator<<(std::ostream& out, const HostRow<Case>& row) {
    return out << row.name;
}

template <typename Case>
void RunRow(const HostRow<Case>& row) {
    Case c;
    row.setUp(c);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(c.Start());
    if (row.during) {
        row.during(c);
    }
    const launch::Outcome outcome = c.Finish();
    EXPECT_TRUE(outcome.ExitedWith(row.status)) << outcome.Describe();
    EXPECT_EQ(row.err(c), outcome.err);
    if (row.check) {
        row.check(c);
    }
}

// Of a snapshot: empty when it is a whole 480x272 BMP file, else what is wrong.
std::string SnapshotFault(const std::string& path);

// The six messages the program can print on the debug text screen.
extern const char* const kProgramMessages[6];
// How often the run printed `message`, as a line of its own.
int CountMessage(const RunResult& result, const std::string& message);

// The lines of a text file; empty when it cannot be read.
std::vector<std::string> ReadLines(const std::string& path);
int CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);
int CountLinesEqualTo(const std::vector<std::string>& lines, const std::string& text);

// An X display number that nothing uses: no socket /tmp/.X11-unix/XN and no lock
// /tmp/.XN-lock (a stale one counts as used), from 1000 to 29999, tried from a place of the
// process's own.
int UnusedDisplayNumber();

// Waits up to `seconds` for `condition`; false when it did not come.
bool WaitFor(const std::function<bool()>& condition, int seconds);
// The names in a folder, sorted: the visible ones, or the hidden ones (temporary files).
std::vector<std::string> Names(const std::string& dir, bool hidden = false);

struct Rgb {
    uint8_t r, g, b;
};

struct Rect {
    int x, y, w, h;
};

// An image as 24-bit RGB pixels.
class Image {
  public:
    // Loads a BMP snapshot or a picture of the program's images folder; empty on failure.
    static Image Load(const std::string& path);
    bool empty() const { return pixels_.empty(); }
    int width() const { return width_; }
    int height() const { return height_; }
    Rgb At(int x, int y) const { return pixels_[y * width_ + x]; }

  private:
    friend Image FromSurface(SDL_Surface* surface);
    int width_ = 0;
    int height_ = 0;
    std::vector<Rgb> pixels_;
};

// The program's own picture "images/NAME".
Image Picture(const std::string& name);

// A text drawn as the program draws its labels: rendered blended from "fonts/comic.ttf".
struct Label {
    std::string text;  // Latin-1
    int pointSize;
    bool bold;
    Rgb colour;
    int x, y;  // top-left corner
};

// The picture "images/NAME" with the labels blitted over it in order: what a screen of
// the program shows when it draws them.
Image Compose(const std::string& background, const std::vector<Label>& labels);

// A menu item as the menus draw it: 14-point bold, black when highlighted, grey otherwise.
Label MenuItem(const std::string& text, bool selected, int x, int y);
// A menu screen's items (menu_model.h) at their places, the one numbered `selected` (from 1)
// highlighted, then its help line when it has one: 11-point black at the bottom left.
std::vector<Label> MenuLabels(const std::vector<std::string>& items,
                              const std::vector<model::Spot>& spots, int selected,
                              const std::string* help = nullptr);
// The four items of the main menu with row `row` (1 to 4) highlighted.
std::vector<Label> MainMenuLabels(int row);

bool SameImage(const Image& a, const Image& b);
// Share of pixels whose channels differ by at most `tolerance`.
double MatchFraction(const Image& a, const Image& b, int tolerance);
bool SameRegion(const Image& a, const Image& b, const Rect& rect);
// Equal everywhere but inside `rect`.
bool SameOutside(const Image& a, const Image& b, const Rect& rect);

// What counts as drawn text over a background pixel. Black: every channel below 60, as the
// cores of bold black text are and grey or blue text never gets. Darker: at least 200 darker
// (sum of the channels) than the background, as thin black text over a light plate is.
enum class Ink { Black, Darker };
bool IsInk(Rgb shot, Rgb background, Ink ink);
// The pixels of `shot` inside `rect` that are ink over `background`.
int InkCount(const Image& shot, const Image& background, const Rect& rect, Ink ink);
// The rightmost column of such ink inside `rect`, or -1 when there is none.
int InkRightEdge(const Image& shot, const Image& background, const Rect& rect, Ink ink);

// The samples of the disk audio driver's output (signed 16-bit, both channels).
std::vector<int16_t> ReadSamples(const std::string& path);

}  // namespace e2e

#endif
