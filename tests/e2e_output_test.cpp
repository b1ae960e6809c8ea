// The built program's output when its surroundings go wrong: closed pipes, full disks, a
// video driver that cannot start, links planted in the snapshot folder, a closed standard
// error, and a trace that shares its descriptor with other output.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "launcher.h"
#include "row_name.h"

namespace {

namespace fs = std::filesystem;
using e2e::Names;
using launch::Exists;
using launch::kLostOutputStatus;
using launch::ReadFile;
using launch::Stream;

// Each name is followed by one space, so {"a", "b"} gives "a b " and an empty list gives "", which
// is what the checks compare against an empty folder.
std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += name + " ";
    }
    return text;
}

// --- Lost output: one message, the run goes on, status 3 ---

struct LostCase : e2e::HostRun {
    // The write end is handed to the program as its standard output by the first row; the test
    // reads the other end itself and then closes it.
    launch::Pipe pipe;
};

using LostRow = e2e::HostRow<LostCase>;

// The whole standard-error line the program is expected to print when a snapshot cannot be saved;
// for "/proc/0002.bmp" and "No such file or directory" it gives the line the shared-trace test
// also expects.
std::string SnapshotLost(const std::string& path, const std::string& why) {
    return "psphost: cannot save snapshot " + path + ": " + why + " (no further snapshots)\n";
}

// Each row gives a name, its setup, an optional step run while the program runs, the expected
// status, the expected standard error and an optional final check.
std::vector<LostRow> LostRows() {
    return {
        {"TraceOnAPipeWhoseReaderLeaves",
         [](LostCase& c) {
             // Sixty samples: the first is the priming read, reads 2 to 60 save snapshots 0002 to
             // 0060, and read 61, which finds the script's end, saves 0061.
             c.launch.script = "NONE*60\n";
             c.launch.snapshots = true;
             // Real time at 60 samples a second keeps the program writing trace lines for about a
             // second, long enough for the reader below to leave while it still runs.
             c.launch.env = {"PSP_HOST_TRACE=/dev/stdout", "PSP_HOST_REALTIME=1"};
             // The trace goes to /dev/stdout, which is now the pipe's write end.
             c.Prepare().out = Stream::Descriptor(c.pipe.write());
         },
         [](LostCase& c) {
             // As `| head -n 2`: two lines read, then the reader is gone.
             int lines = 0;
             char byte;
             // One byte at a time, so nothing past the second newline is taken; a failed read or
             // end of file also stops the loop.
             while (lines < 2 && read(c.pipe.read(), &byte, 1) == 1) {
                 lines += byte == '\n';
             }
             // With no reader left, the program's next write to the pipe fails with EPIPE, the
             // "Broken pipe" of the expected message.
             c.pipe.CloseRead();
         },
         kLostOutputStatus,
         [](const LostCase&) {
             return std::string(
                 "psphost: PSP_HOST_TRACE: cannot write /dev/stdout: Broken pipe (trace lines "
                 "are lost)\n");
         },
         [](const LostCase& c) {
             // Snapshot 0061 is the last one the script makes, so its presence shows the loss of
             // the trace did not end the run.
             EXPECT_TRUE(Exists(c.File("snapshots/0061.bmp"))) << "the run went on to its end";
         }},
        {"TraceOnAFullDevice",
         [](LostCase& c) {
             c.launch.snapshots = true;
             // Every write to /dev/full fails with ENOSPC, so the first trace line is already
             // lost.
             c.launch.env = {"PSP_HOST_TRACE=/dev/full"};
         },
         nullptr, kLostOutputStatus,
         [](const LostCase&) {
             return std::string(
                 "psphost: PSP_HOST_TRACE: cannot write /dev/full: No space left on device "
                 "(trace lines are lost)\n");
         },
         [](const LostCase& c) {
             EXPECT_EQ("", e2e::SnapshotFault(c.File("snapshots/0004.bmp")))
                 << "the run went on to its end";
         }},
        {"DiskFullInTheFirstSnapshot",
         [](LostCase& c) {
             c.launch.snapshots = true;
             // The limit is below the size of the first snapshot, so writing it fails with EFBIG,
             // "File too large".
             c.Prepare().fileSizeLimit = 100000;
         },
         nullptr, kLostOutputStatus,
         [](const LostCase& c) {
             return SnapshotLost(c.File("snapshots/0002.bmp"), "File too large");
         },
         [](const LostCase& c) {
             // Both listings joined must be empty: neither the torn file nor any snapshot after
             // 0002 may remain.
             EXPECT_EQ(
                 "", Joined(Names(c.File("snapshots"))) + Joined(Names(c.File("snapshots"), true)))
                 << "no partial file stays, and no later snapshot was tried";
         }},
        {"SnapshotFolderWhereNoFileCanBeMade",
         [](LostCase& c) { c.launch.env = {"PSP_HOST_SNAPSHOTS=/proc"}; }, nullptr,
         kLostOutputStatus,
         [](const LostCase&) {
             return SnapshotLost("/proc/0002.bmp", "No such file or directory");
         },
         nullptr},
        {"ChosenVideoDriverThatDoesNotExist",
         [](LostCase& c) {
             c.launch.script = "NONE*5\n";
             c.launch.snapshots = true;
             // SDL cannot start with an unknown driver; the program still runs its script, and
             // with no video mode its first snapshot is lost.
             c.launch.env = {"SDL_VIDEODRIVER=bogus"};
         },
         nullptr, kLostOutputStatus,
         [](const LostCase& c) {
             return "unable to initialize SDL\n" +
                    SnapshotLost(c.File("snapshots/0002.bmp"), "no video mode is set");
         },
         [](const LostCase& c) { EXPECT_EQ("", Joined(Names(c.File("snapshots")))); }},
        {"ChosenX11DriverWithoutADisplay",
         [](LostCase& c) {
             c.launch.script = "NONE*5\n";
             c.launch.snapshots = true;
             // Same expectations as the unknown driver: x11 must fail to start here as well.
             c.launch.env = {"SDL_VIDEODRIVER=x11", "DISPLAY"};
         },
         nullptr, kLostOutputStatus,
         [](const LostCase& c) {
             return "unable to initialize SDL\n" +
                    SnapshotLost(c.File("snapshots/0002.bmp"), "no video mode is set");
         },
         nullptr},
    };
}

class LostOutputTest : public ::testing::TestWithParam<LostRow> {};

TEST_P(LostOutputTest, IsReportedOnceAndTheRunEndsWithThree) {
    e2e::RunRow(GetParam());
}

// RowName gives each instance the row's own name.
INSTANTIATE_TEST_SUITE_P(Rows, LostOutputTest, ::testing::ValuesIn(LostRows()), RowName());

// A disk that fills in the middle of a trace line: the file keeps the whole lines before it.
TEST(TornTraceLineTest, DiskFullInTheMiddleOfALineLeavesOnlyWholeLines) {
    e2e::HostRun run;
    run.launch.env = {"PSP_HOST_TRACE=t"};
    // The third line of the start's trace ends at byte 106.
    run.Prepare().fileSizeLimit = 100;
    ASSERT_TRUE(run.Start());
    const launch::Outcome outcome = run.Finish();
    EXPECT_TRUE(outcome.ExitedWith(kLostOutputStatus)) << outcome.Describe();
    EXPECT_EQ("psphost: PSP_HOST_TRACE: cannot write t: File too large (trace lines are lost)\n",
              outcome.err);
    // The file must hold exactly the first two start-up lines: a torn third line would show up
    // here.
    EXPECT_EQ(launch::kStartTrace[0] + "\n" + launch::kStartTrace[1] + "\n",
              ReadFile(run.File("t")));
}

// --- Snapshots whole or absent ---

TEST(SnapshotLinkTest, LinksAtTheFinalNamesAreReplacedNeverWrittenThrough) {
    e2e::HostRun run;
    run.launch.snapshots = true;
    fs::create_directory(run.File("snapshots"));
    launch::WriteFile(run.File("precious"), "precious\n");
    // One link points at an existing file and the other dangles; both sit at names the program
    // saves its snapshots under.
    fs::create_symlink(run.File("precious"), run.File("snapshots/0003.bmp"));
    fs::create_symlink(run.File("planted"), run.File("snapshots/0004.bmp"));
    ASSERT_TRUE(run.Start());
    const launch::Outcome outcome = run.Finish();
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.Describe();
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ("precious\n", ReadFile(run.File("precious"))) << "written through a link";
    EXPECT_FALSE(Exists(run.File("planted"))) << "made through a dangling link";
    for (const char* name : {"0002.bmp", "0003.bmp", "0004.bmp"}) {
        const std::string path = run.File("snapshots/") + name;
        // Each snapshot must be a regular whole file, so the program replaced the links rather
        // than opening through them.
        EXPECT_FALSE(fs::is_symlink(path)) << name;
        EXPECT_EQ("", e2e::SnapshotFault(path)) << name;
    }
}

// A link planted at a snapshot's temporary name (which holds the program's pid, so it is
// planted once the program runs) is never written through: that snapshot is lost, the run
// tries no further one and ends with 3.
TEST(SnapshotLinkTest, LinkAtATemporaryNameLosesThatSnapshotNeverWritesThroughIt) {
    e2e::HostRun run;
    run.launch.snapshots = true;
    // Read 200 comes about 3.3 seconds in, long after the link below is made right after the
    // start.
    run.launch.script = "NONE*300\n";  // at 60 a second: read 200 comes after three seconds
    run.launch.env = {"PSP_HOST_REALTIME=1"};
    fs::create_directory(run.File("snapshots"));
    launch::WriteFile(run.File("precious"), "precious\n");
    ASSERT_TRUE(run.Start());
    // The temporary name holds the pid, known only after Start, so the link is made just then,
    // well before read 200 needs it.
    fs::create_symlink(run.File("precious"),
                       run.File("snapshots/.0200.bmp." + std::to_string(run.pid()) + ".part"));
    const launch::Outcome outcome = run.Finish();
    EXPECT_TRUE(outcome.ExitedWith(kLostOutputStatus)) << outcome.Describe();
    // "File exists" shows the temporary file is created only when that name is free, never opened
    // through an existing link.
    EXPECT_EQ(SnapshotLost(run.File("snapshots/0200.bmp"), "File exists"), outcome.err);
    EXPECT_EQ("precious\n", ReadFile(run.File("precious"))) << "written through a link";
    const std::vector<std::string> names = Names(run.File("snapshots"));
    ASSERT_FALSE(names.empty());
    // Snapshots 0002 to 0199 were saved, and nothing after the lost 0200 was tried.
    EXPECT_EQ("0199.bmp", names.back()) << "a snapshot was tried after the first lost one";
}

// --- Standard descriptors ---

// A standard error the program starts without is /dev/null: the debug screen's message
// does not land in the trace file, which would take descriptor 2.
TEST(ClosedStreamTest, ClosedStandardErrorKeepsTheDebugMessageOutOfTheTrace) {
    e2e::HostRun run;
    // Without images/logo.jpg the debug screen prints "No image loaded" during the first splash.
    run.launch.program = e2e::CopyProgram(e2e::PlainProgram(), run.dir.path(), {"images/logo.jpg"});
    run.launch.env = {"PSP_HOST_TRACE=" + run.File("trace.txt")};
    run.Prepare().err = Stream::Closed();
    ASSERT_TRUE(run.Start());
    const launch::Outcome outcome = run.Finish();
    EXPECT_TRUE(outcome.ExitedWith(0)) << outcome.Describe();
    const std::string trace = ReadFile(run.File("trace.txt"));
    for (const std::string& line : launch::Lines(trace)) {
        // A line may mention the message only as the trace's own debug-print line; the bare
        // message written into the trace would fail here.
        EXPECT_TRUE(line.find("No image loaded") == std::string::npos ||
                    line == "debug-print No image loaded")
            << line;
    }
    // The splash delay line shows the trace went on past the debug message.
    EXPECT_NE(std::string::npos, trace.find("\ndelay 1500000\n")) << trace;
}

// --- A trace that shares its descriptor ---

// The first word of every trace line.
const char* const kTraceVerbs[] = {
    "thread-create", "thread-start", "callback-create", "exit-callback-register", "delay",
    "debug-init",    "debug-print",  "snapshot",        "exit-request",           "exit-game"};

// The first word is the text before the first space, or the whole line when there is none:
// "exit-game" is a trace line, "old log" is not.
bool IsTraceLine(const std::string& line) {
    const std::string verb = line.substr(0, line.find(' '));
    for (const char* known : kTraceVerbs) {
        if (verb == known) {
            return true;
        }
    }
    return false;
}

enum class Layout {
    kShared,    // standard output and error on one file, as `>f 2>&1`
    kApart,     // each on a file of its own
    kAppended,  // the trace's descriptor appended to a log that holds a line
};

struct SharedRow {
    const char* name;
    const char* trace;  // /dev/stdout or /dev/stderr
    Layout layout;
    bool lostSnapshots;  // snapshots into /proc: a message of the layer, too
};

// Lets gtest print a row by its name in failure output.
std::ostream& operator<<(std::ostream& out, const SharedRow& row) {
    return out << row.name;
}

class SharedTraceTest : public ::testing::TestWithParam<SharedRow> {};

// The program without its logo: the debug screen says "No image loaded" in the first splash.
TEST_P(SharedTraceTest, EveryLineStaysWholeAndTheDebugMessageKeepsALineOfItsOwn) {
    const SharedRow& row = GetParam();
    const bool onStderr = std::string(row.trace) == "/dev/stderr";
    e2e::HostRun run;
    run.launch.program = e2e::CopyProgram(e2e::PlainProgram(), run.dir.path(), {"images/logo.jpg"});
    run.launch.env = {std::string("PSP_HOST_TRACE=") + row.trace};
    if (row.lostSnapshots) {
        run.launch.env.push_back("PSP_HOST_SNAPSHOTS=/proc");
    }
    launch::Options& options = run.Prepare();
    // In the kApart layout the trace's own stream is examined; the two layouts below point it
    // elsewhere.
    std::string examined = run.File(onStderr ? "stderr.txt" : "stdout.txt");
    if (row.layout == Layout::kShared) {
        examined = run.File("output.txt");
        // Both streams go to one file, as with `>f 2>&1`.
        options.out = options.err = Stream::File(examined);
    } else if (row.layout == Layout::kAppended) {
        examined = run.File("app.log");
        // The log already holds one line, which must stay first if the trace's stream appends.
        launch::WriteFile(examined, "old log\n");
        (onStderr ? options.err : options.out) = Stream::Append(examined);
    }
    // The messages are written on standard error, so they land in the examined file only when that
    // file is standard error or is shared with it.
    const bool messagesThere = onStderr || row.layout == Layout::kShared;
    ASSERT_TRUE(run.Start());
    const launch::Outcome outcome = run.Finish();
    // Only a row that sends snapshots to /proc loses output, and so only it ends with status 3.
    EXPECT_TRUE(outcome.ExitedWith(row.lostSnapshots ? kLostOutputStatus : 0))
        << outcome.Describe();

    const std::string lost =
        "psphost: cannot save snapshot /proc/0002.bmp: No such file or directory (no further "
        "snapshots)";
    std::vector<std::string> lines = launch::Lines(ReadFile(examined));
    if (row.layout == Layout::kAppended) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("old log", lines.front()) << "the log's old content is kept";
        // The old line is dropped so the checks below see only this run's output.
        lines.erase(lines.begin());
    }
    for (const std::string& line : lines) {
        const bool message = messagesThere && (line == lost || line == "No image loaded");
        // Any line that is neither a whole message nor a whole trace line shows two writes mixed
        // inside one line.
        EXPECT_TRUE(message ||
                    (IsTraceLine(line) && (line.find("No image loaded") == std::string::npos ||
                                           line == "debug-print No image loaded")))
            << "not a whole line: \"" << line << "\"";
    }
    // Beyond the whole-line check, the trace must start with the start-up trace, end with one
    // exit-game, and hold each message exactly once where messages land.
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(launch::kStartTrace[0], lines.front());
    EXPECT_EQ("exit-game", lines.back());
    EXPECT_EQ(1, e2e::CountLinesEqualTo(lines, "exit-game"));
    EXPECT_EQ(messagesThere ? 1 : 0, e2e::CountLinesEqualTo(lines, "No image loaded"));
    EXPECT_EQ(messagesThere && row.lostSnapshots ? 1 : 0, e2e::CountLinesEqualTo(lines, lost));
    if (row.layout == Layout::kApart) {
        // With the streams apart, nothing may cross to the other descriptor.
        EXPECT_EQ("", ReadFile(run.File(onStderr ? "stdout.txt" : "stderr.txt")))
            << "the trace or a message on the other descriptor";
    }
}

// Only the first row also loses snapshots, so it alone expects the lost-snapshot line and status
// 3.
INSTANTIATE_TEST_SUITE_P(
    Rows, SharedTraceTest,
    ::testing::Values(
        SharedRow{"StdoutTraceWithStderrOnTheSameFile", "/dev/stdout", Layout::kShared, true},
        SharedRow{"StderrTraceWithStdoutOnAnotherFile", "/dev/stderr", Layout::kApart, false},
        SharedRow{"StdoutTraceAppendedToALog", "/dev/stdout", Layout::kAppended, false},
        SharedRow{"StderrTraceAppendedToALog", "/dev/stderr", Layout::kAppended, false}),
    RowName());

}  // namespace
