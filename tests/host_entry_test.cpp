// Tests of the host entry through the probe, a tiny program on it run as a child process:
// the start and its trace, the program's folder, the snapshot folder, the script's line
// ends and length, every refusal, the exit signals at each step of the start, and the end
// that comes in the middle of a snapshot.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_files.h"
#include "launcher.h"
#include "psphost.h"
#include "row_name.h"

namespace {

namespace fs = std::filesystem;
using launch::Exists;
using launch::kRefusedStatus;
using launch::Lines;
using launch::ReadFile;
using launch::WriteFile;

const char* const kProbe = HOST_ENTRY_PROBE;
const char* const kCallbackLine =
    "program exit callback on update_thread, the registering thread\n";
// What the probe's "run" prints for the script NONE, CROSS, CROSS+UP, NONE and its end.
const char* const kWalkOutput =
    "SDL_main\nready\nbuttons 4000\nbuttons 4010\nbuttons 0\n"
    "program exit callback on update_thread, the registering thread\n";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A scratch folder, removed with all it holds.
class Scratch {
  public:
    Scratch() {
        std::string pattern = ::testing::TempDir() + "psphost_entry_XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) {
            path_ = pattern;
        }
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The probe in `mode` with `settings` over dummy video and audio; its standard output and
// error in the files "out" and "err" of `io`; started in `dir` (empty: the test's folder).
launch::Options Probe(const std::string& mode, const std::vector<std::string>& settings,
                      const Scratch& io, const std::string& dir = "") {
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    env.insert(env.end(), settings.begin(), settings.end());
    launch::Options options;
    options.program = kProbe;
    options.args = {mode};
    options.env = launch::Environment(env);
    options.dir = dir;
    options.out = launch::Stream::File(io.File("out"));
    options.err = launch::Stream::File(io.File("err"));
    return options;
}

std::string Out(const Scratch& io) {
    return ReadFile(io.File("out"));
}

// --- The start ---

TEST(EntryTest, ScriptedRunTracesTheStartAndEndsThroughTheProgramsExitCallback) {
    Scratch dir;
    WriteFile(dir.File("script"), "NONE\nCROSS\nCROSS+UP\nNONE\n");
    const launch::Outcome run = launch::Run(
        Probe("run", {"PSP_HOST_INPUT=script", "PSP_HOST_TRACE=trace"}, dir, dir.path()));
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ("", run.err);
    EXPECT_EQ(kWalkOutput, Out(dir));
    // The entry's own exit-callback thread first, then the program's, whose callback is the
    // one registered last.
    std::vector<std::string> expected = launch::kStartTrace;
    for (const std::string& line : launch::ExitCallbackTrace(3)) {
        expected.push_back(line);
    }
    expected.push_back("exit-request");
    expected.push_back("exit-game");
    EXPECT_EQ(expected, Lines(ReadFile(dir.File("trace"))));
}

TEST(EntryTest, WithoutTheProgramsCallbackTheEntrysOwnEndsTheRun) {
    Scratch dir;
    WriteFile(dir.File("script"), "NONE\nSTART\n");
    const launch::Outcome run = launch::Run(
        Probe("bare", {"PSP_HOST_INPUT=script", "PSP_HOST_TRACE=trace"}, dir, dir.path()));
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ("SDL_main\nready\nbuttons 8\n", Out(dir));
    std::vector<std::string> expected = launch::kStartTrace;
    expected.push_back("exit-request");
    expected.push_back("exit-game");
    EXPECT_EQ(expected, Lines(ReadFile(dir.File("trace"))));
}

TEST(EntryTest, WorkingDirectoryIsTheProgramsFolderWhereverItStarts) {
    char probe[PATH_MAX];
    ASSERT_NE(nullptr, realpath(kProbe, probe));
    std::string folder(probe);
    folder.resize(folder.rfind('/'));
    Scratch io;
    const launch::Outcome run = launch::Run(Probe("cwd", {}, io, "/"));
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_TRUE(Contains(Out(io), "cwd=" + folder + "\n")) << Out(io);
}

// A folder whose absolute name is longer than PATH_MAX (4096 bytes): it is reached through
// file descriptors, one component at a time; removed with all it holds.
class DeepFolder {
  public:
    DeepFolder() {
        base_ = hosttest::TempPath("deep");
        if (mkdir(base_.c_str(), 0700) != 0) {
            ADD_FAILURE() << "mkdir " << base_ << ": " << strerror(errno);
            return;
        }
        int fd = open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::string name(200, 'd');
        for (int level = 0; fd >= 0 && level < 24; ++level) {
            fds_.push_back(fd);
            fd = mkdirat(fd, name.c_str(), 0700) == 0
                     ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                     : -1;
        }
        if (fd < 0) {
            ADD_FAILURE() << "cannot make the deep folder: " << strerror(errno);
        }
        fds_.push_back(fd);
    }
    ~DeepFolder() {
        const std::string name(200, 'd');
        for (size_t i = fds_.size(); i-- > 0;) {
            if (fds_[i] >= 0) {
                Empty(fds_[i]);
                close(fds_[i]);
            }
            if (i > 0 && fds_[i - 1] >= 0) {
                unlinkat(fds_[i - 1], name.c_str(), AT_REMOVEDIR);
            }
        }
        rmdir(base_.c_str());
    }
    int fd() const { return fds_.back(); }

    // A copy of the program `path` in the folder, as `name`; true when made.
    bool Copy(const std::string& path, const char* name) const {
        const std::string content = launch::ReadFile(path);
        int out = openat(fd(), name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        if (out < 0 || content.empty()) {
            return false;
        }
        const bool written =
            write(out, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        return close(out) == 0 && written;
    }

  private:
    // Removes the files and empty folders in the folder `fd`, except the deep chain.
    static void Empty(int fd) {
        const std::string chain(200, 'd');
        for (const char* name : {"probe", "shots"}) {
            if (unlinkat(fd, name, 0) != 0) {
                unlinkat(fd, name, AT_REMOVEDIR);
            }
        }
        (void)chain;
    }

    std::string base_;
    std::vector<int> fds_;
};

// `text` without the lines of a sanitizer's runtime ("==PID==..."), which in the sanitizer
// build, too, cannot read the program's name.
std::string WithoutSanitizerLines(const std::string& text) {
    std::string kept;
    for (const std::string& line : Lines(text)) {
        if (line.compare(0, 2, "==") != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST(EntryTest, ProgramFolderThatCannotBeFoundIsReportedInOneLine) {
    DeepFolder deep;
    ASSERT_TRUE(deep.Copy(kProbe, "probe"));
    Scratch io;
    launch::Options options = Probe("cwd", {}, io);
    options.program = "./probe";
    options.dirFd = deep.fd();
    const launch::Outcome run = launch::Run(options);
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(
        "psphost: cannot find the program's folder (readlink /proc/self/exe: File name too "
        "long); data files are looked up in the working folder\n",
        WithoutSanitizerLines(run.err));
    EXPECT_TRUE(Contains(Out(io), "SDL_main\n")) << Out(io);
}

// --- The snapshot folder ---

struct FolderRow {
    const char* name;
    const char* setting;  // PSP_HOST_SNAPSHOTS, relative to the folder the probe starts in
    bool existing;        // the folder "shots" is there before the run
};

std::ostream& operator<<(std::ostream& out, const FolderRow& row) {
    return out << row.name;
}

class SnapshotFolderTest : public ::testing::TestWithParam<FolderRow> {};

// A relative folder is the one in the folder where the program started, not in the
// program's own folder, which the entry changes to.
TEST_P(SnapshotFolderTest, HoldsASnapshotForEveryReadButThePriming) {
    const FolderRow& row = GetParam();
    Scratch dir;
    if (row.existing) {
        ASSERT_EQ(0, mkdir(dir.File("shots").c_str(), 0700));
    }
    WriteFile(dir.File("script"), "NONE\nCROSS\nNONE\n");
    const launch::Outcome run = launch::Run(
        Probe("run", {"PSP_HOST_INPUT=script", std::string("PSP_HOST_SNAPSHOTS=") + row.setting},
              dir, dir.path()));
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ("", run.err);
    // The priming read saves none; reads 2 to 4 (the last finds the script at its end) do.
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir.File("shots"), error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"0002.bmp", "0003.bmp", "0004.bmp"}), names);
}

INSTANTIATE_TEST_SUITE_P(Rows, SnapshotFolderTest,
                         ::testing::Values(FolderRow{"New", "shots", false},
                                           FolderRow{"NewWithATrailingSlash", "shots/", false},
                                           FolderRow{"ExistingWithATrailingSlash", "shots/", true},
                                           FolderRow{"NewThroughDotSlash", "./shots", false}),
                         RowName());

// --- The script ---

TEST(ScriptTest, CrlfScriptRunsAsItsLfTwin) {
    Scratch dir;
    WriteFile(dir.File("lf"), "NONE\nCROSS\nCROSS*2\nCROSS+UP\nNONE # done\n");
    WriteFile(dir.File("crlf"), "NONE\r\nCROSS\r\nCROSS*2\r\nCROSS+UP\r\nNONE # done\r\n");
    Scratch lfOut;
    const launch::Outcome lf =
        launch::Run(Probe("run", {"PSP_HOST_INPUT=" + dir.File("lf")}, lfOut));
    const launch::Outcome crlf =
        launch::Run(Probe("run", {"PSP_HOST_INPUT=" + dir.File("crlf")}, dir));
    EXPECT_TRUE(lf.ExitedWith(0)) << lf.Describe();
    EXPECT_TRUE(crlf.ExitedWith(0)) << crlf.Describe();
    EXPECT_EQ("", crlf.err);
    EXPECT_EQ(kWalkOutput, Out(dir));
    EXPECT_EQ(Out(lfOut), Out(dir));
}

// A script of exactly the longest length is taken (one byte more is a refusal, below).
TEST(ScriptTest, ScriptOfExactlyTheLongestLengthIsTaken) {
    Scratch dir;
    const std::string start = "NONE\nCROSS\n# ";
    std::string text = start + std::string(psphost::kMaxScriptBytes - start.size() - 1, 'x');
    text += "\n";
    ASSERT_EQ(16777216u, text.size());
    WriteFile(dir.File("script"), text);
    const launch::Outcome run =
        launch::Run(Probe("run", {"PSP_HOST_INPUT=" + dir.File("script")}, dir));
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ("", run.err);
    EXPECT_EQ("SDL_main\nready\nbuttons 4000\n" + std::string(kCallbackLine), Out(dir));
}

// --- Refusals ---

// The refusals' bound: one line of printable ASCII, at most this many bytes without the
// newline.
const size_t kMessageLimit = 200;

// What is wrong with `err` as a refusal of `setting`; empty when it is one.
std::string RefusalFault(const std::string& err, const std::string& setting) {
    if (err.empty() || err.back() != '\n') {
        return "no line end";
    }
    const std::string line = err.substr(0, err.size() - 1);
    if (line.find('\n') != std::string::npos) {
        return "more than one line";
    }
    if (line.size() > kMessageLimit) {
        return "longer than " + std::to_string(kMessageLimit) +
               " bytes: " + std::to_string(line.size());
    }
    for (unsigned char c : line) {
        if (c < 0x20 || c > 0x7E) {
            return "a byte that is not printable ASCII: " + std::to_string(c);
        }
    }
    if (line.compare(0, 9 + setting.size() + 2, "psphost: " + setting + ": ") != 0) {
        return "does not begin with \"psphost: " + setting + ": \"";
    }
    return "";
}

// Every name under `dir`, with the size of each file: what is on disk there.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(dir, error);
         entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        std::string name = entry->path().string();
        if (entry->is_regular_file(error)) {
            name += " " + std::to_string(entry->file_size(error));
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A refused run: the probe starts in the case's folder, where the files the row's settings
// name are made.
struct RefusalCase {
    Scratch dir;     // the folder the probe starts in
    Scratch io;      // its standard output and error
    int dirFd = -1;  // when 0 or more, the folder it starts in instead
    std::string File(const std::string& name) const { return dir.File(name); }
};

struct RefusalRow {
    const char* name;
    // Makes the row's files and returns its settings.
    std::function<std::vector<std::string>(RefusalCase&)> setUp;
    std::string setting;  // the setting the message names
    std::string part;     // a part of the message
    // Of the message, when a part does not say enough; may be empty.
    std::function<void(const std::string&)> check = nullptr;
    // Standard output (or error) appended to the file "script" of the case's folder.
    enum { kNone, kStdout, kStderr } onScript = kNone;
    const char* fifo = nullptr;  // a FIFO "script.fifo" that gets this text
};

std::ostream& operator<<(std::ostream& out, const RefusalRow& row) {
    return out << row.name;
}

std::vector<std::string> WithScript(RefusalCase& c, const std::string& text,
                                    std::vector<std::string> more = {}) {
    WriteFile(c.File("script"), text);
    more.insert(more.begin(), "PSP_HOST_INPUT=" + c.File("script"));
    return more;
}

std::function<std::vector<std::string>(RefusalCase&)> Script(const std::string& text) {
    return [text](RefusalCase& c) { return WithScript(c, text); };
}

std::function<std::vector<std::string>(RefusalCase&)> GoodScriptAnd(std::vector<std::string> more) {
    return [more](RefusalCase& c) { return WithScript(c, "NONE\nCROSS\n", more); };
}

std::function<std::vector<std::string>(RefusalCase&)> Settings(std::vector<std::string> settings) {
    return [settings](RefusalCase&) { return settings; };
}

// A sparse file of `size` bytes (no disk used).
void SparseFile(const std::string& path, off_t size) {
    WriteFile(path, "");
    if (truncate(path.c_str(), size) != 0) {
        ADD_FAILURE() << "truncate " << path << ": " << strerror(errno);
    }
}

const char kInput[] = "PSP_HOST_INPUT";
const char kShots[] = "PSP_HOST_SNAPSHOTS";
const char kTrace[] = "PSP_HOST_TRACE";

std::vector<RefusalRow> RefusalRows() {
    const std::string longer = "is longer than 16777216 bytes";
    return {
        // The script.
        {"MissingScript",
         Settings({"PSP_HOST_INPUT=/nonexistent/script", "PSP_HOST_TRACE=old",
                   "PSP_HOST_SNAPSHOTS=newdir"}),
         kInput, "cannot read controller script /nonexistent/script: No such file or directory"},
        {"ScriptThatIsAFolder",
         [](RefusalCase& c) {
             mkdir(c.File("folder").c_str(), 0700);
             return std::vector<std::string>{"PSP_HOST_INPUT=folder"};
         },
         kInput, "it is a folder"},
        // A read error (EIO at offset 0): each read is checked, so one part-way is, too.
        {"ScriptWithAReadError", Settings({"PSP_HOST_INPUT=/proc/self/mem"}), kInput,
         "cannot read controller script /proc/self/mem: Input/output error"},
        {"EmptyScript", Script(""), kInput, "has no samples"},
        {"ScriptOfCommentsOnly", Script("# only\n\n   \r\n\t# comments\n"), kInput,
         "has no samples"},
        {"DevZero", Settings({"PSP_HOST_INPUT=/dev/zero"}), kInput, longer},
        {"SparseGibibyte",
         [](RefusalCase& c) {
             SparseFile(c.File("sparse"), 1ll << 30);
             return std::vector<std::string>{"PSP_HOST_INPUT=sparse"};
         },
         kInput, longer},
        {"OneByteOverTheLongestLength",
         [](RefusalCase& c) {
             const std::string start = "NONE\nCROSS\n# ";
             std::string text = start + std::string(psphost::kMaxScriptBytes - start.size(), 'x');
             text += "\n";
             return WithScript(c, text);
         },
         kInput, longer},
        {"TooManySamples",
         [](RefusalCase& c) {
             std::string text;
             for (int i = 0; i < 11; ++i) {
                 text += "NONE*1000000\n";
             }
             return WithScript(c, text);
         },
         kInput, "line 11: script longer than 10000000 samples"},
        {"ZeroRepeatCount", Script("CROSS\nNONE*0\n"), kInput,
         "line 2: repeat count must be at least 1"},
        {"BadRepeatCount", Script("NONE*x\nCROSS\n"), kInput, "line 1: bad repeat count \"x\""},
        {"UnknownButton", Script("NONE\nCROSS\nCIRCLE\nSTART+HOME\n"), kInput,
         "line 4: unknown button \"HOME\""},
        {"EmptyButtonNameAfterACommentAndABlankLine", Script("NONE\n\n# a comment\nUP++DOWN\n"),
         kInput, "line 4: empty button name"},
        {"NulByte", Script(std::string("CROSS\0X\n", 8)), kInput, "line 1: control byte \\x00"},
        {"EscapeSequences", Script("NONE\n\x1b[2J\x1b[31mRED\x07\n"), kInput,
         "line 2: control byte \\x1b"},
        // Control bytes are no blanks: the line is malformed.
        {"LoneCarriageReturnBeforeARepeat", Script("NONE\nCROSS\r*3\n"), kInput, "line 2: "},
        {"FormFeedAtTheEndOfALine", Script("CROSS\f\nNONE\n"), kInput, "line 1: "},
        {"VerticalTabBeforeAPlus", Script("NONE\nNONE\nCROSS\v+UP\n"), kInput, "line 3: "},
        {"DelByteInALine", Script("CROSS\x7f\n"), kInput, "line 1: "},
        {"ByteOrderMark",
         Script("\xEF\xBB\xBF"
                "CROSS\nNONE\n"),
         kInput, "line 1: unknown button \"\\xef\\xbb\\xbfCROSS\""},
        {"TenMegabyteLine", Script(std::string(10 << 20, 'A') + "\n"), kInput,
         "line 1: unknown button \"AAAAAAAAAAAAAAAAAAAA"},
        {"FiveMegabyteRepeatCount", Script("NONE*" + std::string(5 << 20, 'x') + "\n"), kInput,
         "line 1: bad repeat count \"xxxxxxxxxxxxxxxxxxxx"},
        // Bytes of the settings, quoted in the message.
        {"ControlBytesInTheName", Settings({"PSP_HOST_INPUT=/nonexistent/a\nb\x1b[31m"}), kInput,
         "/nonexistent/a\\nb\\x1b[31m: No such file"},
        {"DelByteInTheName",
         Settings({"PSP_HOST_INPUT=/nonexistent/a\x7f"
                   "b"}),
         kInput, "/nonexistent/a\\x7fb: No such file"},
        // A long name: the message is cut at its end.
        {"LongName", Settings({"PSP_HOST_INPUT=/nonexistent/" + std::string(3000, 'p') + "/end"}),
         kInput, "cannot read controller script /nonexistent/pppppppppp",
         [](const std::string& err) {
             EXPECT_EQ("...\n", err.substr(err.size() - 4)) << "not cut at its end: " << err;
         }},
        {"LongNameOfControlBytes",
         Settings({"PSP_HOST_INPUT=/nonexistent/" + std::string(300, '\x1b')}), kInput,
         "/nonexistent/\\x1b\\x1b"},
        // The snapshot folder.
        {"SnapshotsWithoutAScript", Settings({"PSP_HOST_SNAPSHOTS=shots", "PSP_HOST_TRACE=old"}),
         kShots, "needs a controller script (PSP_HOST_INPUT)"},
        {"SnapshotFolderThatIsAFile", GoodScriptAnd({"PSP_HOST_SNAPSHOTS=old"}), kShots,
         "is not a folder"},
        {"SnapshotFolderWhoseParentIsMissing",
         GoodScriptAnd({"PSP_HOST_SNAPSHOTS=/nonexistent/a/b", "PSP_HOST_TRACE=newtrace"}), kShots,
         "cannot make folder /nonexistent/a/b: No such file or directory"},
        {"RelativeSnapshotFolderWhoseParentIsMissing",
         GoodScriptAnd({"PSP_HOST_SNAPSHOTS=missing/shots", "PSP_HOST_TRACE=newtrace"}), kShots,
         "missing/shots"},
        {"SnapshotFolderWhereNoneCanBeMade", GoodScriptAnd({"PSP_HOST_SNAPSHOTS=/proc/shots"}),
         kShots, "cannot make folder /proc/shots: No such file or directory"},
        {"LongSnapshotNameOfControlBytes",
         GoodScriptAnd({"PSP_HOST_SNAPSHOTS=/nonexistent/" + std::string(300, '\n')}), kShots,
         "cannot make folder /nonexistent/\\n\\n"},
        // The trace.
        {"TraceInAMissingFolder",
         GoodScriptAnd({"PSP_HOST_TRACE=/nonexistent/trace", "PSP_HOST_SNAPSHOTS=newdir"}), kTrace,
         "cannot open /nonexistent/trace: No such file or directory"},
        {"TraceThatIsAFolder",
         [](RefusalCase& c) {
             mkdir(c.File("folder").c_str(), 0700);
             return WithScript(c, "NONE\n",
                               {"PSP_HOST_TRACE=" + c.File("folder"), "PSP_HOST_SNAPSHOTS=newdir"});
         },
         kTrace, "folder: Is a directory",
         [](const std::string& err) { EXPECT_TRUE(Contains(err, "cannot open /")) << err; }},
        {"TraceThatIsTheScript",
         [](RefusalCase& c) { return WithScript(c, "NONE\n", {"PSP_HOST_TRACE=script"}); }, kTrace,
         "script is the controller script (PSP_HOST_INPUT)"},
        {"TraceThatIsTheScriptThroughDotSlash",
         [](RefusalCase& c) { return WithScript(c, "NONE\n", {"PSP_HOST_TRACE=./script"}); },
         kTrace, "is the controller script (PSP_HOST_INPUT)"},
        {"TraceOnASymbolicLinkToTheScript",
         [](RefusalCase& c) {
             symlink("script", c.File("link").c_str());
             return WithScript(c, "NONE\n", {"PSP_HOST_TRACE=link"});
         },
         kTrace, "link is the controller script"},
        {"TraceOnAHardLinkToTheScript",
         [](RefusalCase& c) {
             auto settings = WithScript(c, "NONE\n", {"PSP_HOST_TRACE=hard"});
             link(c.File("script").c_str(), c.File("hard").c_str());
             return settings;
         },
         kTrace, "hard is the controller script"},
        {"TraceOnTheScriptsFifo",
         [](RefusalCase& c) {
             mkfifo(c.File("script.fifo").c_str(), 0600);
             return std::vector<std::string>{"PSP_HOST_INPUT=script.fifo",
                                             "PSP_HOST_TRACE=script.fifo"};
         },
         kTrace, "script.fifo is the controller script (PSP_HOST_INPUT)", nullptr,
         RefusalRow::kNone, "NONE\nCROSS\nNONE\n"},
        {"TraceOnStandardOutputAppendedToTheScript",
         [](RefusalCase& c) { return WithScript(c, "NONE\n", {"PSP_HOST_TRACE=/dev/stdout"}); },
         kTrace, "/dev/stdout is the controller script (PSP_HOST_INPUT)", nullptr,
         RefusalRow::kStdout},
        {"TraceOnStandardErrorAppendedToTheScript",
         [](RefusalCase& c) { return WithScript(c, "NONE\n", {"PSP_HOST_TRACE=/dev/stderr"}); },
         kTrace, "/dev/stderr is the controller script (PSP_HOST_INPUT)", nullptr,
         RefusalRow::kStderr},
    };
}

class RefusalTest : public ::testing::TestWithParam<RefusalRow> {};

// Refused before the program starts: status 2, one short printable line naming the setting,
// and nothing made or emptied on disk.
TEST_P(RefusalTest, EndsWithTwoAndOneLineAndMakesNothing) {
    const RefusalRow& row = GetParam();
    RefusalCase c;
    WriteFile(c.File("old"), "old\n");
    const std::vector<std::string> settings = row.setUp(c);
    const std::string script = ReadFile(c.File("script"));
    const std::vector<std::string> before = Listing(c.dir.path());
    launch::Options options = Probe("run", settings, c.io, c.dir.path());
    if (row.onScript == RefusalRow::kStdout) {
        options.out = launch::Stream::Append(c.File("script"));
    } else if (row.onScript == RefusalRow::kStderr) {
        options.err = launch::Stream::Append(c.File("script"));
    }
    launch::Process probe;
    ASSERT_TRUE(probe.Start(options));
    if (row.fifo != nullptr) {
        EXPECT_TRUE(launch::FeedFifo(c.File("script.fifo"), row.fifo)) << "the script never read";
    }
    const launch::Outcome run = probe.Wait(20);
    EXPECT_TRUE(run.ExitedWith(kRefusedStatus)) << run.Describe();
    std::string err = run.err;
    if (row.onScript == RefusalRow::kStderr) {
        const std::string now = ReadFile(c.File("script"));
        ASSERT_EQ(script, now.substr(0, script.size())) << "the script changed";
        err = now.substr(script.size());
    } else {
        EXPECT_EQ(script, ReadFile(c.File("script"))) << "the script changed";
    }
    EXPECT_EQ("", RefusalFault(err, row.setting)) << err.substr(0, 1000);
    EXPECT_TRUE(Contains(err, row.part)) << err.substr(0, 1000);
    if (row.check) {
        row.check(err);
    }
    EXPECT_FALSE(Contains(Out(c.io), "SDL_main")) << Out(c.io);
    EXPECT_EQ("old\n", ReadFile(c.File("old"))) << "a refused run empties no file";
    if (row.onScript != RefusalRow::kStderr) {
        EXPECT_EQ(before, Listing(c.dir.path())) << "a refused run makes nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusalTest, ::testing::ValuesIn(RefusalRows()), RowName());

// A working folder deeper than PATH_MAX: a relative snapshot folder named from it cannot be
// made.
TEST(RefusalInADeepFolderTest, SnapshotFolderThatCannotBeNamedAbsolutely) {
    DeepFolder deep;
    Scratch io;
    WriteFile(io.File("script"), "NONE\n");
    launch::Options options =
        Probe("run", {"PSP_HOST_INPUT=" + io.File("script"), "PSP_HOST_SNAPSHOTS=shots"}, io);
    options.dirFd = deep.fd();
    const launch::Outcome run = launch::Run(options, 20);
    EXPECT_TRUE(run.ExitedWith(kRefusedStatus)) << run.Describe();
    EXPECT_EQ("", RefusalFault(run.err, kShots)) << run.err;
    EXPECT_TRUE(Contains(run.err, "psphost: PSP_HOST_SNAPSHOTS: cannot make folder /")) << run.err;
    EXPECT_NE(0, faccessat(deep.fd(), "shots", F_OK, AT_SYMLINK_NOFOLLOW)) << "shots was made";
}

// --- Exit signals at each step of the start ---

// True while the probe's main thread waits in an open, as in that of a FIFO with no writer.
bool BlockedInOpen(pid_t pid) {
    if (!launch::RunsProgram(pid, kProbe)) {
        return false;
    }
    long call = -1;
    std::istringstream(ReadFile("/proc/" + std::to_string(pid) + "/syscall")) >> call;
    return call == SYS_openat || call == SYS_open;
}

enum class Moment {
    kReadingScript,   // the script is a FIFO with no writer yet: the entry waits in its open
    kSignalsBlocked,  // the entry has just blocked the exit signals
    kSplashWait,      // the probe waits in a 30-second delay, as the program in its splash
};

struct SignalRow {
    const char* name;
    int signal;
    Moment when;
    bool ignored;  // the probe starts with the signal ignored, as under nohup
};

std::ostream& operator<<(std::ostream& out, const SignalRow& row) {
    return out << row.name;
}

class ExitSignalTest : public ::testing::TestWithParam<SignalRow> {};

TEST_P(ExitSignalTest, KillsBeforeTheSignalThreadAndIsTheExitRequestFromThenOn) {
    const SignalRow& row = GetParam();
    Scratch dir;
    const bool fifo = row.when == Moment::kReadingScript;
    if (fifo) {
        ASSERT_EQ(0, mkfifo(dir.File("script").c_str(), 0600));
    } else {
        WriteFile(dir.File("script"), "NONE\nCROSS\n");
    }
    std::vector<std::string> settings = {"PSP_HOST_INPUT=script", "PSP_HOST_TRACE=trace"};
    if (fifo) {
        settings.push_back("PSP_HOST_SNAPSHOTS=shots");
        settings.push_back("PSP_HOST_REALTIME=1");
    }
    // Real delays: no PSP_HOST_NO_DELAY.
    launch::Options options = Probe(fifo ? "run" : "splash", settings, dir, dir.path());
    if (row.ignored) {
        options.ignored = {row.signal};
    }
    launch::Process probe;
    ASSERT_TRUE(probe.Start(options));
    const pid_t pid = probe.pid();
    switch (row.when) {
        case Moment::kReadingScript:
            ASSERT_TRUE(launch::WaitUntil([&] { return BlockedInOpen(pid); }, 20))
                << "the probe never waited for its script";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            break;
        case Moment::kSignalsBlocked:
            ASSERT_TRUE(
                launch::WaitUntil([&] { return launch::BlocksExitSignals(pid, kProbe); }, 20));
            break;
        case Moment::kSplashWait:
            ASSERT_TRUE(launch::WaitUntil([&] { return Contains(Out(dir), "ready\n"); }, 20));
            break;
    }
    probe.Signal(row.signal);
    launch::Outcome run;
    if (fifo && !row.ignored) {
        // Before the signal thread the signal's default action: nothing written, nothing made.
        run = probe.Wait(10);
        EXPECT_TRUE(run.KilledBy(row.signal)) << run.Describe();
        EXPECT_EQ("", Out(dir));
        EXPECT_EQ("", run.err);
        EXPECT_FALSE(Exists(dir.File("trace"))) << "a killed run made its trace";
        EXPECT_FALSE(Exists(dir.File("shots"))) << "a killed run made its snapshot folder";
        return;
    }
    if (row.ignored) {
        // The run goes on: its script comes, and the signal is ignored again in the run.
        EXPECT_FALSE(probe.WaitFor(1, &run)) << "ended by an ignored signal: " << run.Describe();
        ASSERT_TRUE(launch::FeedFifo(dir.File("script"), "NONE*120\n"));
        ASSERT_TRUE(launch::WaitUntil([&] { return Contains(Out(dir), "ready\n"); }, 20));
        probe.Signal(row.signal);
        run = probe.Wait(30);
        EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
        EXPECT_TRUE(Exists(dir.File("shots/0121.bmp"))) << "the script did not run to its end";
    } else {
        run = probe.Wait(20);
        EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
        EXPECT_LT(run.took, std::chrono::seconds(20)) << "the signal waited for the delay";
        EXPECT_FALSE(Contains(Out(dir), "delay over")) << Out(dir);
        if (row.when == Moment::kSplashWait) {
            EXPECT_TRUE(Contains(Out(dir), kCallbackLine)) << Out(dir);
        }
    }
    EXPECT_EQ("", run.err);
    const std::vector<std::string> trace = Lines(ReadFile(dir.File("trace")));
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(1, std::count(trace.begin(), trace.end(), "exit-request"));
    EXPECT_EQ("exit-game", trace.back());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExitSignalTest,
    ::testing::Values(
        SignalRow{"SigintWhileTheScriptIsRead", SIGINT, Moment::kReadingScript, false},
        SignalRow{"SigtermWhileTheScriptIsRead", SIGTERM, Moment::kReadingScript, false},
        SignalRow{"SighupWhileTheScriptIsRead", SIGHUP, Moment::kReadingScript, false},
        SignalRow{"SigintAsSoonAsTheEntryBlocksIt", SIGINT, Moment::kSignalsBlocked, false},
        SignalRow{"SigtermAsSoonAsTheEntryBlocksIt", SIGTERM, Moment::kSignalsBlocked, false},
        SignalRow{"SighupAsSoonAsTheEntryBlocksIt", SIGHUP, Moment::kSignalsBlocked, false},
        SignalRow{"SigintInTheSplashWait", SIGINT, Moment::kSplashWait, false},
        SignalRow{"SigtermInTheSplashWait", SIGTERM, Moment::kSplashWait, false},
        SignalRow{"SighupInTheSplashWait", SIGHUP, Moment::kSplashWait, false},
        SignalRow{"SighupIgnoredAtTheStart", SIGHUP, Moment::kReadingScript, true},
        SignalRow{"SigintIgnoredAtTheStart", SIGINT, Moment::kReadingScript, true},
        SignalRow{"SigtermIgnoredAtTheStart", SIGTERM, Moment::kReadingScript, true}),
    RowName());

// --- The end ---

// While another thread traces without pause, the exit request's end still traces its last
// line last.
TEST(EntryEndTest, ExitGameStaysTheLastLineWhileAnotherThreadTraces) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE("run " + std::to_string(attempt + 1));
        Scratch dir;
        launch::Process probe;
        ASSERT_TRUE(probe.Start(
            Probe("busy", {"PSP_HOST_NO_DELAY=1", "PSP_HOST_TRACE=trace"}, dir, dir.path())));
        ASSERT_TRUE(launch::WaitUntil([&] { return Contains(Out(dir), "ready\n"); }, 20));
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        probe.Signal(SIGTERM);
        const launch::Outcome run = probe.Wait(20);
        EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
        const std::vector<std::string> lines = Lines(ReadFile(dir.File("trace")));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ("exit-game", lines.back());
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "exit-request"));
    }
}

// Of a BMP file: its size as its header says; 0 when it has none.
uint32_t DeclaredSize(const std::string& bytes) {
    uint32_t declared = 0;
    if (bytes.size() >= 54 && bytes.compare(0, 2, "BM") == 0) {
        memcpy(&declared, bytes.data() + 2, 4);
    }
    return declared;
}

// The end that comes while a snapshot is written waits for it: the snapshot is whole, no
// other file stays in the folder, and the debug line is ended before the trace's last line.
TEST(EntryEndTest, EndInTheMiddleOfASnapshotWaitsForItToBeWhole) {
    Scratch dir;
    ASSERT_EQ(0, mkdir(dir.File("shots").c_str(), 0700));
    WriteFile(dir.File("script"), "NONE*5\n");
    const launch::Outcome run = launch::Run(Probe(
        "exit-in-snapshot", {"PSP_HOST_INPUT=script", "PSP_HOST_SNAPSHOTS=" + dir.File("shots")},
        dir, dir.path()));
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ("open line\n[exit-game]\n", run.err);
    EXPECT_TRUE(Contains(Out(dir), "exit-game: 0 temporary")) << Out(dir);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.File("shots"))) {
        const std::string name = entry.path().filename().string();
        names.push_back(name);
        const std::string bytes = ReadFile(entry.path().string());
        EXPECT_EQ(bytes.size(), DeclaredSize(bytes)) << name << " is not a whole BMP file";
        EXPECT_EQ(8u, name.size()) << name << " is no snapshot's name";
    }
    // The probe sets its video mode before the first read, which saves the first snapshot.
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "0001.bmp"))
        << "the snapshot in progress at the end is missing";
}

}  // namespace
