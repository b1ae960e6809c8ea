// The end of the built program: the exit request by signal, a trace read again after it,
// a second signal while the end waits on a blocked write, a library's own exit, and the
// trace's last line after a signal in the middle of the snapshots.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "launcher.h"
#include "row_name.h"

namespace {

namespace fs = std::filesystem;
using e2e::Names;
using launch::ReadFile;
using Clock = std::chrono::steady_clock;

// The trace of the plain program until the end of its splash waits; after them it writes no
// line until the exit request.
std::vector<std::string> StartUp() {
    std::vector<std::string> lines = launch::kStartTrace;
    for (const std::string& line : launch::ExitCallbackTrace(3)) {
        lines.push_back(line);
    }
    lines.push_back("delay 1500000");
    lines.push_back("delay 1500000");
    return lines;
}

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
    for (const std::string& line : launch::Lines(text)) {
        if (!line.empty()) {
            lines.push_back(line);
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
    void ReadWhileRunning(launch::Process& process) {
        while (process.Running()) {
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

struct Case : e2e::HostRun {
    TracePipe trace;
    launch::Pipe pipe;
};

using Row = e2e::HostRow<Case>;

std::function<std::string(const Case&)> Err(const std::string& text) {
    return [text](const Case&) { return text; };
}

// The library stand-in that calls exit(`status`) in the program's `flip`th SDL_Flip.
void LibraryExit(Case& c, int flip, int status, const std::string& trace) {
    c.launch.script = "NONE*10\n";
    c.launch.env = {
        "LD_PRELOAD=" EXIT_PRELOAD,
        e2e::AsanLinkOrderUnchecked(),
        "EXIT_PRELOAD_AT=" + std::to_string(flip) + " " + std::to_string(status),
        "PSP_HOST_TRACE=" + trace,
    };
}

// An interactive run with its trace file, sent `signal` once it has ended its splash waits.
Row SignalInTheLoop(const char* name, int signal) {
    return {name,
            [](Case& c) {
                c.launch.script = "";
                c.launch.env = {"PSP_HOST_TRACE=" + c.File("trace.txt")};
            },
            [signal](Case& c) {
                ASSERT_TRUE(launch::WaitUntil(
                    [&] {
                        return e2e::CountLinesStartingWith(e2e::ReadLines(c.File("trace.txt")),
                                                           "delay ") == 2;
                    },
                    30));
                Sleep(100);
                c.process.Signal(signal);
            },
            0,
            Err(""),
            [](Case& c) {
                const std::vector<std::string> trace = e2e::ReadLines(c.File("trace.txt"));
                EXPECT_EQ(Then(StartUp(), {"exit-request", "exit-game"}), trace);
            }};
}

std::vector<Row> Rows() {
    return {
        SignalInTheLoop("SigintInTheLoop", SIGINT),
        SignalInTheLoop("SigtermInTheLoop", SIGTERM),
        SignalInTheLoop("SighupInTheLoop", SIGHUP),
        {"SigtermWithTheTracePipeFullReadAgainLater",
         [](Case& c) {
             ASSERT_TRUE(c.trace.Open(c.File("trace")));
             c.launch.script = "NONE*100000\n";
             c.launch.env = {"PSP_HOST_REALTIME=1", "PSP_HOST_TRACE=" + c.trace.path()};
         },
         [](Case& c) {
             ASSERT_TRUE(c.trace.ReadUntil("delay 1500000", 2)) << "no start-up";
             c.trace.Fill();
             c.process.Signal(SIGTERM);
             Sleep(300);
             c.trace.ReadWhileRunning(c.process);
         },
         0, Err(""),
         [](Case& c) {
             EXPECT_EQ(Then(StartUp(), {"exit-request", "exit-game"}), c.trace.Lines());
         }},
        {"LibraryExitOneInTheSecondSplash",
         [](Case& c) { LibraryExit(c, 2, 1, c.File("trace.txt")); }, nullptr, 1,
         Err("exit preload: exit(1)\n"),
         [](Case& c) {
             const std::vector<std::string> startUp = StartUp();
             EXPECT_EQ(Then(std::vector<std::string>(startUp.begin(), startUp.end() - 1),
                            {"exit 1", "exit-game"}),
                       e2e::ReadLines(c.File("trace.txt")))
                 << "no exit request; the library's exit, then the last line";
         }},
        {"LibraryExitZeroInTheFirstSplash",
         [](Case& c) { LibraryExit(c, 1, 0, c.File("trace.txt")); }, nullptr, 0,
         Err("exit preload: exit(0)\n"),
         [](Case& c) {
             const std::vector<std::string> startUp = StartUp();
             EXPECT_EQ(Then(std::vector<std::string>(startUp.begin(), startUp.end() - 2),
                            {"exit 0", "exit-game"}),
                       e2e::ReadLines(c.File("trace.txt")));
         }},
        // The library's status is the cause of the end, and wins over the lost output's 3.
        {"LibraryExitOneWithTheTraceLost", [](Case& c) { LibraryExit(c, 2, 1, "/dev/full"); },
         nullptr, 1,
         Err("psphost: PSP_HOST_TRACE: cannot write /dev/full: No space left on device (trace "
             "lines are lost)\nexit preload: exit(1)\n"),
         nullptr},
    };
}

class EndTest : public ::testing::TestWithParam<Row> {};

TEST_P(EndTest, EndsWithItsStatusAndTracesNothingAfterItsLastLine) {
    e2e::RunRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, EndTest, ::testing::ValuesIn(Rows()), RowName());

// --- A second exit signal ---

struct BlockedRow {
    const char* name;
    bool onStderr;  // the debug message on a blocked standard error; else the trace on stdout
    int signal;
};

std::ostream& operator<<(std::ostream& out, const BlockedRow& row) {
    return out << row.name;
}

class SecondSignalTest : public ::testing::TestWithParam<BlockedRow> {};

// The first signal asks for the end, which waits for the blocked write without a time limit;
// the second ends the process at once, as the signal does by default.
TEST_P(SecondSignalTest, EndsTheProcessWhileTheEndWaitsForABlockedWrite) {
    const BlockedRow& row = GetParam();
    Case c;
    c.launch.script = "NONE*100000\n";
    if (row.onStderr) {
        c.launch.program = e2e::CopyProgram(e2e::PlainProgram(), c.dir.path(), {"images/logo.jpg"});
        c.launch.env = {"PSP_HOST_TRACE=" + c.File("trace.txt")};
    } else {
        c.launch.env = {"PSP_HOST_TRACE=/dev/stdout"};
    }
    c.pipe.Fill();
    (row.onStderr ? c.Prepare().err : c.Prepare().out) = launch::Stream::Descriptor(c.pipe.write());
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(launch::WaitUntil([&] { return launch::BlockedInWrite(c.pid()); }, 20))
        << "the program never blocked writing";
    c.process.Signal(row.signal);
    launch::Outcome outcome;
    EXPECT_FALSE(c.process.WaitFor(3, &outcome))
        << "the first signal ended a run whose write blocks: " << outcome.Describe();
    c.process.Signal(row.signal);
    outcome = c.Finish(13);
    EXPECT_TRUE(outcome.KilledBy(row.signal)) << outcome.Describe();
}

INSTANTIATE_TEST_SUITE_P(Rows, SecondSignalTest,
                         ::testing::Values(BlockedRow{"TraceOnAPipeNobodyReads", false, SIGTERM},
                                           BlockedRow{"StandardErrorOnAPipeNobodyReads", true,
                                                      SIGINT}),
                         RowName());

// --- A signal in the middle of the snapshots ---

struct SnapshotSignalRow {
    const char* name;
    int signal;
    int runs;  // the signal comes after two to six snapshots, by the run's number
};

std::ostream& operator<<(std::ostream& out, const SnapshotSignalRow& row) {
    return out << row.name;
}

class SnapshotSignalTest : public ::testing::TestWithParam<SnapshotSignalRow> {};

// Whole snapshots in read order, no temporary file, each traced snapshot saved, and the
// trace ends with the exit request's lines.
TEST_P(SnapshotSignalTest, LeavesWholeSnapshotsAndTheTraceEndsWithTheExitRequest) {
    const SnapshotSignalRow& row = GetParam();
    for (int run = 0; run < row.runs && !::testing::Test::HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        Case c;
        c.launch.script = "NONE*10000\n";  // five-digit names
        c.launch.snapshots = true;
        c.launch.env = {"PSP_HOST_TRACE=" + c.File("trace.txt")};
        ASSERT_TRUE(c.Start());
        const size_t wanted = 2 + static_cast<size_t>(run % 5);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Names(c.File("snapshots")).size() < wanted && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        c.process.Signal(row.signal);
        const launch::Outcome outcome = c.Finish();
        EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.Describe();
        EXPECT_EQ("", outcome.err);
        EXPECT_EQ(std::vector<std::string>{}, Names(c.File("snapshots"), true))
            << "temporary files left";
        const std::vector<std::string> names = Names(c.File("snapshots"));
        ASSERT_GE(names.size(), wanted);
        for (size_t i = 0; i < names.size(); ++i) {
            char expected[32];
            snprintf(expected, sizeof expected, "%05zu.bmp", i + 2);
            ASSERT_EQ(expected, names[i]) << "names in read order, nothing else";
            EXPECT_EQ("", e2e::SnapshotFault(c.File("snapshots/" + names[i]))) << names[i];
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
}

INSTANTIATE_TEST_SUITE_P(Rows, SnapshotSignalTest,
                         ::testing::Values(SnapshotSignalRow{"Sigterm", SIGTERM, 30},
                                           SnapshotSignalRow{"Sighup", SIGHUP, 10}),
                         RowName());

}  // namespace
