/*
 * Starts and supervises child processes for the tests, and offers the /proc, pipe, FIFO and file
 * helpers they use around them. Environment builds a child's variables, Process::Start opens the
 * three standard streams, forks under SpawnLock and sets up the child before execve, and Running,
 * WaitFor and Wait poll for its exit until a deadline counted from the fork. Ended turns the saved
 * wait status into an Outcome. Start must come before the other Process calls, and a Process
 * destroyed with its child still running kills and reaps it.
 */
#include "launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace launch {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ExitCallbackTrace(1) gives the update thread id 1 and its exit callback id 2.
const std::vector<std::string> kStartTrace = ExitCallbackTrace(1);

// The four host-trace lines for creating the update thread with id `thread` and registering its
// exit callback with the next id. For example, thread 1 gives "...id=1", "thread-start 1",
// "...Exit Callback id=2" and "exit-callback-register 2".
std::vector<std::string> ExitCallbackTrace(int thread) {
    const std::string id = std::to_string(thread);
    const std::string callback = std::to_string(thread + 1);
    return {"thread-create update_thread priority=17 stack=4000 id=" + id, "thread-start " + id,
            "callback-create Exit Callback id=" + callback, "exit-callback-register " + callback};
}

namespace {

bool HasPrefix(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Everything before the first '='. A string without one is returned whole, since find gives npos
// and substr then takes the rest: "HOME" stays "HOME".
std::string NameOf(const std::string& assignment) {
    return assignment.substr(0, assignment.find('='));
}

// The descriptor the child gets for `stream`: opened here, before the fork, so that the
// child only duplicates it; -1 for none (kNull is opened here too).
int OpenFor(const Stream& stream, int standard) {
    switch (stream.kind) {
        case Stream::kNull:
            // Standard input is opened for reading and the two output streams for writing.
            return open("/dev/null", (standard == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        case Stream::kFile:
            return open(stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        case Stream::kAppend:
            // Without O_CREAT the file must already exist; otherwise this gives -1 and the child's
            // stream is closed.
            return open(stream.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        case Stream::kDescriptor:
            // The copy lands at descriptor 3 or above, so the child's dup2 onto 0 to 2 cannot
            // overwrite it first. Close-on-exec keeps it out of the program.
            return fcntl(stream.fd, F_DUPFD_CLOEXEC, 3);
        case Stream::kClosed:
            return -1;
    }
    return -1;
}

}  // namespace

// Keeps the parent's variables except SDL_*, PSP_HOST_* and any named in `settings`, then appends
// the settings in order of first mention, with the last setting of a name winning. A setting with
// no '=' only removes that variable. For example, {"A=1", "B", "A=2"} drops the inherited A and B
// and appends only "A=2".
std::vector<std::string> Environment(const std::vector<std::string>& settings) {
    std::map<std::string, std::string> chosen;
    std::vector<std::string> order;
    for (const std::string& setting : settings) {
        const std::string name = NameOf(setting);
        if (chosen.count(name) == 0) {
            order.push_back(name);
        }
        chosen[name] = setting;
    }
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!HasPrefix(text, "SDL_") && !HasPrefix(text, "PSP_HOST_") &&
            chosen.count(NameOf(text)) == 0) {
            env.push_back(text);
        }
    }
    for (const std::string& name : order) {
        if (chosen[name].find('=') != std::string::npos) {
            env.push_back(chosen[name]);
        }
    }
    return env;
}

std::string Outcome::Describe() const {
    std::ostringstream text;
    if (!started) {
        text << "never started";
    } else if (timedOut) {
        text << "timed out and was killed";
    } else if (exited) {
        text << "exited with status " << status;
    } else {
        text << "killed by signal " << signal << " (" << strsignal(signal) << ")";
    }
    // Only the first 4000 characters of standard error are kept.
    text << " after " << took.count() << " ms, stderr:\n" << err.substr(0, 4000);
    return text.str();
}

std::mutex& SpawnLock() {
    static std::mutex lock;
    return lock;
}

Process::~Process() {
    if (Running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &waitStatus_, 0);
    }
}

bool Process::Start(const Options& options) {
    // Only a file-backed standard error can be read back by Ended.
    errPath_ = options.err.kind == Stream::kFile || options.err.kind == Stream::kAppend
                   ? options.err.path
                   : "";
    std::vector<std::string> args = options.args;
    // execve takes argv[0] as the path, so the program is not searched for on PATH.
    args.insert(args.begin(), options.program);
    std::vector<std::string> env = options.env;
    std::vector<char*> argv = NullTerminated(args);
    std::vector<char*> envp = NullTerminated(env);
    const Stream* streams[3] = {&options.in, &options.out, &options.err};
    int fds[3];
    // Descriptors the same file gets once, so that `>f 2>&1` shares one open file.
    for (int i = 0; i < 3; ++i) {
        // -2 means "not chosen yet", apart from -1, which closes the stream. Only kFile streams
        // with the same path share a descriptor; kAppend ones are opened again.
        fds[i] = -2;
        for (int j = 0; j < i; ++j) {
            if (streams[j]->kind == Stream::kFile && streams[i]->kind == Stream::kFile &&
                streams[j]->path == streams[i]->path) {
                fds[i] = fds[j];
            }
        }
        if (fds[i] == -2) {
            fds[i] = OpenFor(*streams[i], i);
        }
    }
    const int dirFd = options.dirFd;
    const std::string dir = options.dir;
    const rlim_t limit = options.fileSizeLimit;
    const std::vector<int> ignored = options.ignored;
    {
        std::lock_guard<std::mutex> hold(SpawnLock());
        // The clock starts at the fork, so WaitFor's deadline and Outcome::took are counted from
        // here.
        start_ = Clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here to the exec.
            for (int i = 0; i < 3; ++i) {
                // dup2 places each descriptor on its standard number without close-on-exec. A -1
                // closes that number, and EBADF means it was already closed. Exit status 126
                // reports a failed setup, 127 a failed exec.
                if (fds[i] >= 0 ? dup2(fds[i], i) < 0 : close(i) != 0 && errno != EBADF) {
                    _exit(126);
                }
            }
            // An open directory descriptor takes precedence over the path.
            if ((dirFd >= 0 && fchdir(dirFd) != 0) ||
                (dirFd < 0 && !dir.empty() && chdir(dir.c_str()) != 0)) {
                _exit(126);
            }
            // Ignored dispositions survive exec, so every signal goes back to default before the
            // chosen ones are ignored. SIGKILL and SIGSTOP just fail here.
            for (int number = 1; number < NSIG; ++number) {
                signal(number, SIG_DFL);
            }
            if (limit != RLIM_INFINITY) {
                // With SIGXFSZ ignored, a write past the limit fails with an error instead of
                // killing the child.
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit size = {limit, limit};
                setrlimit(RLIMIT_FSIZE, &size);
            }
            for (int number : ignored) {
                signal(number, SIG_IGN);
            }
            sigset_t none;
            sigemptyset(&none);
            // The blocked mask survives fork and exec, so the program starts with nothing blocked.
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    // The parent closes its own copies, each shared descriptor only once.
    for (int i = 0; i < 3; ++i) {
        bool shared = false;
        for (int j = 0; j < i; ++j) {
            shared = shared || fds[j] == fds[i];
        }
        if (fds[i] >= 0 && !shared) {
            close(fds[i]);
        }
    }
    // Cleared so that Running polls the new child.
    reaped_ = false;
    if (pid_ < 0) {
        return false;
    }
    return true;
}

bool Process::Running() {
    if (pid_ <= 0 || reaped_) {
        return false;
    }
    // Reaps without blocking. The status stays in waitStatus_ for Ended.
    if (waitpid(pid_, &waitStatus_, WNOHANG) == pid_) {
        reaped_ = true;
    }
    return !reaped_;
}

void Process::Signal(int signal) {
    if (Running()) {
        kill(pid_, signal);
    }
}

Outcome Process::Ended() {
    Outcome outcome;
    outcome.started = true;
    // Measured at the call, so polling adds up to 2 ms.
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    outcome.exited = WIFEXITED(waitStatus_);
    outcome.status = outcome.exited ? WEXITSTATUS(waitStatus_) : -1;
    outcome.signal = WIFSIGNALED(waitStatus_) ? WTERMSIG(waitStatus_) : 0;
    if (!errPath_.empty()) {
        outcome.err = ReadFile(errPath_);
    }
    return outcome;
}

bool Process::WaitFor(int seconds, Outcome* outcome) {
    // Never started: the default Outcome, with started false.
    if (pid_ <= 0) {
        *outcome = Outcome();
        return true;
    }
    const auto deadline = start_ + std::chrono::seconds(seconds);
    while (Running()) {
        if (Clock::now() >= deadline) {
            // The child is left running. Wait kills it.
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    *outcome = Ended();
    return true;
}

Outcome Process::Wait(int seconds) {
    Outcome outcome;
    if (!WaitFor(seconds, &outcome)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &waitStatus_, 0);
        reaped_ = true;
        outcome = Ended();
        // Describe checks timedOut before exited, so it reports a timeout.
        outcome.timedOut = true;
        outcome.exited = false;
    }
    return outcome;
}

Outcome Run(const Options& options, int seconds) {
    Process process;
    if (!process.Start(options)) {
        // A failed fork gives an Outcome with started false.
        return Outcome();
    }
    return process.Wait(seconds);
}

// Checks the condition every millisecond and returns false only if the deadline passes before it
// holds.
bool WaitUntil(const std::function<bool()>& condition, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool RunsProgram(pid_t pid, const std::string& program) {
    struct stat running;
    struct stat wanted;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // Comparing inode and device means a reused pid that runs another binary does not match.
    // Either stat failing, for example when the process is gone, gives false.
    return stat(exe.c_str(), &running) == 0 && stat(program.c_str(), &wanted) == 0 &&
           running.st_ino == wanted.st_ino && running.st_dev == wanted.st_dev;
}

bool BlocksExitSignals(pid_t pid, const std::string& program) {
    if (!RunsProgram(pid, program)) {
        return false;
    }
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 7, "SigBlk:") == 0) {
            const unsigned long long mask = strtoull(line.c_str() + 7, nullptr, 16);
            // In SigBlk the bit for signal n is n-1, and all three signals must be blocked. With
            // SIGHUP 1, SIGINT 2 and SIGTERM 15 that is 0x4003.
            const unsigned long long wanted =
                (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
            return (mask & wanted) == wanted;
        }
    }
    return false;
}

bool BlockedInWrite(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        long call = -1;
        // The first field is the number of the call the thread is blocked in. Text such as
        // "running" does not parse, leaving -1.
        std::istringstream(ReadFile(task.path().string() + "/syscall")) >> call;
        if (call == SYS_write) {
            return true;
        }
    }
    return false;
}

Pipe::Pipe() {
    int ends[2] = {-1, -1};
    // If pipe2 fails, both ends stay as initialised.
    if (pipe2(ends, O_CLOEXEC) == 0) {
        read_ = ends[0];
        write_ = ends[1];
    }
}

Pipe::~Pipe() {
    CloseRead();
    if (write_ >= 0) {
        close(write_);
    }
}

void Pipe::Fill() {
    // Shrinks the pipe to 4096 bytes and fills it without blocking. Single bytes finish the job
    // because a write this small is all-or-nothing. The blocking flags are then restored, so the
    // next write to this pipe blocks.
    fcntl(write_, F_SETPIPE_SZ, 4096);
    const int flags = fcntl(write_, F_GETFL);
    fcntl(write_, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '\n');
    while (::write(write_, block.data(), block.size()) > 0) {
    }
    while (::write(write_, "\n", 1) > 0) {
    }
    fcntl(write_, F_SETFL, flags);
}

void Pipe::CloseRead() {
    if (read_ >= 0) {
        close(read_);
        // Marked closed so the destructor does not close it again.
        read_ = -1;
    }
}

std::string Pipe::Drain() {
    std::string taken;
    const int flags = fcntl(read_, F_GETFL);
    fcntl(read_, F_SETFL, flags | O_NONBLOCK);
    char buffer[65536];
    // Reads stop when the pipe is empty (EAGAIN) or has no writers left (0). The original flags
    // are then restored.
    for (ssize_t length; (length = ::read(read_, buffer, sizeof buffer)) > 0;) {
        taken.append(buffer, static_cast<size_t>(length));
    }
    fcntl(read_, F_SETFL, flags);
    return taken;
}

bool FeedFifo(const std::string& path, const std::string& text) {
    int fd = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // A non-blocking write-only open of a FIFO fails with ENXIO while no reader has it open. That
    // error is retried every 2 ms for up to 20 s; any other error stops at once.
    while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd < 0) {
        return false;
    }
    // Clears all status flags, so the write blocks while the FIFO is full. Success means the whole
    // text went in with one write.
    fcntl(fd, F_SETFL, 0);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened reads as an empty string.
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A last line without a newline is kept, and a final newline adds no empty line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool Exists(const std::string& path) {
    struct stat info;
    // lstat, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        // The pointers reach into the strings' buffers and stay valid only while `strings` is
        // unchanged and alive. The null entry ends the list, as execve requires.
        pointers.push_back(&text[0]);
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace launch
