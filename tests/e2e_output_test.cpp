// The built program's output when its surroundings go wrong: blocked and closed pipes, a
// full disk, a signal in the middle of a snapshot, links planted in the snapshot folder,
// refused settings, closed and appended standard streams, no display and no sound device.
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kClosed = -2;  // a standard descriptor the program starts without
const int kLostOutputStatus = 3;
const int kRefusedStatus = 2;

// How the program is started: in the case's folder, with a script there.
struct Setup {
    e2e::Launch launch;                    // program, script, snapshots and settings
    int out = -1;                          // standard output; -1: <folder>/stdout.txt
    int err = -1;                          // standard error; -1: <folder>/stderr.txt
    rlim_t fileSizeLimit = RLIM_INFINITY;  // a disk that fills up at this file size
    Setup() {
        launch.program = e2e::PlainProgram();
        launch.script = "NONE\nCROSS\nNONE\n";
        launch.snapshots = false;
    }
};

struct Outcome {
    bool exited = false;
    int status = -1;
    int signal = 0;
    bool timedOut = false;
    std::string err;  // <folder>/stderr.txt
    std::string Describe() const {
        std::ostringstream text;
        text << (timedOut ? "timed out"
                 : exited ? "exited"
                          : "signalled")
             << " status " << status << " signal " << signal << ", stderr:\n"
             << err;
        return text.str();
    }
};

using e2e::Names;
using e2e::ReadFile;
using e2e::WaitFor;
using e2e::WriteFile;

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The program running in the fixture's folder.
class Program {
  public:
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool Start(const Setup& setup, const std::string& dir) {
        dir_ = dir;
        if (!setup.launch.script.empty()) {
            WriteFile(dir + "/script.txt", setup.launch.script);
        }
        std::vector<std::string> env = e2e::Environment(setup.launch, dir);
        std::vector<char*> envp = e2e::NullTerminated(env);
        std::string program = setup.launch.program;
        char* argv[] = {&program[0], nullptr};
        const int out = setup.out != -1 ? setup.out
                                        : open((dir + "/stdout.txt").c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = setup.err != -1 ? setup.err
                                        : open((dir + "/stderr.txt").c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here to the exec.
            int null = open("/dev/null", O_RDONLY);
            if (dup2(null, 0) < 0 || (out >= 0 && dup2(out, 1) < 0) ||
                (err >= 0 && dup2(err, 2) < 0) || chdir(dir.c_str()) != 0) {
                _exit(126);
            }
            if (err == kClosed) {
                close(2);
            }
            if (setup.fileSizeLimit != RLIM_INFINITY) {
                // A full disk: writes past the limit fail (EFBIG) instead of ending the
                // program with SIGXFSZ.
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit = {setup.fileSizeLimit, setup.fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(program.c_str(), argv, envp.data());
            _exit(127);
        }
        for (int fd : {setup.out == -1 ? out : -1, setup.err == -1 ? err : -1}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return pid_ > 0;
    }

    pid_t pid() const { return pid_; }

    // Waits for the end, at most `seconds`; killed then.
    Outcome Finish(int seconds) {
        Outcome outcome;
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                outcome.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        outcome.exited = !outcome.timedOut && WIFEXITED(status);
        outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
        outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        outcome.err = ReadFile(dir_ + "/stderr.txt");
        return outcome;
    }

  private:
    pid_t pid_ = -1;
    std::string dir_;
};

// True while one of the process's threads waits in a write.
bool BlockedInWrite(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        long call = -1;
        std::istringstream(ReadFile(task.path().string() + "/syscall")) >> call;
        if (call == SYS_write) {
            return true;
        }
    }
    return false;
}

// Descriptors of a case, closed with it.
struct Descriptors {
    std::vector<int> open;
    ~Descriptors() {
        for (int fd : open) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    int Keep(int fd) {
        open.push_back(fd);
        return fd;
    }
    void Close(int fd) {
        for (int& kept : open) {
            if (kept == fd) {
                close(fd);
                kept = -1;
            }
        }
    }
};

struct Pipe {
    int read = -1;
    int write = -1;
};

// A pipe; when `full`, at its smallest size and full, so that the program's writes block.
Pipe MakePipe(Descriptors* fds, bool full) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
    }
    Pipe made{fds->Keep(ends[0]), fds->Keep(ends[1])};
    if (full) {
        fcntl(made.write, F_SETPIPE_SZ, 4096);
        fcntl(made.write, F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        while (write(made.write, block.data(), block.size()) > 0) {
        }
        fcntl(made.write, F_SETFL, 0);
    }
    return made;
}

// Of a snapshot: empty when it is a whole 480x272 BMP file, else what is wrong.
std::string SnapshotFault(const std::string& path) {
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) {
        return "no BMP header, " + std::to_string(bytes.size()) + " bytes";
    }
    uint32_t declared = 0;
    memcpy(&declared, bytes.data() + 2, 4);
    if (declared != bytes.size()) {
        return "cut short: " + std::to_string(bytes.size()) + " of " + std::to_string(declared) +
               " bytes";
    }
    e2e::Image image = e2e::Image::Load(path);
    if (image.width() != 480 || image.height() != 272) {
        return "not a 480x272 picture";
    }
    return "";
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += name + " ";
    }
    return text;
}

bool HasSoundDevice() {
    glob_t found;
    const bool alsa = glob("/dev/snd/pcmC*D*p", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return alsa || Exists("/dev/dsp");
}

// One case: how the program is started, what happens while it runs, and what must hold.
struct Case {
    e2e::TempDir dir;
    Setup setup;
    Descriptors fds;
    Pipe pipe;         // for the cases that need one
    int display = -1;  // an X display number nothing uses, for the cases that need one
    std::string File(const std::string& name) const { return dir.File(name); }
};

struct Row {
    const char* name;
    std::function<void(Case&)> setUp;
    std::function<void(Case&, Program&)> during;  // may be empty
    int status;
    // Standard error, whole; null: not checked (it is a pipe, or closed).
    std::function<std::string(const Case&)> err;
    std::function<void(const Case&)> check;  // may be empty
};

const std::string kLine = "NONE\nCROSS\nNONE\n";
const char* const kNoDisplayAdvice =
    "; set DISPLAY, or SDL_VIDEODRIVER=dummy to run without a window";

std::function<std::string(const Case&)> Err(const std::string& text) {
    return [text](const Case&) { return text; };
}

void ExpectNothingAt(const Case& c, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        EXPECT_FALSE(Exists(c.File(name))) << name << " was made by a refused run";
    }
}

// A refused run: its settings are relative to the case's folder, which the program
// starts in.
Row Refused(const char* name, std::vector<std::string> env, const std::string& message,
            std::vector<std::string> untouched) {
    return {name,
            [env](Case& c) {
                c.setup.launch.env = env;
                WriteFile(c.File("old-trace"), "old\n");
            },
            nullptr,
            kRefusedStatus,
            Err(message + "\n"),
            [untouched](const Case& c) {
                ExpectNothingAt(c, untouched);
                EXPECT_EQ("old\n", ReadFile(c.File("old-trace")))
                    << "a refused run empties no file";
            }};
}

// Standard output (or error) appended to a log that already holds a line; the trace
// names the descriptor.
Row AppendedTrace(const char* name, const char* trace, bool onStderr) {
    return {name,
            [trace, onStderr](Case& c) {
                WriteFile(c.File("app.log"), "old log\n");
                (onStderr ? c.setup.err : c.setup.out) =
                    c.fds.Keep(open(c.File("app.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
                c.setup.launch.env = {std::string("PSP_HOST_TRACE=") + trace};
            },
            nullptr,
            0,
            nullptr,
            [](const Case& c) {
                const std::vector<std::string> lines = e2e::ReadLines(c.File("app.log"));
                ASSERT_GE(lines.size(), 3u);
                EXPECT_EQ("old log", lines.front()) << "the log's old content is kept";
                EXPECT_EQ("thread-create update_thread priority=17 stack=4000 id=1", lines[1]);
                EXPECT_EQ("exit-game", lines.back());
            }};
}

std::vector<Row> Rows() {
    return {
        {"standard error on a pipe nobody reads, then SIGTERM",
         [](Case& c) {
             c.setup.launch.program =
                 e2e::CopyProgram(e2e::PlainProgram(), c.dir.path(), {"images/logo.jpg"});
             c.setup.launch.script = "NONE*100000\n";
             c.pipe = MakePipe(&c.fds, true);
             c.setup.err = c.pipe.write;
             c.setup.launch.env = {"PSP_HOST_TRACE=" + c.File("trace.txt")};
         },
         [](Case&, Program& program) {
             ASSERT_TRUE(WaitFor([&] { return BlockedInWrite(program.pid()); }, 20))
                 << "the program never blocked writing \"No image loaded\"";
             kill(program.pid(), SIGTERM);
         },
         0, nullptr,
         [](const Case& c) {
             const std::vector<std::string> trace = e2e::ReadLines(c.File("trace.txt"));
             ASSERT_FALSE(trace.empty());
             EXPECT_EQ("exit-game", trace.back()) << "the end went its whole way";
         }},
        {"the trace on standard output, a pipe nobody reads, then SIGTERM",
         [](Case& c) {
             c.setup.launch.script = "NONE*100000\n";
             c.pipe = MakePipe(&c.fds, true);
             c.setup.out = c.pipe.write;
             c.setup.launch.env = {"PSP_HOST_TRACE=/dev/stdout"};
         },
         [](Case&, Program& program) {
             ASSERT_TRUE(WaitFor([&] { return BlockedInWrite(program.pid()); }, 20))
                 << "the program never blocked writing the trace";
             kill(program.pid(), SIGTERM);
         },
         kLostOutputStatus,
         Err("psphost: PSP_HOST_TRACE: cannot write /dev/stdout: still blocked after the end's "
             "1.5 seconds (trace lines are lost)\n"),
         nullptr},
        {"the trace on standard output, a pipe whose reader leaves",
         [](Case& c) {
             c.setup.launch.script = "NONE*60\n";
             c.setup.launch.snapshots = true;
             c.pipe = MakePipe(&c.fds, false);
             c.setup.out = c.pipe.write;
             c.setup.launch.env = {"PSP_HOST_TRACE=/dev/stdout", "PSP_HOST_REALTIME=1"};
         },
         [](Case& c, Program&) {
             // As `| head -n 2`: two lines read, then the reader is gone.
             int lines = 0;
             char byte;
             while (lines < 2 && read(c.pipe.read, &byte, 1) == 1) {
                 lines += byte == '\n';
             }
             c.fds.Close(c.pipe.read);
         },
         kLostOutputStatus,
         Err("psphost: PSP_HOST_TRACE: cannot write /dev/stdout: Broken pipe (trace lines are "
             "lost)\n"),
         [](const Case& c) {
             EXPECT_TRUE(Exists(c.File("snapshots/0061.bmp"))) << "the run went on to its end";
         }},
        {"a trace that cannot be written",
         [](Case& c) { c.setup.launch.env = {"PSP_HOST_TRACE=/dev/full"}; }, nullptr,
         kLostOutputStatus,
         Err("psphost: PSP_HOST_TRACE: cannot write /dev/full: No space left on device (trace "
             "lines are lost)\n"),
         nullptr},
        {"a disk full in the first snapshot",
         [](Case& c) {
             c.setup.launch.snapshots = true;
             c.setup.fileSizeLimit = 100000;
         },
         nullptr, kLostOutputStatus,
         [](const Case& c) {
             return "psphost: cannot save snapshot " + c.File("snapshots/0002.bmp") +
                    ": File too large (no further snapshots)\n";
         },
         [](const Case& c) {
             EXPECT_EQ(
                 "", Joined(Names(c.File("snapshots"))) + Joined(Names(c.File("snapshots"), true)))
                 << "no partial file stays";
         }},
        {"a snapshot folder where no file can be made",
         [](Case& c) { c.setup.launch.env = {"PSP_HOST_SNAPSHOTS=/proc"}; }, nullptr,
         kLostOutputStatus,
         Err("psphost: cannot save snapshot /proc/0002.bmp: No such file or directory (no "
             "further snapshots)\n"),
         nullptr},
        {"SIGTERM while snapshots are written",
         [](Case& c) {
             c.setup.launch.snapshots = true;
             c.setup.launch.script = "NONE*10000\n";  // five-digit names
         },
         [](Case& c, Program& program) {
             ASSERT_TRUE(WaitFor([&] { return Names(c.File("snapshots")).size() >= 20; }, 30));
             kill(program.pid(), SIGTERM);
         },
         0, Err(""),
         [](const Case& c) {
             EXPECT_EQ("", Joined(Names(c.File("snapshots"), true))) << "temporary files left";
             const std::vector<std::string> names = Names(c.File("snapshots"));
             ASSERT_GE(names.size(), 20u);
             for (size_t i = 0; i < names.size(); ++i) {
                 char expected[32];
                 snprintf(expected, sizeof expected, "%05zu.bmp", i + 2);
                 ASSERT_EQ(expected, names[i]) << "names in read order, nothing else";
                 EXPECT_EQ("", SnapshotFault(c.File("snapshots/" + names[i]))) << names[i];
             }
         }},
        {"links planted in the snapshot folder",
         [](Case& c) {
             c.setup.launch.snapshots = true;
             fs::create_directory(c.File("snapshots"));
             WriteFile(c.File("precious"), "precious\n");
             fs::create_symlink(c.File("precious"), c.File("snapshots/0003.bmp"));
             fs::create_symlink(c.File("planted"), c.File("snapshots/0004.bmp"));
         },
         [](Case& c, Program& program) {
             // And at the temporary names the program tries first, as another user who
             // knows its process id would.
             const std::string pid = std::to_string(program.pid());
             fs::create_symlink(c.File("precious"),
                                c.File("snapshots/.0002.bmp." + pid + ".0.part"));
             fs::create_symlink(c.File("planted"),
                                c.File("snapshots/.0003.bmp." + pid + ".0.part"));
         },
         0, Err(""),
         [](const Case& c) {
             EXPECT_TRUE(ReadFile(c.File("precious")) == "precious\n") << "written through a link";
             EXPECT_FALSE(Exists(c.File("planted")));
             for (const char* name : {"0002.bmp", "0003.bmp", "0004.bmp"}) {
                 const std::string path = c.File("snapshots/") + name;
                 EXPECT_FALSE(fs::is_symlink(path)) << name;
                 EXPECT_EQ("", SnapshotFault(path)) << name;
             }
         }},
        {"the snapshot folder replaced by a link during the run",
         [](Case& c) {
             c.setup.launch.snapshots = true;
             c.setup.launch.script = "NONE*30\n";
             c.setup.launch.env = {"PSP_HOST_REALTIME=1"};
             fs::create_directory(c.File("elsewhere"));
         },
         [](Case& c, Program&) {
             ASSERT_TRUE(WaitFor([&] { return Exists(c.File("snapshots/0002.bmp")); }, 20));
             fs::rename(c.File("snapshots"), c.File("moved"));
             fs::create_directory_symlink(c.File("elsewhere"), c.File("snapshots"));
         },
         0, Err(""),
         [](const Case& c) {
             EXPECT_EQ("", Joined(Names(c.File("elsewhere"))));
             EXPECT_EQ("", SnapshotFault(c.File("moved/0031.bmp"))) << "the last read's";
         }},
        Refused("a new snapshot folder with a trace that cannot be opened",
                {"PSP_HOST_SNAPSHOTS=newdir", "PSP_HOST_TRACE=/nonexistent/t"},
                "psphost: PSP_HOST_TRACE: cannot open /nonexistent/t: No such file or directory",
                {"newdir"}),
        Refused("a new trace with a snapshot folder that cannot be made",
                {"PSP_HOST_TRACE=newtrace", "PSP_HOST_SNAPSHOTS=/nonexistent/a/b"},
                "psphost: PSP_HOST_SNAPSHOTS: cannot make folder /nonexistent/a/b: No such file "
                "or directory",
                {"newtrace"}),
        Refused("a new trace with a snapshot folder that cannot be made in its folder",
                {"PSP_HOST_TRACE=newtrace", "PSP_HOST_SNAPSHOTS=/proc/shots"},
                "psphost: PSP_HOST_SNAPSHOTS: cannot make folder /proc/shots: No such file or "
                "directory",
                {"newtrace"}),
        Refused("an old trace with a bad script",
                {"PSP_HOST_TRACE=old-trace", "PSP_HOST_SNAPSHOTS=newdir",
                 "PSP_HOST_INPUT=/nonexistent/script"},
                "psphost: PSP_HOST_INPUT: cannot read controller script /nonexistent/script: No "
                "such file or directory",
                {"newdir"}),
        {"standard error closed",
         [](Case& c) {
             c.setup.launch.program =
                 e2e::CopyProgram(e2e::PlainProgram(), c.dir.path(), {"images/logo.jpg"});
             c.setup.err = kClosed;
             c.setup.launch.env = {"PSP_HOST_TRACE=" + c.File("trace.txt")};
         },
         nullptr, 0, nullptr,
         [](const Case& c) {
             const std::string trace = ReadFile(c.File("trace.txt"));
             EXPECT_EQ(std::string::npos, trace.find("No image loadeddelay")) << trace;
             for (const std::string& line : e2e::ReadLines(c.File("trace.txt"))) {
                 EXPECT_TRUE(line.find("No image loaded") == std::string::npos ||
                             line == "debug-print No image loaded")
                     << line;
             }
             EXPECT_NE(std::string::npos, trace.find("\ndelay 1500000\n")) << trace;
         }},
        AppendedTrace("the trace on /dev/stdout, appended to a log", "/dev/stdout", false),
        AppendedTrace("the trace on /dev/stderr, appended to a log", "/dev/stderr", true),
        {"no display and no video driver chosen",
         [](Case& c) {
             c.setup.launch.env = {"SDL_VIDEODRIVER", "DISPLAY"};
         },
         nullptr, kRefusedStatus,
         Err(std::string("psphost: DISPLAY is not set") + kNoDisplayAdvice + "\n"),
         [](const Case& c) {
             EXPECT_EQ(0u, ReadFile(c.File("stdout.txt")).size()) << "bytes drawn on the terminal";
         }},
        {"an X display that cannot be opened, the video driver chosen empty",
         [](Case& c) {
             c.display = e2e::UnusedDisplayNumber();
             ASSERT_GE(c.display, 0) << "no free display number";
             c.setup.launch.env = {"SDL_VIDEODRIVER=", "DISPLAY=:" + std::to_string(c.display)};
         },
         nullptr, kRefusedStatus,
         [](const Case& c) {
             return "psphost: the X display DISPLAY=\":" + std::to_string(c.display) +
                    "\" cannot be opened" + kNoDisplayAdvice + "\n";
         },
         [](const Case& c) {
             EXPECT_EQ(0u, ReadFile(c.File("stdout.txt")).size()) << "bytes drawn on the terminal";
         }},
        {"no sound device and no audio driver chosen",
         [](Case& c) {
             c.setup.launch.program = e2e::MusicProgram();
             fs::create_directory(c.File("run"));
             c.setup.launch.env = {"SDL_AUDIODRIVER", "PULSE_SERVER",
                                   "XDG_RUNTIME_DIR=" + c.File("run")};
         },
         nullptr, 0,
         Err("psphost: no sound device found: SDL's dummy audio driver, no sound (set "
             "SDL_AUDIODRIVER to choose another)\n"),
         nullptr},
    };
}

TEST(OutputTest, EveryRunEndsAsAskedAndLeavesOnlyWholeOutputWhereTheUserAskedForIt) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name).find("sound") != std::string::npos && HasSoundDevice()) {
            std::printf("skipped \"%s\": this machine has a sound device\n", row.name);
            continue;
        }
        Case c;
        row.setUp(c);
        Program program;
        ASSERT_TRUE(program.Start(c.setup, c.dir.path()));
        if (row.during) {
            row.during(c, program);
        }
        const Outcome outcome = program.Finish(60);
        EXPECT_TRUE(outcome.exited) << outcome.Describe();
        EXPECT_EQ(row.status, outcome.status) << outcome.Describe();
        if (row.err) {
            EXPECT_EQ(row.err(c), outcome.err);
        }
        if (row.check) {
            row.check(c);
        }
    }
}

}  // namespace
