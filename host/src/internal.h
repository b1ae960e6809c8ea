// Shared state of the host layer's units.
#ifndef PSPHOST_INTERNAL_H
#define PSPHOST_INTERNAL_H

#include <signal.h>
#include <stdarg.h>
#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

struct SDL_Surface;

namespace psphost {
namespace internal {

struct Settings {
    bool scripted = false;
    std::vector<uint32_t> script;
    std::string snapshotDir;  // absolute, for messages; empty: no snapshots
    int snapshotFolder = -1;  // the snapshot folder, opened once
    int snapshotDigits = 4;   // the width of the snapshots' numbers
    bool realtime = false;
    bool noDelay = false;
};

// The settings of the last successful Configure.
const Settings& CurrentSettings();

// Writes one trace line to the trace file and the listener; nothing once the end has
// traced its last line.
void Trace(const std::string& line);
// The trace lost lines (`why`): reported once, the run fails, no later line is written.
// Nothing when no trace file is being written.
void TraceLost(const std::string& why);
// Why the end gave a trace line up.
extern const char* const kTraceGivenUp;
// A trace line from its start to its end: false when the end has closed the trace to
// every line but its own last one. The end waits for the lines in flight.
bool EnterTraceLine();
void LeaveTraceLine();
class TraceLine {
  public:
    TraceLine() : open_(EnterTraceLine()) {}
    ~TraceLine() {
        if (open_) {
            LeaveTraceLine();
        }
    }
    TraceLine(const TraceLine&) = delete;
    TraceLine& operator=(const TraceLine&) = delete;
    bool open() const { return open_; }

  private:
    bool open_;
};

// How a write ended: all written, failed (errno tells why), or given up because the exit
// has begun and the descriptor took no more by the end's time limit.
enum class WriteResult { kWritten, kFailed, kAbandoned };
// Writes all of `text`; never holds a lock. Once the exit has begun, every write waits
// for the descriptor only until one common limit of the end's time.
WriteResult WriteAll(int fd, const std::string& text);

// The exit has begun: the end's time starts (the time the process stands stopped left
// out), writes wait no longer than its limit, and the process ends within a grace period
// even when something blocks.
void BeginExit();
// Output that the user asked for (trace lines, snapshots) was lost: the run fails.
void MarkOutputLost();
// 0, or kLostOutputStatus after MarkOutputLost.
int ExitStatus();
// The end: the display check's child reaped, the open debug line ended, a snapshot being written
// removed, the trace's lines in flight waited for, its last line, stdio flushed, then _exit with
// `status`, or with ExitStatus() when `status` is 0. The first caller ends the process; a later one
// waits.
[[noreturn]] void EndProcess(int status);

// Saves `screen` as snapshot `number` of the snapshot folder: kFailed with `why`, leaving
// nothing behind, when it cannot; kDropped when the end of the process came first.
enum class SnapshotResult { kSaved, kFailed, kDropped };
SnapshotResult SaveSnapshot(SDL_Surface* screen, const Settings& settings, unsigned number,
                            std::string* why);
// Removes the temporary file of a snapshot being written, if any (the end of the process).
void DiscardSnapshotInProgress();

// printf-style formatting into a string.
std::string FormatList(const char* format, va_list args);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` made printable for a message: bytes outside printable ASCII, the backslash and
// the double quote escaped (\n, \r, \t, \\, \", \xNN); when the result would be longer
// than `limit` bytes it is cut and ends in "...".
std::string Printable(const std::string& text, size_t limit);
// A path made printable for a message, at most kPathLimit bytes: a longer one keeps its
// beginning and its end, joined by "...".
const size_t kPathLimit = 64;
std::string PrintablePath(const std::string& path);

// SIGINT, SIGTERM and SIGHUP: the signals that are the system's exit request.
sigset_t ExitSignals();

// True on the thread that waits for the exit signals: its trace lines do not read the
// settings, so that it never waits for a Configure still running on another thread.
bool OnSignalThread();

// The moment the layer started; the controller's clock counts from it.
std::chrono::steady_clock::time_point StartTime();

// Restarts the controller for new settings.
void ResetController();

// Kills and reaps the display check's child, if one runs (the end of the process).
void EndDisplayCheck();

// Ends an open line of the debug screen.
void EndDebugLine();

// A message of the layer itself on standard error, on a line of its own.
void HostMessage(const std::string& text);

}  // namespace internal
}  // namespace psphost

#endif
