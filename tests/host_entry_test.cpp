// Tests of the host entry: the probe program runs as a child process.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_files.h"
#include "psphost.h"

extern char** environ;

namespace {

using hosttest::ReadFile;
using hosttest::TempPath;
using hosttest::WriteFile;

const char* const kProbe = HOST_ENTRY_PROBE;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct ProbeRun {
    int status = -1;  // as from waitpid
    std::string out;
    std::string err;
    bool signalled = false;
    std::chrono::steady_clock::duration afterSignal{};  // from the signal to the end
};

// When the signal of a run goes.
enum class SignalWhen {
    kAfterReady,      // once the probe has printed "ready"
    kSignalsBlocked,  // once the entry blocks the exit signals, the earliest moment
};

struct ProbeOptions {
    std::string program = kProbe;
    std::vector<std::string> args;
    std::vector<std::string> settings;
    std::string dir = ".";
    int dirFd = -1;  // when 0 or more, the folder the probe starts in, instead of `dir`
    int signal = 0;
    SignalWhen when = SignalWhen::kAfterReady;
    std::chrono::milliseconds signalDelay{0};  // from the moment `when` to the signal
};

// The environment of this process without its PSP_HOST_* settings, plus `settings`.
std::vector<std::string> ProbeEnvironment(const std::vector<std::string>& settings) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (strncmp(*entry, "PSP_HOST_", 9) != 0 && strncmp(*entry, "SDL_", 4) != 0) {
            environment.push_back(*entry);
        }
    }
    environment.push_back("SDL_VIDEODRIVER=dummy");
    environment.push_back("SDL_AUDIODRIVER=dummy");
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(&s[0]);
    }
    pointers.push_back(nullptr);
    return pointers;
}

// True once the process `pid` runs the program `program` (after its exec) and blocks
// SIGINT, SIGTERM and SIGHUP.
bool BlocksExitSignals(pid_t pid, const struct stat& program) {
    struct stat running;
    const std::string proc = "/proc/" + std::to_string(pid);
    if (stat((proc + "/exe").c_str(), &running) != 0 || running.st_ino != program.st_ino ||
        running.st_dev != program.st_dev) {
        return false;
    }
    std::istringstream status(ReadFile(proc + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 7, "SigBlk:") == 0) {
            const unsigned long long mask = strtoull(line.c_str() + 7, nullptr, 16);
            const unsigned long long wanted =
                (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
            return (mask & wanted) == wanted;
        }
    }
    return false;
}

// Runs the probe; at most 60 seconds.
ProbeRun RunProbe(const ProbeOptions& options) {
    ProbeRun run;
    std::vector<std::string> args = options.args;
    args.insert(args.begin(), options.program);
    std::vector<std::string> environment = ProbeEnvironment(options.settings);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(environment);
    const std::string errPath = TempPath("stderr");
    struct stat program;
    const bool known = options.dirFd >= 0
                           ? fstatat(options.dirFd, options.program.c_str(), &program, 0) == 0
                           : stat(options.program.c_str(), &program) == 0;
    if (!known) {
        ADD_FAILURE() << "no program " << options.program;
        return run;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool entered =
            options.dirFd >= 0 ? fchdir(options.dirFd) == 0 : chdir(options.dir.c_str()) == 0;
        if (!entered || err < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        execve(options.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::seconds(60);
    steady_clock::time_point triggered{};  // `when` came: the signal goes after the delay
    steady_clock::time_point signalled{};
    for (;;) {
        const auto now = steady_clock::now();
        if (options.signal != 0 && !run.signalled && triggered == steady_clock::time_point{} &&
            options.when == SignalWhen::kSignalsBlocked && BlocksExitSignals(pid, program)) {
            triggered = now;
        }
        if (options.signal != 0 && !run.signalled && triggered != steady_clock::time_point{} &&
            now >= triggered + options.signalDelay) {
            kill(pid, options.signal);
            run.signalled = true;
            signalled = now;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // While a signal waits for its moment, the probe is looked at every millisecond.
        const bool waiting = options.signal != 0 && !run.signalled &&
                             (triggered != steady_clock::time_point{} ||
                              options.when == SignalWhen::kSignalsBlocked);
        const int timeout = waiting ? 1 : static_cast<int>(left.count());
        pollfd poll_fd{out[0], POLLIN, 0};
        if (left.count() <= 0) {
            ADD_FAILURE() << "the probe did not end";
            kill(pid, SIGKILL);
            break;
        }
        const int ready = poll(&poll_fd, 1, timeout);
        if (ready == 0) {
            continue;
        }
        char buffer[4096];
        ssize_t length = read(out[0], buffer, sizeof buffer);
        if (length <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<size_t>(length));
        if (options.signal != 0 && options.when == SignalWhen::kAfterReady &&
            triggered == steady_clock::time_point{} && Contains(run.out, "ready\n")) {
            triggered = steady_clock::now();
        }
    }
    close(out[0]);
    waitpid(pid, &run.status, 0);
    if (run.signalled) {
        run.afterSignal = steady_clock::now() - signalled;
    }
    run.err = ReadFile(errPath);
    remove(errPath.c_str());
    return run;
}

// Runs the probe in `dir`; sends `signal` once it has printed "ready".
ProbeRun RunProbe(std::vector<std::string> args, const std::vector<std::string>& settings,
                  const std::string& dir = ".", int signal = 0) {
    ProbeOptions options;
    options.args = std::move(args);
    options.settings = settings;
    options.dir = dir;
    options.signal = signal;
    return RunProbe(options);
}

bool ExitedWith(const ProbeRun& run, int code) {
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
}

std::string Describe(const ProbeRun& run) {
    return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

struct BadInput {
    const char* script;  // null: a script file that does not exist
    const char* error;
};

TEST(HostEntryTest, MalformedScriptIsRefusedWithStatusTwoBeforeTheProgramStarts) {
    const BadInput inputs[] = {
        {"CROSS\nNONE*0\n", "line 2: repeat count must be at least 1"},
        {"# header\n\nCROSS+\n", "line 3: empty button name"},
        {"JUMP\n", "line 1: unknown button \"JUMP\""},
        {nullptr, "cannot read controller script"},
    };
    for (const BadInput& input : inputs) {
        SCOPED_TRACE(input.error);
        std::string path = input.script ? WriteFile("bad", input.script) : "/nonexistent/script";
        ProbeRun run = RunProbe({"run"}, {"PSP_HOST_INPUT=" + path});
        EXPECT_TRUE(ExitedWith(run, 2)) << Describe(run);
        EXPECT_TRUE(Contains(run.err, path)) << run.err;
        EXPECT_TRUE(Contains(run.err, input.error)) << run.err;
        EXPECT_FALSE(Contains(run.out, "SDL_main")) << run.out;
        remove(path.c_str());
    }
}

TEST(HostEntryTest, WorkingDirectoryIsTheProgramsFolderWhereverItStarts) {
    char probe[PATH_MAX];
    ASSERT_NE(nullptr, realpath(kProbe, probe));
    std::string folder(probe);
    folder.resize(folder.rfind('/'));
    ProbeRun run = RunProbe({"cwd"}, {}, "/");
    EXPECT_TRUE(ExitedWith(run, 0)) << Describe(run);
    EXPECT_TRUE(Contains(run.out, "cwd=" + folder + "\n")) << run.out;
}

TEST(HostEntryTest, RelativeSnapshotFolderIsTheOneWhereTheProgramStarted) {
    const std::string start = TempPath("start");
    ASSERT_EQ(0, mkdir(start.c_str(), 0700));
    const std::string script = WriteFile("script", "NONE\nCROSS\nNONE\n");
    ProbeRun run =
        RunProbe({"run"}, {"PSP_HOST_INPUT=" + script, "PSP_HOST_SNAPSHOTS=shots"}, start);
    EXPECT_TRUE(ExitedWith(run, 0)) << Describe(run);
    EXPECT_EQ("", run.err);
    // The priming read saves none; reads 2 to 4 (the last finds the script exhausted) do.
    for (const char* name : {"0002.bmp", "0003.bmp", "0004.bmp"}) {
        EXPECT_EQ(0, access((start + "/shots/" + name).c_str(), R_OK)) << name;
    }
    EXPECT_NE(0, access((start + "/shots/0001.bmp").c_str(), R_OK));
    for (const char* name : {"0002.bmp", "0003.bmp", "0004.bmp"}) {
        remove((start + "/shots/" + name).c_str());
    }
    rmdir((start + "/shots").c_str());
    rmdir(start.c_str());
    remove(script.c_str());
}

TEST(HostEntryTest, ScriptedRunEndsThroughTheProgramsExitCallback) {
    const std::string script = WriteFile("script", "NONE\nCROSS\nCROSS+UP\nNONE\n");
    const std::string trace = TempPath("trace");
    ProbeRun run = RunProbe({"run"}, {"PSP_HOST_INPUT=" + script, "PSP_HOST_TRACE=" + trace});
    EXPECT_TRUE(ExitedWith(run, 0)) << Describe(run);
    EXPECT_EQ(
        "SDL_main\nready\nbuttons 4000\nbuttons 4010\nbuttons 0\n"
        "program exit callback on update_thread, the registering thread\n",
        run.out);
    // The entry's own exit-callback thread first, then the program's, whose callback
    // is the one registered last.
    const std::vector<std::string> expected = {
        "thread-create update_thread priority=17 stack=4000 id=1",
        "thread-start 1",
        "callback-create Exit Callback id=2",
        "exit-callback-register 2",
        "thread-create update_thread priority=17 stack=4000 id=3",
        "thread-start 3",
        "callback-create Exit Callback id=4",
        "exit-callback-register 4",
        "exit-request",
        "exit-game",
    };
    EXPECT_EQ(expected, Lines(ReadFile(trace)));
    remove(script.c_str());
    remove(trace.c_str());
}

TEST(HostEntryTest, WithoutTheProgramsCallbackTheEntrysOwnEndsTheRun) {
    const std::string script = WriteFile("script", "NONE\nSTART\n");
    const std::string trace = TempPath("trace");
    ProbeRun run = RunProbe({"bare"}, {"PSP_HOST_INPUT=" + script, "PSP_HOST_TRACE=" + trace});
    EXPECT_TRUE(ExitedWith(run, 0)) << Describe(run);
    EXPECT_EQ("SDL_main\nready\nbuttons 8\n", run.out);
    std::vector<std::string> lines = Lines(ReadFile(trace));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("exit-request", lines[lines.size() - 2]);
    EXPECT_EQ("exit-game", lines.back());
    remove(script.c_str());
    remove(trace.c_str());
}

TEST(HostEntryTest, ExitSignalsEndTheRunThroughTheExitCallback) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ProbeRun run = RunProbe({"run"}, {"PSP_HOST_NO_DELAY=1"}, ".", signal);
        EXPECT_TRUE(ExitedWith(run, 0)) << Describe(run);
        EXPECT_TRUE(
            Contains(run.out, "program exit callback on update_thread, the registering thread\n"))
            << run.out;
    }
}

// While another thread traces without pause, the exit request's end still traces its last
// line last.
TEST(HostEntryTest, ExitGameStaysTheLastLineWhileAnotherThreadTraces) {
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const std::string trace = TempPath("trace");
        ProbeOptions options;
        options.args = {"busy"};
        options.settings = {"PSP_HOST_NO_DELAY=1", "PSP_HOST_TRACE=" + trace};
        options.signal = SIGTERM;
        options.signalDelay = std::chrono::milliseconds(20 * run);
        ProbeRun probe = RunProbe(options);
        EXPECT_TRUE(ExitedWith(probe, 0)) << Describe(probe);
        const std::vector<std::string> lines = Lines(ReadFile(trace));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ("exit-game", lines.back());
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "exit-request"));
        remove(trace.c_str());
    }
}

// --- Bad settings ---

// A folder whose absolute name is longer than PATH_MAX (4096 bytes): it is reached through
// file descriptors, one component at a time; removed with all it holds.
class DeepFolder {
  public:
    DeepFolder() {
        base_ = TempPath("deep");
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
        const std::string content = ReadFile(path);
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

// A sparse file of `size` bytes (no disk used).
std::string SparseFile(const std::string& name, off_t size) {
    const std::string path = WriteFile(name, "");
    if (truncate(path.c_str(), size) != 0) {
        ADD_FAILURE() << "truncate " << path << ": " << strerror(errno);
    }
    return path;
}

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

struct BadSetting {
    std::string name;
    std::vector<std::string> settings;
    std::string setting;  // the setting the message must name
    std::string part;     // a part of the message
    int dirFd = -1;       // the probe's start folder, when not the test's
};

TEST(HostEntryTest, EveryBadSettingIsRefusedWithStatusTwoAndOneShortPrintableLine) {
    const std::string good = WriteFile("good", "NONE\nCROSS\n");
    const std::string input = "PSP_HOST_INPUT=";
    const std::string folder = TempPath("folder");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string empty = WriteFile("empty", "");
    const std::string comments = WriteFile("comments", "# only\n\n   \r\n\t# comments\n");
    const std::string sparse = SparseFile("sparse", 1ll << 30);
    const std::string justOver =
        SparseFile("just_over", static_cast<off_t>(psphost::kMaxScriptBytes) + 1);
    const std::string nul = WriteFile("nul", std::string("CROSS\0X\n", 8));
    const std::string escape = WriteFile("escape", "NONE\n\x1b[2J\x1b[31mRED\x07\n");
    const std::string bom = WriteFile("bom",
                                      "\xEF\xBB\xBF"
                                      "CROSS\nNONE\n");
    const std::string hugeLine = WriteFile("huge_line", std::string(10 << 20, 'A') + "\n");
    const std::string hugeRepeat =
        WriteFile("huge_repeat", "NONE*" + std::string(5 << 20, 'x') + "\n");
    const std::string malformed = WriteFile("malformed", "CROSS\nNONE*0\n");
    std::string tooMany;
    for (int i = 0; i < 11; ++i) {
        tooMany += "NONE*1000000\n";
    }
    const std::string overSamples = WriteFile("too_many", tooMany);
    const std::string symlinkToGood = TempPath("link");
    ASSERT_EQ(0, symlink(good.c_str(), symlinkToGood.c_str()));
    const std::string hardLinkToGood = TempPath("hard");
    ASSERT_EQ(0, link(good.c_str(), hardLinkToGood.c_str()));
    const std::string dotted =
        good.substr(0, good.rfind('/')) + "/./" + good.substr(good.rfind('/') + 1);
    DeepFolder deep;

    const std::vector<BadSetting> rows = {
        {"a folder as script", {input + folder}, "PSP_HOST_INPUT", "it is a folder"},
        // A read error (EIO at offset 0): each read is checked, so one part-way is, too.
        {"a read error",
         {input + "/proc/self/mem"},
         "PSP_HOST_INPUT",
         "cannot read controller script /proc/self/mem: Input/output error"},
        {"a missing script",
         {input + "/nonexistent/script"},
         "PSP_HOST_INPUT",
         "cannot read controller script /nonexistent/script: No such file"},
        {"an empty script", {input + empty}, "PSP_HOST_INPUT", "has no samples"},
        {"comments only", {input + comments}, "PSP_HOST_INPUT", "has no samples"},
        {"/dev/zero", {input + "/dev/zero"}, "PSP_HOST_INPUT", "is longer than 16777216 bytes"},
        {"a sparse 1 GiB file",
         {input + sparse},
         "PSP_HOST_INPUT",
         "is longer than 16777216 bytes"},
        {"one byte over the limit",
         {input + justOver},
         "PSP_HOST_INPUT",
         "is longer than 16777216 bytes"},
        {"a NUL byte", {input + nul}, "PSP_HOST_INPUT", "line 1: unknown button \"CROSS\\x00X\""},
        {"escape sequences",
         {input + escape},
         "PSP_HOST_INPUT",
         "line 2: unknown button \"\\x1b[2J\\x1b[31mRED\\x07\""},
        {"a UTF-8 byte-order mark",
         {input + bom},
         "PSP_HOST_INPUT",
         "line 1: starts with a UTF-8 byte-order mark"},
        {"a 10 MB bad line",
         {input + hugeLine},
         "PSP_HOST_INPUT",
         "line 1: unknown button \"" + std::string(29, 'A') + "...\""},
        {"a 5 MB repeat count",
         {input + hugeRepeat},
         "PSP_HOST_INPUT",
         "line 1: bad repeat count \"" + std::string(29, 'x') + "...\""},
        {"a malformed line",
         {input + malformed},
         "PSP_HOST_INPUT",
         "line 2: repeat count must be at least 1"},
        {"too many samples",
         {input + overSamples},
         "PSP_HOST_INPUT",
         "line 11: script longer than 10000000 samples"},
        {"control bytes in the name",
         {input + "/nonexistent/a\nb\x1b[31m"},
         "PSP_HOST_INPUT",
         "/nonexistent/a\\nb\\x1b[31m: No such file"},
        {"a 3000-byte name",
         {input + "/nonexistent/" + std::string(3000, 'p') + "/end"},
         "PSP_HOST_INPUT",
         "/nonexistent/" + std::string(17, 'p') + "..." + std::string(27, 'p') + "/end: No such"},
        {"a long name of control bytes",
         {input + "/nonexistent/" + std::string(300, '\x1b')},
         "PSP_HOST_INPUT",
         "/nonexistent/\\x1b\\x1b"},
        {"a long snapshot name of control bytes",
         {input + good, "PSP_HOST_SNAPSHOTS=/nonexistent/" + std::string(300, '\n')},
         "PSP_HOST_SNAPSHOTS",
         "cannot make folder /nonexistent/\\n\\n"},
        {"the trace on the script",
         {input + good, "PSP_HOST_TRACE=" + good},
         "PSP_HOST_TRACE",
         "is the controller script (PSP_HOST_INPUT)"},
        {"the trace on the script through ./",
         {input + good, "PSP_HOST_TRACE=" + dotted},
         "PSP_HOST_TRACE",
         "is the controller script"},
        {"the trace on a symbolic link to the script",
         {input + good, "PSP_HOST_TRACE=" + symlinkToGood},
         "PSP_HOST_TRACE",
         "is the controller script"},
        {"the trace on a hard link to the script",
         {input + good, "PSP_HOST_TRACE=" + hardLinkToGood},
         "PSP_HOST_TRACE",
         "is the controller script"},
        {"a trace that cannot be opened",
         {input + good, "PSP_HOST_TRACE=/nonexistent/trace"},
         "PSP_HOST_TRACE",
         "cannot open /nonexistent/trace: No such file"},
        {"a trace on a folder",
         {input + good, "PSP_HOST_TRACE=" + folder},
         "PSP_HOST_TRACE",
         "cannot open"},
        {"snapshots in a file",
         {input + good, "PSP_HOST_SNAPSHOTS=" + good},
         "PSP_HOST_SNAPSHOTS",
         "is not a folder"},
        {"snapshots that cannot be made",
         {input + good, "PSP_HOST_SNAPSHOTS=/nonexistent/a/b"},
         "PSP_HOST_SNAPSHOTS",
         "cannot make folder /nonexistent/a/b"},
        {"snapshots that cannot be made absolute",
         {input + good, "PSP_HOST_SNAPSHOTS=shots"},
         "PSP_HOST_SNAPSHOTS",
         "cannot make folder shots absolute: File name too long",
         deep.fd()},
    };
    for (const BadSetting& row : rows) {
        SCOPED_TRACE(row.name);
        ProbeOptions options;
        options.args = {"run"};
        options.settings = row.settings;
        options.dirFd = row.dirFd;
        const auto start = std::chrono::steady_clock::now();
        ProbeRun run = RunProbe(options);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_TRUE(ExitedWith(run, 2)) << Describe(run);
        EXPECT_EQ("", RefusalFault(run.err, row.setting)) << run.err.substr(0, 1000);
        EXPECT_TRUE(Contains(run.err, row.part)) << run.err.substr(0, 1000);
        EXPECT_FALSE(Contains(run.out, "SDL_main")) << run.out;
    }
    EXPECT_EQ("NONE\nCROSS\n", ReadFile(good)) << "the script is never overwritten";
    for (const std::string& path :
         {good, empty, comments, sparse, justOver, nul, escape, bom, hugeLine, hugeRepeat,
          malformed, overSamples, symlinkToGood, hardLinkToGood}) {
        remove(path.c_str());
    }
    rmdir(folder.c_str());
}

TEST(HostEntryTest, CrlfScriptRunsAsItsLfTwin) {
    const std::string lf = WriteFile("lf", "NONE\nCROSS\nCROSS*2\nCROSS+UP\nNONE # done\n");
    const std::string crlf =
        WriteFile("crlf", "NONE\r\nCROSS\r\nCROSS*2\r\nCROSS+UP\r\nNONE # done\r\n");
    ProbeRun lfRun = RunProbe({"run"}, {"PSP_HOST_INPUT=" + lf});
    ProbeRun crlfRun = RunProbe({"run"}, {"PSP_HOST_INPUT=" + crlf});
    EXPECT_TRUE(ExitedWith(crlfRun, 0)) << Describe(crlfRun);
    EXPECT_EQ("", crlfRun.err);
    EXPECT_EQ(
        "SDL_main\nready\nbuttons 4000\nbuttons 4010\nbuttons 0\n"
        "program exit callback on update_thread, the registering thread\n",
        crlfRun.out);
    EXPECT_EQ(lfRun.out, crlfRun.out);
    remove(lf.c_str());
    remove(crlf.c_str());
}

TEST(HostEntryTest, TraceThatCannotBeWrittenIsReportedOnceAndTheRunGoesOnToFail) {
    const std::string script = WriteFile("script", "NONE\nCROSS\nCROSS+UP\nNONE\n");
    ProbeRun run = RunProbe({"run"}, {"PSP_HOST_INPUT=" + script, "PSP_HOST_TRACE=/dev/full"});
    EXPECT_TRUE(ExitedWith(run, psphost::kLostOutputStatus)) << Describe(run);
    EXPECT_EQ(
        "psphost: PSP_HOST_TRACE: cannot write /dev/full: No space left on device "
        "(trace lines are lost)\n",
        run.err);
    EXPECT_EQ(
        "SDL_main\nready\nbuttons 4000\nbuttons 4010\nbuttons 0\n"
        "program exit callback on update_thread, the registering thread\n",
        run.out);
    remove(script.c_str());
}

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

TEST(HostEntryTest, ProgramFolderThatCannotBeFoundIsReportedInOneLine) {
    DeepFolder deep;
    ASSERT_TRUE(deep.Copy(kProbe, "probe"));
    ProbeOptions options;
    options.program = "./probe";
    options.args = {"cwd"};
    options.dirFd = deep.fd();
    ProbeRun run = RunProbe(options);
    EXPECT_TRUE(ExitedWith(run, 0)) << Describe(run);
    EXPECT_EQ(
        "psphost: cannot find the program's folder (readlink /proc/self/exe: File name too "
        "long); data files are looked up in the working folder\n",
        WithoutSanitizerLines(run.err));
    EXPECT_TRUE(Contains(run.out, "SDL_main\n")) << run.out;
}

// The end that comes while a snapshot is written: the debug line is ended and the
// snapshot's temporary file removed before the trace's last line. A run in which the
// snapshot begun last was saved whole came too late for that and is made again.
TEST(HostEntryTest, EndInTheMiddleOfASnapshotRemovesItsFileAndEndsTheDebugLineFirst) {
    const std::string script = WriteFile("script", "NONE*5\n");
    bool cameInTime = false;
    for (int attempt = 0; attempt < 10 && !cameInTime; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const std::string shots = TempPath("shots");
        ASSERT_EQ(0, mkdir(shots.c_str(), 0700));
        ProbeRun run = RunProbe({"exit-in-snapshot"},
                                {"PSP_HOST_INPUT=" + script, "PSP_HOST_SNAPSHOTS=" + shots});
        EXPECT_TRUE(ExitedWith(run, 0)) << Describe(run);
        EXPECT_EQ("open line\n[exit-game]\n", run.err);
        const std::string told = "exit-game: 0 temporary, snapshot ";
        const size_t at = run.out.find(told);
        EXPECT_NE(std::string::npos, at) << run.out;
        if (at != std::string::npos) {
            const std::string last = run.out.substr(at + told.size(), 4);
            cameInTime = access((shots + "/" + last + ".bmp").c_str(), F_OK) != 0;
        }
        for (const auto& entry : std::filesystem::directory_iterator(shots)) {
            const std::string name = entry.path().filename();
            EXPECT_EQ(std::string::npos, name.find(".part")) << name << " left behind";
        }
        std::filesystem::remove_all(shots);
        if (at == std::string::npos) {
            break;  // one wrong end is shown: no further runs
        }
    }
    EXPECT_TRUE(cameInTime) << "no end came while a snapshot was written";
    remove(script.c_str());
}

// --- Signals from the first instant ---

struct EarlySignal {
    const char* name;
    int signal;
    bool fifo;  // the script is a FIFO that no one writes: the entry waits in its open
    SignalWhen when;
    int delayMs;
};

TEST(HostEntryTest, ExitSignalsEndWithStatusZeroFromTheFirstInstant) {
    const std::string fifo = TempPath("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string script = WriteFile("script", "NONE\nCROSS\n");
    const EarlySignal cases[] = {
        {"SIGINT, script on a FIFO without writer", SIGINT, true, SignalWhen::kSignalsBlocked, 200},
        {"SIGTERM, script on a FIFO without writer", SIGTERM, true, SignalWhen::kSignalsBlocked,
         200},
        {"SIGINT as soon as the entry blocks it", SIGINT, false, SignalWhen::kSignalsBlocked, 0},
        {"SIGTERM as soon as the entry blocks it", SIGTERM, false, SignalWhen::kSignalsBlocked, 0},
        {"SIGHUP as soon as the entry blocks it", SIGHUP, false, SignalWhen::kSignalsBlocked, 0},
        {"SIGINT in the splash wait", SIGINT, false, SignalWhen::kAfterReady, 0},
        {"SIGTERM in the splash wait", SIGTERM, false, SignalWhen::kAfterReady, 0},
        {"SIGHUP in the splash wait", SIGHUP, false, SignalWhen::kAfterReady, 0},
    };
    for (const EarlySignal& early : cases) {
        SCOPED_TRACE(early.name);
        ProbeOptions options;
        options.args = {"splash"};  // real delays: no PSP_HOST_NO_DELAY
        options.settings = {"PSP_HOST_INPUT=" + (early.fifo ? fifo : script)};
        options.signal = early.signal;
        options.when = early.when;
        options.signalDelay = std::chrono::milliseconds(early.delayMs);
        ProbeRun run = RunProbe(options);
        EXPECT_TRUE(run.signalled) << Describe(run);
        EXPECT_TRUE(ExitedWith(run, 0)) << Describe(run);
        EXPECT_LT(run.afterSignal, std::chrono::seconds(10));
        EXPECT_FALSE(Contains(run.out, "delay over")) << run.out;
        if (early.fifo) {
            EXPECT_EQ("", run.out) << "the signal came while the script was read";
        }
        if (early.when == SignalWhen::kAfterReady) {
            EXPECT_TRUE(Contains(
                run.out, "program exit callback on update_thread, the registering thread\n"))
                << run.out;
        }
        EXPECT_EQ("", run.err);
    }
    remove(fifo.c_str());
    remove(script.c_str());
}

}  // namespace
