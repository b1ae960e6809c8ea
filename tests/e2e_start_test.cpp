// The built program's start: X displays that refuse it or let it in, an empty driver
// setting, Escape in the splash screens, a trace on the output it shares with standard
// error, exit signals ignored at the start, and settings refused before anything is made.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using e2e::ReadFile;
using e2e::ReadLines;
using e2e::WaitFor;
using e2e::WriteFile;

const int kRefusedStatus = 2;
const int kLostOutputStatus = 3;
const char* const kNoDisplayAdvice =
    "; set DISPLAY, or SDL_VIDEODRIVER=dummy to run without a window";
const char* const kFirstTraceLine = "thread-create update_thread priority=17 stack=4000 id=1";

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Xvfb that lets in only clients with the cookie in its authority file, which matches any
// display; its number is the one the server chose.
class CookieDisplay {
  public:
    explicit CookieDisplay(const std::string& authority) {
        // One entry: FamilyWild, no address, no display number, MIT-MAGIC-COOKIE-1.
        const std::string name = "MIT-MAGIC-COOKIE-1";
        std::string entry = std::string("\xff\xff", 2) + std::string(4, '\0');
        entry += std::string(1, '\0') + static_cast<char>(name.size()) + name;
        entry += std::string(1, '\0') + static_cast<char>(16) + "0123456789abcdef";
        WriteFile(authority, entry);
        int ends[2];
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
        std::vector<char*> argv = e2e::NullTerminated(args);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        // The server writes its number once it takes connections.
        std::string text;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (pid_ > 0 && text.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd ready{ends[0], POLLIN, 0};
            char buffer[16];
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
            number_ = std::stoi(text);
        }
    }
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

// How the program is started: in the case's folder with a script there, its standard
// output and error in files of the folder.
struct Setup {
    e2e::Launch launch;
    bool sharedOutput = false;  // standard output and error on one file, as `>file 2>&1`
    int ignored = 0;            // a signal the program is started with ignored, as by nohup
    Setup() {
        launch.program = e2e::PlainProgram();
        launch.script = "NONE\nCROSS\nNONE\n";
        launch.snapshots = false;
    }
};

// One case: how the program is started, what runs beside it, and what must hold.
struct Case {
    e2e::TempDir dir;
    Setup setup;
    std::unique_ptr<CookieDisplay> cookie;
    std::string File(const std::string& name) const { return dir.File(name); }
    // The cookie display, and the settings that open it (`env` added to them).
    void OnCookieDisplay(bool withCookie, std::vector<std::string> env) {
        cookie = std::make_unique<CookieDisplay>(File("cookie"));
        ASSERT_GE(cookie->number(), 0) << "Xvfb did not start";
        env.push_back("DISPLAY=" + Display());
        env.push_back(withCookie ? "XAUTHORITY=" + File("cookie") : "XAUTHORITY");
        env.push_back("HOME=" + File("home"));
        if (std::find(env.begin(), env.end(), "SDL_VIDEODRIVER=") == env.end()) {
            env.push_back("SDL_VIDEODRIVER");
        }
        setup.launch.env = env;
    }
    std::string Display() const { return ":" + std::to_string(cookie->number()); }
};

struct Outcome {
    bool exited = false;
    int status = -1;
    int signal = 0;
    bool timedOut = false;
    std::chrono::milliseconds took{0};
    std::string err;
    std::string Describe() const {
        std::ostringstream text;
        text << (timedOut ? "timed out"
                 : exited ? "exited"
                          : "signalled")
             << " status " << status << " signal " << signal << " after " << took.count()
             << " ms, stderr:\n"
             << err;
        return text.str();
    }
};

// Runs the case's program and waits for its end, at most `seconds`; killed then.
Outcome Run(Case& c, const std::function<void(Case&, pid_t)>& during, int seconds) {
    const Setup& setup = c.setup;
    const std::string dir = c.dir.path();
    if (!setup.launch.script.empty()) {
        WriteFile(dir + "/script.txt", setup.launch.script);
    }
    std::vector<std::string> env = e2e::Environment(setup.launch, dir);
    std::vector<char*> envp = e2e::NullTerminated(env);
    std::string program = setup.launch.program;
    char* argv[] = {&program[0], nullptr};
    const std::string errPath = dir + (setup.sharedOutput ? "/output.txt" : "/stderr.txt");
    const std::string outPath = setup.sharedOutput ? errPath : dir + "/stdout.txt";
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int out = setup.sharedOutput
                        ? err
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        const int null = open("/dev/null", O_RDONLY);
        if (dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        if (setup.ignored != 0) {
            signal(setup.ignored, SIG_IGN);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    close(err);
    if (out != err) {
        close(out);
    }
    Outcome outcome;
    if (pid < 0) {
        outcome.err = "fork failed";
        return outcome;
    }
    if (during) {
        during(c, pid);
    }
    int status = 0;
    const auto deadline = start + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            outcome.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    outcome.exited = !outcome.timedOut && WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.err = ReadFile(errPath);
    return outcome;
}

struct Row {
    const char* name;
    std::function<void(Case&)> setUp;
    std::function<void(Case&, pid_t)> during;  // may be empty
    int status;
    // Standard error, whole; null: not checked (it is shared with standard output).
    std::function<std::string(const Case&)> err;
    std::function<void(const Case&, const Outcome&)> check;  // may be empty
};

std::function<std::string(const Case&)> Err(const std::string& text) {
    return [text](const Case&) { return text; };
}

// A trace file that went its whole way: its first and last line.
void ExpectWholeTrace(const std::vector<std::string>& lines, size_t first) {
    ASSERT_GT(lines.size(), first + 1);
    EXPECT_EQ(kFirstTraceLine, lines[first]);
    EXPECT_EQ("exit-game", lines.back());
}

// A refused run: its settings relative to the case's folder, which it starts in; nothing
// of `untouched` made, and the old trace-like file `old` neither emptied nor replaced.
Row Refused(const char* name, std::function<void(Case&)> setUp, const std::string& message,
            std::vector<std::string> untouched) {
    return {name,
            [setUp](Case& c) {
                WriteFile(c.File("old"), "old\n");
                setUp(c);
            },
            nullptr,
            kRefusedStatus,
            Err("psphost: " + message + "\n"),
            [untouched](const Case& c, const Outcome&) {
                for (const std::string& path : untouched) {
                    EXPECT_FALSE(Exists(c.File(path))) << path << " was made by a refused run";
                }
                EXPECT_EQ("old\n", ReadFile(c.File("old"))) << "a refused run empties no file";
            }};
}

// Opens the FIFO for writing once the program has it open for reading, writes `text` and
// closes it.
void FeedFifo(const std::string& path, const std::string& text) {
    int fd = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(fd, 0) << "the program never opened its script: " << strerror(errno);
    fcntl(fd, F_SETFL, 0);
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
}

// The first word of every trace line.
const char* const kTraceVerbs[] = {
    "thread-create", "thread-start", "callback-create", "exit-callback-register", "delay",
    "debug-init",    "debug-print",  "snapshot",        "exit-request",           "exit-game"};

bool IsTraceLine(const std::string& line) {
    const std::string verb = line.substr(0, line.find(' '));
    for (const char* known : kTraceVerbs) {
        if (verb == known) {
            return true;
        }
    }
    return false;
}

// A program started with `signal` ignored runs its whole script of 60 reads in real time
// though the signal comes at its second read.
Row IgnoredSignal(const char* name, int signal) {
    return {name,
            [signal](Case& c) {
                c.setup.ignored = signal;
                c.setup.launch.script = "NONE*60\n";
                c.setup.launch.snapshots = true;
                c.setup.launch.env = {"PSP_HOST_REALTIME=1"};
            },
            [signal](Case& c, pid_t pid) {
                ASSERT_TRUE(WaitFor([&] { return Exists(c.File("snapshots/0002.bmp")); }, 20));
                kill(pid, signal);
            },
            0,
            Err(""),
            [](const Case& c, const Outcome&) {
                EXPECT_TRUE(Exists(c.File("snapshots/0061.bmp"))) << "the signal ended the run";
            }};
}

std::vector<Row> Rows() {
    return {
        {"a display that wants a cookie the program does not have",
         [](Case& c) {
             c.setup.launch.snapshots = true;
             c.OnCookieDisplay(false, {"PSP_HOST_TRACE=" + c.File("trace.txt")});
         },
         nullptr, kRefusedStatus,
         [](const Case& c) {
             // Xlib's own lines, then the refusal.
             return "Authorization required, but no authorization protocol specified\n\n"
                    "psphost: the X display DISPLAY=\"" +
                    c.Display() + "\" cannot be opened" + kNoDisplayAdvice + "\n";
         },
         [](const Case& c, const Outcome&) {
             EXPECT_EQ(0u, ReadFile(c.File("stdout.txt")).size());
             for (const char* name : {"trace.txt", "snapshots"}) {
                 EXPECT_FALSE(Exists(c.File(name))) << name << " was made by a refused run";
             }
         }},
        {"the same display with its cookie",
         [](Case& c) { c.OnCookieDisplay(true, {"PSP_HOST_TRACE=" + c.File("trace.txt")}); },
         nullptr, 0, Err(""),
         [](const Case& c, const Outcome&) {
             ExpectWholeTrace(ReadLines(c.File("trace.txt")), 0);
         }},
        {"the same display, the video driver chosen empty",
         [](Case& c) {
             c.setup.launch.snapshots = true;
             c.OnCookieDisplay(true, {"SDL_VIDEODRIVER="});
         },
         nullptr, 0, Err(""),
         [](const Case& c, const Outcome&) {
             const e2e::Image last = e2e::Image::Load(c.File("snapshots/0004.bmp"));
             EXPECT_EQ(480, last.width()) << "the window showed the script's last screen";
         }},
        {"Escape in the first splash screen",
         [](Case& c) {
             c.setup.launch.script = "";
             c.OnCookieDisplay(true,
                               {"PSP_HOST_NO_DELAY", "PSP_HOST_TRACE=" + c.File("trace.txt")});
         },
         [](Case& c, pid_t pid) {
             ASSERT_TRUE(WaitFor(
                 [&] {
                     return e2e::CountLinesEqualTo(ReadLines(c.File("trace.txt")),
                                                   "delay 1500000") > 0;
                 },
                 20));
             const std::string command =
                 "DISPLAY=" + c.Display() + " XAUTHORITY=" + c.File("cookie") +
                 " xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
                 " '.*' windowfocus --sync key Escape";
             EXPECT_EQ(0, std::system(command.c_str())) << command;
         },
         0, Err(""),
         [](const Case& c, const Outcome&) {
             const std::vector<std::string> trace = ReadLines(c.File("trace.txt"));
             EXPECT_EQ(1, e2e::CountLinesEqualTo(trace, "delay 1500000"))
                 << "the first splash's wait ended at the exit request, the second never began";
             ASSERT_GE(trace.size(), 2u);
             EXPECT_EQ("exit-request", trace[trace.size() - 2]);
             EXPECT_EQ("exit-game", trace.back());
         }},
        {"the trace on /dev/stdout, standard output and error on one file, a message in the "
         "splash",
         [](Case& c) {
             c.setup.sharedOutput = true;
             c.setup.launch.program =
                 e2e::CopyProgram(e2e::PlainProgram(), c.dir.path(), {"images/logo.jpg"});
             c.setup.launch.env = {"PSP_HOST_TRACE=/dev/stdout", "PSP_HOST_SNAPSHOTS=/proc"};
         },
         nullptr, kLostOutputStatus, nullptr,
         [](const Case&, const Outcome& outcome) {
             const std::string lost =
                 "psphost: cannot save snapshot /proc/0002.bmp: No such file or directory (no "
                 "further snapshots)";
             std::vector<std::string> lines;
             std::istringstream in(outcome.err);
             for (std::string line; std::getline(in, line);) {
                 lines.push_back(line);
                 const bool message = line == lost || line == "No image loaded";
                 EXPECT_TRUE(message || (IsTraceLine(line) &&
                                         (line.find("No image loaded") == std::string::npos ||
                                          line == "debug-print No image loaded")))
                     << "not a whole line: \"" << line << "\"";
             }
             ExpectWholeTrace(lines, 0);
             EXPECT_EQ(1, e2e::CountLinesEqualTo(lines, lost)) << outcome.err;
             EXPECT_EQ(1, e2e::CountLinesEqualTo(lines, "No image loaded")) << outcome.err;
             EXPECT_EQ(1, e2e::CountLinesEqualTo(lines, "exit-game")) << outcome.err;
         }},
        {"the trace on the script's own FIFO",
         [](Case& c) {
             ASSERT_EQ(0, mkfifo(c.File("script.fifo").c_str(), 0600));
             c.setup.launch.script = "";
             c.setup.launch.env = {"PSP_HOST_INPUT=" + c.File("script.fifo"),
                                   "PSP_HOST_TRACE=script.fifo"};
         },
         [](Case& c, pid_t) { FeedFifo(c.File("script.fifo"), "NONE\nCROSS\nNONE\n"); },
         kRefusedStatus,
         Err("psphost: PSP_HOST_TRACE: script.fifo is the controller script (PSP_HOST_INPUT)\n"),
         nullptr},
        Refused("snapshots without a script",
                [](Case& c) {
                    c.setup.launch.script = "";
                    c.setup.launch.env = {"PSP_HOST_SNAPSHOTS=shots", "PSP_HOST_TRACE=old"};
                },
                "PSP_HOST_SNAPSHOTS: needs a controller script (PSP_HOST_INPUT)", {"shots"}),
        IgnoredSignal("SIGHUP ignored at the start, as by nohup", SIGHUP),
        IgnoredSignal("SIGINT ignored at the start", SIGINT),
        IgnoredSignal("SIGTERM ignored at the start", SIGTERM),
    };
}

void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Case c;
        row.setUp(c);
        if (::testing::Test::HasFatalFailure()) {
            continue;
        }
        const Outcome outcome = Run(c, row.during, 60);
        EXPECT_TRUE(outcome.exited) << outcome.Describe();
        EXPECT_EQ(row.status, outcome.status) << outcome.Describe();
        if (row.err) {
            EXPECT_EQ(row.err(c), outcome.err);
        }
        if (row.check) {
            row.check(c, outcome);
        }
    }
}

TEST(StartTest, EveryStartEndsAsAskedWithOneLineAndTheTraceApart) {
    RunRows(Rows());
}

}  // namespace
