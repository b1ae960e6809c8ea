// What the host layer's units share.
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

// Settings (settings.cpp).
struct Settings {
    bool scripted = false;
    std::vector<uint32_t> script;
    std::string snapshotDir;  // absolute, for messages; empty: no snapshots
    int snapshotFolder = -1;  // the snapshot folder, opened once
    int snapshotDigits = 4;   // the width of the snapshots' numbers
    bool realtime = false;
    bool noDelay = false;
};
// The settings of the last successful Configure (read at first use without one).
const Settings& CurrentSettings();
// The moment the layer started; the controller's clock counts from it.
std::chrono::steady_clock::time_point StartTime();

// The trace (trace.cpp). One line to the trace file and the listener; nothing after the
// last line.
void Trace(const std::string& line);
// The trace lost lines: reported once, the run fails, no later line is written.
void TraceLost(const std::string& why);
// Takes the trace file `fd` (-1: none) named `path`.
void ReplaceTraceFile(int fd, const std::string& path);
// The end's closing of the trace: no new line but the caller's, the lines in flight waited
// for until the end's write limit; then, after the last line, nothing at all.
void CloseTrace();
void SealTrace();

// The end (end.cpp). How a write ended: all written, failed (errno), or given up at the
// end's time limit.
enum class WriteResult { kWritten, kFailed, kAbandoned };
// Writes all of `text`; once the exit has begun, waits no longer than the end's limit.
WriteResult WriteAll(int fd, const std::string& text);
// True once the exit has begun and its write limit (plus `moreUs`) has passed.
bool PastWriteLimit(int64_t moreUs);
extern const char* const kGivenUp;
// The exit has begun: writes wait no longer than its limit, and the process ends within
// two seconds whatever blocks.
void BeginExit();
// Output that the user asked for was lost: the run ends with kLostOutputStatus.
void MarkOutputLost();
// Ends the process: the debug line ended, a snapshot in progress removed, the trace's last
// line, stdio flushed, then _exit with `status`, or the run's status when it is 0. The
// first caller ends the process; a later one waits.
[[noreturn]] void EndProcess(int status);
[[noreturn]] void BlockForever();

// Snapshots (snapshot.cpp): kFailed with `why`, leaving nothing behind; kDropped when the
// end came first.
enum class SnapshotResult { kSaved, kFailed, kDropped };
SnapshotResult SaveSnapshot(SDL_Surface* screen, const Settings& settings, unsigned number,
                            std::string* why);
void DiscardSnapshotInProgress();

// The controller (ctrl.cpp).
void ResetController();
// Takes SDL's pending events into the keys held; true when one asks the program to quit.
bool PumpEvents();

// Kernel (kernel.cpp). SIGINT, SIGTERM and SIGHUP, less those ignored at the start.
sigset_t ExitSignals();
// True on the thread that waits for the exit signals.
bool OnSignalThread();

// The debug screen (debug.cpp).
void EndDebugLine();
// A message of the layer on standard error, on a line of its own.
void HostMessage(const std::string& text);

// Text (text.cpp): printf into a string; bytes made printable (\n, \r, \t, \\, \",
// \xNN) and cut with "..." to `limit` bytes; a path at most kPathLimit bytes, its middle
// cut.
std::string FormatList(const char* format, va_list args);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printable(const std::string& text, size_t limit);
const size_t kPathLimit = 64;
std::string PrintablePath(const std::string& path);

}  // namespace internal
}  // namespace psphost

#endif
