// The built program's start: X displays that never answer or want a cookie, a trace that
// names a descriptor the process already has open, a machine without /proc, and traces
// and snapshot folders that are refused before anything is made.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using e2e::ReadFile;
using e2e::ReadLines;
using e2e::WaitFor;
using e2e::WriteFile;

const int kRefusedStatus = 2;
const int kLostOutputStatus = 3;
const int kNoNamespace = 125;  // the child could not hide /proc
const char* const kNoDisplayAdvice =
    "; set DISPLAY, or SDL_VIDEODRIVER=dummy to run without a window";
#if defined(__SANITIZE_ADDRESS__)
const bool kSanitized = true;  // the program, too: its sanitizers' runtime needs /proc
#else
const bool kSanitized = false;
#endif
const char* const kFirstTraceLine = "thread-create update_thread priority=17 stack=4000 id=1";

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// An X display number that nothing uses: no socket, no lock file, no abstract socket.
bool DisplayFree(int number) {
    const std::string n = std::to_string(number);
    return !Exists("/tmp/.X11-unix/X" + n) && !Exists("/tmp/.X" + n + "-lock");
}

// A listening socket that never accepts, at `path` (abstract when it starts with '\0').
int Listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd, 16) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// An X display that takes connections and never answers: both of the sockets Xlib tries.
class SilentDisplay {
  public:
    SilentDisplay() {
        fs::create_directories("/tmp/.X11-unix");
        // Below the numbers the run-script test takes for a display with no server.
        for (int number = 58; number < 77 && fds_.empty(); ++number) {
            if (!DisplayFree(number)) {
                continue;
            }
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            const int abstract = Listen(std::string(1, '\0') + path);
            const int named = abstract < 0 ? -1 : Listen(path);
            if (named >= 0) {
                fds_ = {abstract, named};
                path_ = path;
                number_ = number;
            } else if (abstract >= 0) {
                close(abstract);
            }
        }
    }
    ~SilentDisplay() {
        for (int fd : fds_) {
            close(fd);
        }
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }
    int number() const { return number_; }

  private:
    std::vector<int> fds_;
    std::string path_;
    int number_ = -1;
};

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
    bool sharedOutput = false;   // standard output and error on one file, as `>file 2>&1`
    std::string out;             // standard output's file; empty: <folder>/stdout.txt
    std::string header;          // written on standard output before the program starts
    bool noProc = false;         // in a mount namespace of its own with a tmpfs over /proc
    std::string workDir;         // empty: the case's folder
    std::string fd5;             // a file open for writing at its end as descriptor 5
    bool ignoreSigchld = false;  // started with SIGCHLD ignored, as some launchers leave it
    bool ownGroup = false;       // in a process group of its own, as a terminal's job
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
    std::unique_ptr<SilentDisplay> silent;
    std::unique_ptr<CookieDisplay> cookie;
    std::string File(const std::string& name) const { return dir.File(name); }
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

// Hides /proc from this process and what it starts; false when the machine does not let it.
bool HideProc() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0;
}

bool CanHideProc() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(HideProc() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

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
    const std::string outPath = setup.sharedOutput   ? errPath
                                : !setup.out.empty() ? setup.out
                                                     : dir + "/stdout.txt";
    const std::string workDir = setup.workDir.empty() ? dir : setup.workDir;
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int out = setup.sharedOutput
                        ? err
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int fd5 = setup.fd5.empty() ? -1 : open(setup.fd5.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd5 >= 0) {
        lseek(fd5, 0, SEEK_END);
    }
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        if (setup.noProc && !HideProc()) {
            _exit(kNoNamespace);
        }
        const int null = open("/dev/null", O_RDONLY);
        if (dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            (fd5 >= 0 && (fd5 == 5 ? fcntl(5, F_SETFD, 0) : dup2(fd5, 5)) < 0) ||
            chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        if (!setup.header.empty() && write(1, setup.header.data(), setup.header.size()) !=
                                         static_cast<ssize_t>(setup.header.size())) {
            _exit(126);
        }
        if (setup.ownGroup) {
            setpgid(0, 0);
        }
        if (setup.ignoreSigchld) {
            signal(SIGCHLD, SIG_IGN);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    close(err);
    if (fd5 >= 0) {
        close(fd5);
    }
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

// The display of the case, chosen by no video driver.
std::string DisplayFor(int number) {
    return "DISPLAY=:" + std::to_string(number);
}

// True once the process `pid` has a child of its own.
bool HasChild(pid_t pid) {
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (!ReadFile(task.path().string() + "/children").empty()) {
            return true;
        }
    }
    return false;
}

// This process takes the programs' orphans: the program leaves none behind, and any it
// left is reaped here, within a generous few seconds.
void ExpectNoOrphan() {
    // The program reaps its own children: none is left, not even one that is dying.
    const pid_t atEnd = waitpid(-1, nullptr, WNOHANG);
    EXPECT_EQ(-1, atEnd) << "a child of the program outlived it";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    pid_t reaped = atEnd;
    while (reaped >= 0 && Clock::now() < deadline) {
        if (reaped == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reaped = waitpid(-1, nullptr, WNOHANG);
    }
    EXPECT_EQ(ECHILD, reaped < 0 ? errno : 0) << "a child of the program is left running";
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

std::vector<Row> Rows() {
    return {
        {"a display that takes connections and never answers",
         [](Case& c) {
             c.silent = std::make_unique<SilentDisplay>();
             ASSERT_GE(c.silent->number(), 0) << "no free display number";
             c.setup.launch.env = {"SDL_VIDEODRIVER", DisplayFor(c.silent->number())};
         },
         nullptr, kRefusedStatus,
         [](const Case& c) {
             return "psphost: the X display DISPLAY=\":" + std::to_string(c.silent->number()) +
                    "\" does not answer within 5 seconds" + kNoDisplayAdvice + "\n";
         },
         [](const Case& c, const Outcome& outcome) {
             EXPECT_GE(outcome.took, std::chrono::seconds(4)) << "it waited a few seconds";
             EXPECT_EQ(0u, ReadFile(c.File("stdout.txt")).size());
             ExpectNoOrphan();
         }},
        {"Ctrl-C while the display is checked",
         [](Case& c) {
             c.silent = std::make_unique<SilentDisplay>();
             ASSERT_GE(c.silent->number(), 0) << "no free display number";
             c.setup.ownGroup = true;
             c.setup.launch.env = {"SDL_VIDEODRIVER", DisplayFor(c.silent->number())};
         },
         [](Case&, pid_t pid) {
             ASSERT_TRUE(WaitFor([pid] { return HasChild(pid); }, 20)) << "no check started";
             kill(-pid, SIGINT);  // as the terminal sends it: to the check's child, too
         },
         0, Err(""), [](const Case&, const Outcome&) { ExpectNoOrphan(); }},
        {"a display that wants a cookie the program does not have",
         [](Case& c) {
             c.cookie = std::make_unique<CookieDisplay>(c.File("cookie"));
             ASSERT_GE(c.cookie->number(), 0) << "Xvfb did not start";
             c.setup.launch.env = {"SDL_VIDEODRIVER", DisplayFor(c.cookie->number()), "XAUTHORITY",
                                   "HOME=" + c.File("home")};
         },
         nullptr, kRefusedStatus,
         [](const Case& c) {
             return "psphost: the X display DISPLAY=\":" + std::to_string(c.cookie->number()) +
                    "\" cannot be opened (Xlib: \"Authorization required, but no authorization "
                    "protocol specified\")" +
                    kNoDisplayAdvice + "\n";
         },
         [](const Case&, const Outcome& outcome) {
             EXPECT_LE(outcome.err.size(), 200u + 1) << "the refusal's longest line";
         }},
        {"the same display with its cookie",
         [](Case& c) {
             c.cookie = std::make_unique<CookieDisplay>(c.File("cookie"));
             ASSERT_GE(c.cookie->number(), 0) << "Xvfb did not start";
             c.setup.launch.env = {"SDL_VIDEODRIVER", DisplayFor(c.cookie->number()),
                                   "XAUTHORITY=" + c.File("cookie"),
                                   "PSP_HOST_TRACE=" + c.File("trace.txt")};
         },
         nullptr, 0, Err(""),
         [](const Case& c, const Outcome&) {
             ExpectWholeTrace(ReadLines(c.File("trace.txt")), 0);
         }},
        {"the same display, the program started with SIGCHLD ignored",
         [](Case& c) {
             c.cookie = std::make_unique<CookieDisplay>(c.File("cookie"));
             ASSERT_GE(c.cookie->number(), 0) << "Xvfb did not start";
             c.setup.ignoreSigchld = true;
             c.setup.launch.env = {"SDL_VIDEODRIVER", DisplayFor(c.cookie->number()),
                                   "XAUTHORITY=" + c.File("cookie")};
         },
         nullptr, 0, Err(""), nullptr},
        {"the trace on /dev/stdout, standard output and error on one file",
         [](Case& c) {
             c.setup.sharedOutput = true;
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
                 EXPECT_TRUE(line == lost || line.find("psphost") == std::string::npos) << line;
             }
             ExpectWholeTrace(lines, 0);
             EXPECT_EQ(1, e2e::CountLinesEqualTo(lines, lost)) << outcome.err;
             EXPECT_EQ(1, e2e::CountLinesEqualTo(lines, "exit-game")) << outcome.err;
         }},
        {"the trace on /dev/fd/5, a log the program was started with",
         [](Case& c) {
             WriteFile(c.File("log"), "old log\n");
             c.setup.fd5 = c.File("log");
             c.setup.launch.env = {"PSP_HOST_TRACE=/dev/fd/5"};
         },
         nullptr, 0, Err(""),
         [](const Case& c, const Outcome&) {
             const std::vector<std::string> lines = ReadLines(c.File("log"));
             ASSERT_FALSE(lines.empty());
             EXPECT_EQ("old log", lines[0]) << "the log was emptied";
             ExpectWholeTrace(lines, 1);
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
        Refused("the trace inside a snapshot folder still to be made",
                [](Case& c) {
                    c.setup.launch.env = {"PSP_HOST_SNAPSHOTS=sh", "PSP_HOST_TRACE=sh/0004.bmp"};
                },
                "PSP_HOST_TRACE: sh/0004.bmp is in the snapshot folder (PSP_HOST_SNAPSHOTS)",
                {"sh"}),
        Refused("the trace inside the snapshot folder through a link",
                [](Case& c) {
                    fs::create_directory(c.File("shots"));
                    fs::create_directory_symlink("shots", c.File("link"));
                    fs::rename(c.File("old"), c.File("shots/old"));
                    fs::create_symlink("shots/old", c.File("old"));
                    c.setup.launch.env = {"PSP_HOST_SNAPSHOTS=shots", "PSP_HOST_TRACE=link/old"};
                },
                "PSP_HOST_TRACE: link/old is in the snapshot folder (PSP_HOST_SNAPSHOTS)",
                {"shots/0002.bmp"}),
        Refused("snapshots without a script",
                [](Case& c) {
                    c.setup.launch.script = "";
                    c.setup.launch.env = {"PSP_HOST_SNAPSHOTS=shots", "PSP_HOST_TRACE=old"};
                },
                "PSP_HOST_SNAPSHOTS: needs a controller script (PSP_HOST_INPUT)", {"shots"}),
        {"the trace in a folder inside the snapshot folder",
         [](Case& c) {
             fs::create_directories(c.File("shots/traces"));
             c.setup.launch.env = {"PSP_HOST_SNAPSHOTS=shots", "PSP_HOST_TRACE=shots/traces/t.txt"};
         },
         nullptr, 0, Err(""),
         [](const Case& c, const Outcome&) {
             ExpectWholeTrace(ReadLines(c.File("shots/traces/t.txt")), 0);
             EXPECT_TRUE(Exists(c.File("shots/0004.bmp")));
         }},
    };
}

// Without /proc: the program started in its own folder, which it cannot find itself.
std::vector<Row> NoProcRows() {
    auto noProc = [](Case& c, const std::string& trace) {
        c.setup.noProc = true;
        c.setup.workDir = fs::path(c.setup.launch.program).parent_path().string();
        c.setup.launch.env = {"PSP_HOST_TRACE=" + c.File(trace)};
    };
    const std::string noFolder =
        "psphost: cannot find the program's folder (readlink /proc/self/exe: No such file or "
        "directory); data files are looked up in the working folder\n";
    return {
        {"a trace the shell holds open as standard output, after its header",
         [noProc](Case& c) {
             noProc(c, "t.txt");
             c.setup.out = c.File("t.txt");
             c.setup.header = "header\n";
         },
         nullptr, 0, Err(noFolder),
         [](const Case& c, const Outcome&) {
             const std::vector<std::string> lines = ReadLines(c.File("t.txt"));
             ASSERT_FALSE(lines.empty());
             EXPECT_EQ("header", lines[0]) << "the trace was emptied";
             ExpectWholeTrace(lines, 1);
         }},
        {"a trace of its own, emptied",
         [noProc](Case& c) {
             noProc(c, "t.txt");
             WriteFile(c.File("t.txt"), "old\n");
         },
         nullptr, 0, Err(noFolder),
         [](const Case& c, const Outcome&) { ExpectWholeTrace(ReadLines(c.File("t.txt")), 0); }},
        {"the trace on /dev/stdout, a link into the missing /proc",
         [noProc](Case& c) {
             noProc(c, "t.txt");
             c.setup.launch.env = {"PSP_HOST_TRACE=/dev/stdout"};
         },
         nullptr, kRefusedStatus,
         Err("psphost: PSP_HOST_TRACE: cannot open /dev/stdout: No such file or directory\n"),
         nullptr},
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
    // Orphans of the programs come to this process, so that a row can see what is left.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    RunRows(Rows());
}

TEST(StartTest, WithoutProcTheTraceIsEmptiedOnlyWhenNothingElseHoldsIt) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers' runtime needs /proc; the normal build runs these";
    }
    if (!CanHideProc()) {
        GTEST_SKIP() << "this machine does not let a test mount a tmpfs over /proc";
    }
    RunRows(NoProcRows());
}

}  // namespace
