// The end of the built program: its last writes within one time limit, a trace line given
// up as lost output, a library's own exit, a chosen video driver that cannot start while
// snapshots are asked for, the trace's last line after a signal in the middle of the
// snapshots, and SIGHUP.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Names;
using Clock = std::chrono::steady_clock;

const int kLostOutputStatus = 3;

// The trace of a run that is still in its start-up when its last line "delay 1500000"
// comes; after it the program writes no line until the exit request.
const std::vector<std::string> kStartUp = {
    "thread-create update_thread priority=17 stack=4000 id=1",
    "thread-start 1",
    "callback-create Exit Callback id=2",
    "exit-callback-register 2",
    "thread-create update_thread priority=17 stack=4000 id=3",
    "thread-start 3",
    "callback-create Exit Callback id=4",
    "exit-callback-register 4",
    "delay 1500000",
    "delay 1500000",
};

std::vector<std::string> Then(std::vector<std::string> lines,
                              const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end > start) {
            lines.push_back(text.substr(start, end - start));
        }
    }
    return lines;
}

// The trace on a FIFO: the test holds its read end, and a write end to fill it with empty
// lines, so that the program's writes block as they would on a pipe that nobody reads.
class TracePipe {
  public:
    ~TracePipe() {
        for (int fd : {read_, fill_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    bool Open(const std::string& path) {
        path_ = path;
        if (mkfifo(path.c_str(), 0600) != 0) {
            return false;
        }
        read_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        fill_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return read_ >= 0 && fill_ >= 0;
    }

    const std::string& path() const { return path_; }

    // Takes what the FIFO holds now.
    void Drain() {
        char buffer[65536];
        for (ssize_t length; (length = read(read_, buffer, sizeof buffer)) > 0;) {
            taken_.append(buffer, static_cast<size_t>(length));
        }
    }

    // Reads until `line` has come `count` times; false after 30 seconds.
    bool ReadUntil(const std::string& line, int count) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        for (std::vector<std::string> lines = Lines();
             std::count(lines.begin(), lines.end(), line) < count; lines = Lines()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            pollfd ready{read_, POLLIN, 0};
            poll(&ready, 1, 100);
            Drain();
        }
        return true;
    }

    // Fills the FIFO to its last byte: the program's next write blocks.
    void Fill() {
        const std::string block(4096, '\n');
        while (write(fill_, block.data(), block.size()) > 0) {
        }
        while (write(fill_, "\n", 1) > 0) {
        }
    }

    // Reads while the program runs.
    void ReadWhileRunning(e2e::Child& child) {
        while (child.Running()) {
            Drain();
            Sleep(5);
        }
        Drain();
    }

    // The trace lines read so far, without the empty lines of the filling.
    std::vector<std::string> Lines() const { return LinesOf(taken_); }

  private:
    std::string path_;
    int read_ = -1;
    int fill_ = -1;
    std::string taken_;
};

struct Case {
    e2e::TempDir dir;
    e2e::Launch launch;
    TracePipe trace;
    int run = 0;  // the number of the run, from 0, in a row run several times
    Case() { launch.program = e2e::PlainProgram(); }
    std::string File(const std::string& name) const { return dir.File(name); }
};

struct Row {
    const char* name;
    int runs;
    std::function<void(Case&)> setUp;
    std::function<void(Case&, e2e::Child&)> during;  // may be empty
    int status;
    std::function<std::string(const Case&)> err;  // standard error, whole
    std::function<void(Case&)> check;             // may be empty
};

std::string TraceGivenUp(const Case& c) {
    return "psphost: PSP_HOST_TRACE: cannot write " + c.trace.path() +
           ": still blocked after the end's 1.5 seconds (trace lines are lost)\n";
}

std::function<std::string(const Case&)> Err(const std::string& text) {
    return [text](const Case&) { return text; };
}

// A long scripted run in real time whose trace is the FIFO; it has ended its start-up and
// the FIFO is full.
void TraceOnAFullPipe(Case& c, int samples) {
    ASSERT_TRUE(c.trace.Open(c.File("trace")));
    c.launch.script = "NONE*" + std::to_string(samples) + "\n";
    c.launch.snapshots = false;
    c.launch.env = {"PSP_HOST_REALTIME=1", "PSP_HOST_TRACE=" + c.trace.path()};
}

void FillAfterStartUp(Case& c) {
    ASSERT_TRUE(c.trace.ReadUntil("delay 1500000", 2)) << "no start-up";
    c.trace.Fill();
}

// SIGTERM on a full trace; 0.3 s later the trace is read again when `read`.
std::function<void(Case&, e2e::Child&)> EndOnAFullPipe(bool read) {
    return [read](Case& c, e2e::Child& child) {
        FillAfterStartUp(c);
        kill(child.pid(), SIGTERM);
        Sleep(300);
        if (read) {
            c.trace.ReadWhileRunning(child);
        }
    };
}

void ExpectTraceLines(const Case& c, const std::vector<std::string>& expected) {
    EXPECT_EQ(expected, c.trace.Lines());
}

// The library stand-in that calls exit(`status`) in the program's `flip`th SDL_Flip.
void LibraryExit(Case& c, int flip, int status) {
    const char* asan = getenv("ASAN_OPTIONS");
    c.launch.script = "NONE*10\n";
    c.launch.snapshots = false;
    c.launch.env = {
        "LD_PRELOAD=" EXIT_PRELOAD,
        // An ASan-built program checks that its runtime comes first among the libraries.
        std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0",
        "EXIT_PRELOAD_AT=" + std::to_string(flip) + " " + std::to_string(status),
        "PSP_HOST_TRACE=" + c.File("trace.txt"),
    };
}

// A long scripted run with snapshots and a trace file; `signal` once a few snapshots (from
// two to six, by the run's number) are saved.
void SnapshotsThenSignal(Case& c) {
    c.launch.script = "NONE*10000\n";
    c.launch.env = {"PSP_HOST_TRACE=" + c.File("trace.txt")};
}

std::function<void(Case&, e2e::Child&)> SignalAfterSnapshots(int signal) {
    return [signal](Case& c, e2e::Child& child) {
        const size_t wanted = 2 + static_cast<size_t>(c.run % 5);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Names(c.File("snapshots"), false).size() < wanted && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        kill(child.pid(), signal);
    };
}

// Whole snapshots in read order, no temporary file, each traced snapshot saved, and the
// trace ends with the exit request's lines.
void ExpectSnapshotsAndTraceEnd(const Case& c) {
    EXPECT_EQ(std::vector<std::string>{}, Names(c.File("snapshots"), true))
        << "temporary files left";
    const std::vector<std::string> names = Names(c.File("snapshots"), false);
    ASSERT_GE(names.size(), 2u);
    for (size_t i = 0; i < names.size(); ++i) {
        char expected[32];
        snprintf(expected, sizeof expected, "%05zu.bmp", i + 2);
        ASSERT_EQ(expected, names[i]) << "names in read order, nothing else";
        e2e::Image image = e2e::Image::Load(c.File("snapshots/" + names[i]));
        EXPECT_EQ(480, image.width()) << names[i];
    }
    const std::vector<std::string> trace = e2e::ReadLines(c.File("trace.txt"));
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ("exit-game", trace.back()) << "the last line";
    EXPECT_EQ(1, e2e::CountLinesEqualTo(trace, "exit-game"));
    EXPECT_EQ(1, e2e::CountLinesEqualTo(trace, "exit-request"));
    for (const std::string& line : trace) {
        if (line.compare(0, 9, "snapshot ") == 0) {
            EXPECT_TRUE(fs::exists(c.File("snapshots/" + line.substr(9) + ".bmp")))
                << "traced, never saved: " << line;
        }
    }
}

std::vector<Row> Rows() {
    return {
        {"the trace's reader reads nothing from the end of the start-up until after the end of "
         "the script",
         1, [](Case& c) { TraceOnAFullPipe(c, 300); },
         [](Case& c, e2e::Child&) { FillAfterStartUp(c); }, kLostOutputStatus, TraceGivenUp,
         [](Case& c) {
             c.trace.Drain();
             ExpectTraceLines(c, kStartUp);
         }},
        {"SIGTERM with the trace's pipe full, nobody reading", 1,
         [](Case& c) { TraceOnAFullPipe(c, 100000); }, EndOnAFullPipe(false), kLostOutputStatus,
         TraceGivenUp,
         [](Case& c) {
             c.trace.Drain();
             ExpectTraceLines(c, kStartUp);
         }},
        {"SIGTERM with the trace's pipe full, read again 0.3 s later", 1,
         [](Case& c) { TraceOnAFullPipe(c, 100000); }, EndOnAFullPipe(true), 0, Err(""),
         [](Case& c) {
             ExpectTraceLines(c, Then(kStartUp, {"exit-request", "exit-game"}));
         }},
        {"a library's exit(1) in the second splash", 1, [](Case& c) { LibraryExit(c, 2, 1); },
         nullptr, 1, Err("exit preload: exit(1)\n"),
         [](Case& c) {
             const std::vector<std::string> trace = e2e::ReadLines(c.File("trace.txt"));
             EXPECT_EQ(Then(std::vector<std::string>(kStartUp.begin(), kStartUp.end() - 1),
                            {"exit 1", "exit-game"}),
                       trace)
                 << "no exit request; the library's exit, then the last line";
         }},
        {"a library's exit(0) in the first splash", 1, [](Case& c) { LibraryExit(c, 1, 0); },
         nullptr, 0, Err("exit preload: exit(0)\n"),
         [](Case& c) {
             const std::vector<std::string> trace = e2e::ReadLines(c.File("trace.txt"));
             EXPECT_EQ(Then(std::vector<std::string>(kStartUp.begin(), kStartUp.end() - 2),
                            {"exit 0", "exit-game"}),
                       trace);
         }},
        {"SDL_VIDEODRIVER=bogus with snapshots asked for", 1,
         [](Case& c) {
             c.launch.script = "NONE*5\n";
             c.launch.env = {"SDL_VIDEODRIVER=bogus"};
         },
         nullptr, kLostOutputStatus,
         [](const Case& c) {
             return "unable to initialize SDL\npsphost: cannot save snapshot " +
                    c.File("snapshots/0002.bmp") +
                    ": no video mode is set (no further snapshots)\n";
         },
         [](Case& c) { EXPECT_EQ(std::vector<std::string>{}, Names(c.File("snapshots"), false)); }},
        {"SDL_VIDEODRIVER=x11 without a display, with snapshots asked for", 1,
         [](Case& c) {
             c.launch.script = "NONE*5\n";
             c.launch.env = {"SDL_VIDEODRIVER=x11", "DISPLAY"};
         },
         nullptr, kLostOutputStatus,
         [](const Case& c) {
             return "unable to initialize SDL\npsphost: cannot save snapshot " +
                    c.File("snapshots/0002.bmp") +
                    ": no video mode is set (no further snapshots)\n";
         },
         nullptr},
        {"SIGTERM while snapshots are written", 30, SnapshotsThenSignal,
         SignalAfterSnapshots(SIGTERM), 0, Err(""), ExpectSnapshotsAndTraceEnd},
        {"SIGHUP while snapshots are written", 10, SnapshotsThenSignal,
         SignalAfterSnapshots(SIGHUP), 0, Err(""), ExpectSnapshotsAndTraceEnd},
    };
}

// The failures reported so far in the running test.
int Failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

TEST(EndTest, EveryEndWritesItsOutputWholeOrFailsAndTracesNothingAfterItsLastLine) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        // A row run several times stops at its first failing run.
        const int failuresBefore = Failures();
        for (int run = 0; run < row.runs && Failures() == failuresBefore; ++run) {
            SCOPED_TRACE("run " + std::to_string(run + 1));
            Case c;
            c.run = run;
            row.setUp(c);
            e2e::Child child;
            ASSERT_TRUE(child.Start(c.launch, c.dir));
            if (row.during) {
                row.during(c, child);
            }
            e2e::RunResult result;
            if (!child.Wait(60, &result)) {
                ADD_FAILURE() << "still running after 60 seconds";
                continue;
            }
            EXPECT_TRUE(result.exited) << result.Describe();
            EXPECT_EQ(row.status, result.status) << result.Describe();
            EXPECT_EQ(row.err(c), result.stderrText);
            if (row.check) {
                row.check(c);
            }
        }
    }
}

}  // namespace
