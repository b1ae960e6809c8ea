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

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_files.h"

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

// Runs the probe in `dir`; sends `signal` once it has printed "ready".
ProbeRun RunProbe(std::vector<std::string> args, const std::vector<std::string>& settings,
                  const std::string& dir = ".", int signal = 0) {
    ProbeRun run;
    args.insert(args.begin(), kProbe);
    std::vector<std::string> environment = ProbeEnvironment(settings);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(environment);
    const std::string errPath = TempPath("stderr");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (chdir(dir.c_str()) != 0 || err < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        execve(kProbe, argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool signalled = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd poll_fd{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&poll_fd, 1, static_cast<int>(left.count())) == 0) {
            ADD_FAILURE() << "the probe did not end";
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        ssize_t length = read(out[0], buffer, sizeof buffer);
        if (length <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<size_t>(length));
        if (signal != 0 && !signalled && Contains(run.out, "ready\n")) {
            kill(pid, signal);
            signalled = true;
        }
    }
    close(out[0]);
    waitpid(pid, &run.status, 0);
    run.err = ReadFile(errPath);
    remove(errPath.c_str());
    return run;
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

TEST(HostEntryTest, SigintAndSigtermEndTheRunThroughTheExitCallback) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        ProbeRun run = RunProbe({"run"}, {"PSP_HOST_NO_DELAY=1"}, ".", signal);
        EXPECT_TRUE(ExitedWith(run, 0)) << Describe(run);
        EXPECT_TRUE(
            Contains(run.out, "program exit callback on update_thread, the registering thread\n"))
            << run.out;
    }
}

}  // namespace
