// Starts a built program (the dictionary or the host entry's probe) as a child process, the
// one way the host's tests do: its environment, standard descriptors, resource limits and
// ignored signals, then signals to it, its end within a time limit and what it left.
#ifndef TEST_LAUNCHER_H
#define TEST_LAUNCHER_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace launch {

// The exit statuses of the host layer (host/README.md), as a user sees them.
const int kRefusedStatus = 2;
const int kLostOutputStatus = 3;

// The trace lines of the start: the exit-callback thread that the entry makes before
// SDL_main. A program that makes its own exit-callback thread adds ExitCallbackTrace(3).
extern const std::vector<std::string> kStartTrace;
// The four lines of an exit-callback thread made as the entry and the program make theirs,
// with the ids `thread` and `thread` + 1.
std::vector<std::string> ExitCallbackTrace(int thread);

// One of the child's standard descriptors.
struct Stream {
    enum Kind { kNull, kFile, kAppend, kDescriptor, kClosed };
    Kind kind = kNull;
    std::string path;  // kFile (created or emptied) and kAppend
    int fd = -1;       // kDescriptor: the test's descriptor, duplicated
    static Stream Null() { return {}; }
    static Stream File(const std::string& path) { return {kFile, path, -1}; }
    static Stream Append(const std::string& path) { return {kAppend, path, -1}; }
    static Stream Descriptor(int fd) { return {kDescriptor, "", fd}; }
    static Stream Closed() { return {kClosed, "", -1}; }
};

struct Options {
    std::string program;
    std::vector<std::string> args;  // after argv[0], the program
    std::vector<std::string> env;   // the whole environment; see Environment()
    std::string dir;                // the folder it starts in; empty: the test's own
    int dirFd = -1;                 // when 0 or more, that folder instead of `dir`
    Stream in = Stream::Null();
    Stream out = Stream::Null();
    Stream err = Stream::Null();
    // A disk that fills up at this file size: writes past it fail with EFBIG (SIGXFSZ is
    // ignored, as it would not come from a full disk).
    rlim_t fileSizeLimit = RLIM_INFINITY;
    std::vector<int> ignored;  // signals it starts with ignored, as under nohup
};

// This process's environment without the settings of SDL and the host layer, then
// `settings` in order: NAME=VALUE sets (a later one wins), a bare NAME removes.
std::vector<std::string> Environment(const std::vector<std::string>& settings);

// How a run ended.
struct Outcome {
    bool started = false;
    bool exited = false;  // ended by itself, with `status`
    int status = -1;
    int signal = 0;                     // the signal that killed it
    bool timedOut = false;              // still running at the time limit, then killed
    std::chrono::milliseconds took{0};  // from its start to its end
    std::string err;                    // its standard error, when that was a file
    bool ExitedWith(int code) const { return exited && status == code; }
    bool KilledBy(int killer) const { return started && !exited && !timedOut && signal == killer; }
    std::string Describe() const;
};

// A program running as a child; killed when the object goes, if still running.
class Process {
  public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Start(const Options& options);
    pid_t pid() const { return pid_; }
    bool Running();
    void Signal(int signal);
    // Waits for the end up to `seconds` from the start; false (and still running) then.
    bool WaitFor(int seconds, Outcome* outcome);
    // Waits for the end up to `seconds` from the start; killed then, as timed out.
    Outcome Wait(int seconds);

  private:
    Outcome Ended();
    pid_t pid_ = -1;
    bool reaped_ = false;
    int waitStatus_ = 0;
    std::string errPath_;
    std::chrono::steady_clock::time_point start_;
};

// Starts, and waits up to `seconds`.
Outcome Run(const Options& options, int seconds = 60);

// Held while a program file is written and while a child is started, so that no child
// inherits a descriptor open for writing on a program copy (its exec would fail, ETXTBSY).
std::mutex& SpawnLock();

// Waits up to `seconds` for `condition`; false when it did not come.
bool WaitUntil(const std::function<bool()>& condition, int seconds);

// True once `pid` runs the program at `program` (after its exec).
bool RunsProgram(pid_t pid, const std::string& program);
// True once `pid` runs `program` and blocks SIGINT, SIGTERM and SIGHUP.
bool BlocksExitSignals(pid_t pid, const std::string& program);
// True while one of the process's threads waits in a write.
bool BlockedInWrite(pid_t pid);

// A pipe whose ends are closed with it; `Fill` makes it as small as it goes and full, so
// that the child's writes block.
class Pipe {
  public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read() const { return read_; }
    int write() const { return write_; }
    void Fill();
    void CloseRead();
    // What it holds now.
    std::string Drain();

  private:
    int read_ = -1;
    int write_ = -1;
};

// Opens the FIFO for writing once a reader has it open, writes `text` and closes it; false
// when no reader came within 20 seconds.
bool FeedFifo(const std::string& path, const std::string& text);

// The pointers to `strings`, then a null: an argv or envp for exec.
std::vector<char*> NullTerminated(std::vector<std::string>& strings);
// A whole file's bytes (empty when it cannot be read), and a file written whole.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// The lines of a text (without their line ends).
std::vector<std::string> Lines(const std::string& text);
// Whether anything (a file, a folder, a link) stands at `path`.
bool Exists(const std::string& path);

}  // namespace launch

#endif
