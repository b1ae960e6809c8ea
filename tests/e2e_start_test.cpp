// The built program's start: the display check (X displays that refuse it or let it in,
// none at all, an empty driver setting), Escape in the splash screens, and the choice of the
// audio driver where there is no sound device.
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "launcher.h"
#include "row_name.h"

// Runs the built program as a child process, one table row per start case, and checks its exit
// status, its standard error text and the files it leaves behind. Rows that need a real X server
// start a private Xvfb through CookieDisplay, whose authority file holds one cookie.
// Case::OnCookieDisplay then builds the child's environment so that the child either carries that
// cookie or goes without it. A row's setup fills in the launch before the child starts, an
// optional action talks to the running child, and a final check reads its files afterwards. Rows
// about sound are skipped on machines that have a sound device.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using launch::Exists;
using launch::kRefusedStatus;
using launch::ReadFile;
using launch::WriteFile;

// Ends each display refusal that this file expects on standard error, after the reason.
const char* const kNoDisplayAdvice =
    "; set DISPLAY, or SDL_VIDEODRIVER=dummy to run without a window";

// Xvfb that lets in only clients with the cookie in its authority file, which matches any
// display; its number is the one the server chose.
class CookieDisplay {
  public:
    // Writes the authority file first, so the server can read it when it starts. Then it spawns
    // Xvfb with its standard streams on /dev/null and the pipe's write end as descriptor 3, and
    // reads the display number from the pipe. On any failure (no pipe, no spawn, or no number
    // within 30 seconds), number() stays -1, which OnCookieDisplay asserts against.
    explicit CookieDisplay(const std::string& authority) {
        // One entry: FamilyWild, no address, no display number, MIT-MAGIC-COOKIE-1.
        const std::string name = "MIT-MAGIC-COOKIE-1";
        std::string entry = std::string("\xff\xff", 2) + std::string(4, '\0');
        entry += std::string(1, '\0') + static_cast<char>(name.size()) + name;
        entry += std::string(1, '\0') + static_cast<char>(16) + "0123456789abcdef";
        WriteFile(authority, entry);
        int ends[2];
        // O_CLOEXEC keeps both ends out of the server, except for the copy that adddup2 makes as
        // descriptor 3.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        std::vector<std::string> args = {"Xvfb",    "-displayfd", "3",       "-auth",
                                         authority, "-nolisten",  "tcp",     "-screen",
                                         "0",       "480x272x24", "-noreset"};
        std::vector<char*> argv = launch::NullTerminated(args);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its own write end, so a read returns 0 and ends the wait if Xvfb exits
        // without writing a number.
        close(ends[1]);
        // The server writes its number once it takes connections.
        std::string text;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (pid_ > 0 && text.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd ready{ends[0], POLLIN, 0};
            char buffer[16];
            // Polls in 100 ms steps, so the deadline is still checked while the server stays
            // silent.
            if (poll(&ready, 1, 100) > 0) {
                const ssize_t length = read(ends[0], buffer, sizeof buffer);
                if (length <= 0) {
                    break;
                }
                text.append(buffer, static_cast<size_t>(length));
            }
        }
        close(ends[0]);
        if (text.find('\n') != std::string::npos) {
            // std::stoi reads the leading digits, so a line such as "7\n" gives display 7.
            number_ = std::stoi(text);
        }
    }
    // Stops the server and reaps it, so that no Xvfb outlives its Case.
    ~CookieDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int number() const { return number_; }

  private:
    pid_t pid_ = -1;
    int number_ = -1;
};

// One case: the program in its folder, and the display it may get.
struct Case : e2e::HostRun {
    // Held for the whole case, so the server lives until the Case is destroyed.
    std::unique_ptr<CookieDisplay> cookie;
    int display = -1;  // an X display number nothing uses, for the cases that need one
    // The cookie display, and the settings that open it (`env` added to them).
    void OnCookieDisplay(bool withCookie, std::vector<std::string> env) {
        // On failure, ASSERT_GE returns from this function, so launch.env is left as it was when
        // no server came up.
        cookie = std::make_unique<CookieDisplay>(File("cookie"));
        ASSERT_GE(cookie->number(), 0) << "Xvfb did not start";
        env.push_back("DISPLAY=" + Display());
        // Without the cookie, the bare name XAUTHORITY leaves the child with no authority file.
        // HOME points at a run folder, so Xlib's fallback in the home folder finds none either,
        // and the server refuses the child.
        env.push_back(withCookie ? "XAUTHORITY=" + File("cookie") : "XAUTHORITY");
        env.push_back("HOME=" + File("home"));
        // A row that passes exactly "SDL_VIDEODRIVER=" keeps that empty setting. Otherwise the
        // bare name drops the dummy driver that e2e::Environment puts first, as the NoDisplay
        // row's expected "DISPLAY is not set" shows bare names do.
        if (std::find(env.begin(), env.end(), "SDL_VIDEODRIVER=") == env.end()) {
            env.push_back("SDL_VIDEODRIVER");
        }
        launch.env = env;
    }
    std::string Display() const { return ":" + std::to_string(cookie->number()); }
};

using Row = e2e::HostRow<Case>;

// Wraps fixed expected standard error text in the form the rows take, ignoring the case; Err("")
// expects an empty stream.
std::function<std::string(const Case&)> Err(const std::string& text) {
    return [text](const Case&) { return text; };
}

// A refusal for want of a display: nothing drawn on the terminal, nothing made.
void ExpectNothingMade(const Case& c) {
    EXPECT_EQ("", ReadFile(c.File("stdout.txt"))) << "bytes drawn on the terminal";
    // The refused rows name these files relative to the run folder, so finding either of them
    // there would mean that the refused run wrote output.
    for (const char* name : {"trace.txt", "shots"}) {
        EXPECT_FALSE(Exists(c.File(name))) << name << " was made by a refused run";
    }
}

// Looks for an ALSA playback device node (pcmC<card>D<device>p) or the OSS /dev/dsp node.
bool HasSoundDevice() {
    glob_t found;
    const bool alsa = glob("/dev/snd/pcmC*D*p", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return alsa || Exists("/dev/dsp");
}

std::vector<Row> Rows() {
    return {
        {"DisplayThatWantsACookieTheProgramLacks",
         [](Case& c) {
             // Relative trace, snapshot and input names go with the cookie display, while
             // XAUTHORITY is left unset.
             c.OnCookieDisplay(false, {"PSP_HOST_TRACE=trace.txt", "PSP_HOST_SNAPSHOTS=shots",
                                       "PSP_HOST_INPUT=script.txt"});
         },
         nullptr, kRefusedStatus,
         [](const Case& c) {
             // Xlib's own lines, then the refusal.
             return "Authorization required, but no authorization protocol specified\n\n"
                    "psphost: the X display DISPLAY=\"" +
                    c.Display() + "\" cannot be opened" + kNoDisplayAdvice + "\n";
         },
         ExpectNothingMade},
        {"DisplayWithItsCookie",
         [](Case& c) { c.OnCookieDisplay(true, {"PSP_HOST_TRACE=" + c.File("trace.txt")}); },
         nullptr, 0, Err(""),
         [](const Case& c) {
             // The trace must hold at least three lines, starting with the first line of
             // launch::kStartTrace and ending with exit-game.
             const std::vector<std::string> lines = launch::Lines(ReadFile(c.File("trace.txt")));
             ASSERT_GT(lines.size(), 2u);
             EXPECT_EQ(launch::kStartTrace[0], lines.front());
             EXPECT_EQ("exit-game", lines.back());
         }},
        {"DisplayWithItsCookieVideoDriverChosenEmpty",
         [](Case& c) {
             // Snapshots are only set up when there is a script, here HostRun's three-line
             // default. By the rule in Script::Mark, 0004.bmp shows the screen after all three
             // samples.
             c.launch.snapshots = true;
             // The empty SDL_VIDEODRIVER= stays in the environment and comes after the dummy
             // default.
             c.OnCookieDisplay(true, {"SDL_VIDEODRIVER="});
         },
         nullptr, 0, Err(""),
         [](const Case& c) {
             const e2e::Image last = e2e::Image::Load(c.File("snapshots/0004.bmp"));
             EXPECT_EQ(480, last.width()) << "the window showed the script's last screen";
         }},
        {"EscapeInTheFirstSplash",
         [](Case& c) {
             // An empty script gives no PSP_HOST_INPUT, so the child takes real keys. The bare
             // PSP_HOST_NO_DELAY drops the default PSP_HOST_NO_DELAY=1, so the splash waits really
             // happen.
             c.launch.script = "";
             c.OnCookieDisplay(true,
                               {"PSP_HOST_NO_DELAY", "PSP_HOST_TRACE=" + c.File("trace.txt")});
         },
         [](Case& c) {
             // Waits up to 20 seconds for the trace to show the first splash's delay line, so that
             // Escape arrives during that wait.
             ASSERT_TRUE(launch::WaitUntil(
                 [&] {
                     return e2e::CountLinesEqualTo(e2e::ReadLines(c.File("trace.txt")),
                                                   "delay 1500000") > 0;
                 },
                 20));
             // xdotool waits for a visible window of the child's pid, focuses it and sends Escape,
             // using the same display and cookie as the child.
             const std::string command =
                 "DISPLAY=" + c.Display() + " XAUTHORITY=" + c.File("cookie") +
                 " xdotool search --sync --onlyvisible --pid " + std::to_string(c.pid()) +
                 " '.*' windowfocus --sync key Escape";
             EXPECT_EQ(0, std::system(command.c_str())) << command;
         },
         0, Err(""),
         [](const Case& c) {
             const std::vector<std::string> trace = e2e::ReadLines(c.File("trace.txt"));
             EXPECT_EQ(1, e2e::CountLinesEqualTo(trace, "delay 1500000"))
                 << "the first splash's wait ended at the exit request, the second never began";
             // Guards the index below: the exit request must be the second-last trace line, just
             // before exit-game.
             ASSERT_GE(trace.size(), 2u);
             EXPECT_EQ("exit-request", trace[trace.size() - 2]);
             EXPECT_EQ("exit-game", trace.back());
         }},
        {"NoDisplayAndNoVideoDriverChosen",
         [](Case& c) {
             // The bare SDL_VIDEODRIVER and DISPLAY leave both unset, which is the case the
             // refusal names.
             c.launch.env = {"SDL_VIDEODRIVER", "DISPLAY", "PSP_HOST_TRACE=trace.txt",
                             "PSP_HOST_SNAPSHOTS=shots", "PSP_HOST_INPUT=script.txt"};
         },
         nullptr, kRefusedStatus,
         Err(std::string("psphost: DISPLAY is not set") + kNoDisplayAdvice + "\n"),
         ExpectNothingMade},
        {"DisplayThatCannotBeOpenedVideoDriverChosenEmpty",
         [](Case& c) {
             // A number with neither an X socket nor a lock file, so DISPLAY points at no server.
             c.display = e2e::UnusedDisplayNumber();
             ASSERT_GE(c.display, 0) << "no free display number";
             c.launch.env = {"SDL_VIDEODRIVER=", "DISPLAY=:" + std::to_string(c.display),
                             "PSP_HOST_TRACE=trace.txt", "PSP_HOST_SNAPSHOTS=shots",
                             "PSP_HOST_INPUT=script.txt"};
         },
         nullptr, kRefusedStatus,
         [](const Case& c) {
             return "psphost: the X display DISPLAY=\":" + std::to_string(c.display) +
                    "\" cannot be opened" + kNoDisplayAdvice + "\n";
         },
         ExpectNothingMade},
        {"NoSoundDeviceAndNoAudioDriverChosen",
         [](Case& c) {
             // The music build, with PULSE_SERVER unset and XDG_RUNTIME_DIR pointing at a new
             // empty folder. The bare SDL_AUDIODRIVER drops the dummy default, so SDL has to pick
             // a driver itself. Exit status 0 with the message means the program ran on without
             // sound.
             c.launch.program = e2e::MusicProgram();
             fs::create_directory(c.File("run"));
             c.launch.env = {"SDL_AUDIODRIVER", "PULSE_SERVER", "XDG_RUNTIME_DIR=" + c.File("run")};
         },
         nullptr, 0,
         Err("psphost: no sound device found: SDL's dummy audio driver, no sound (set "
             "SDL_AUDIODRIVER to choose another)\n"),
         nullptr},
    };
}

class StartTest : public ::testing::TestWithParam<Row> {};

TEST_P(StartTest, EndsAsAskedWithItsMessages) {
    // Only the NoSoundDevice row has "Sound" in its name, so it alone is skipped where
    // HasSoundDevice finds a device.
    if (std::string(GetParam().name).find("Sound") != std::string::npos && HasSoundDevice()) {
        GTEST_SKIP() << "this machine has a sound device";
    }
    e2e::RunRow(GetParam());
}

// RowName() gives each instance the name of its row.
INSTANTIATE_TEST_SUITE_P(Rows, StartTest, ::testing::ValuesIn(Rows()), RowName());

}  // namespace
