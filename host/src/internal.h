// Shared state of the host layer's units.
#ifndef PSPHOST_INTERNAL_H
#define PSPHOST_INTERNAL_H

#include <signal.h>
#include <stdarg.h>
#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

namespace psphost {
namespace internal {

struct Settings {
    bool scripted = false;
    std::vector<uint32_t> script;
    std::string snapshotDir;  // empty: no snapshots
    bool realtime = false;
    bool noDelay = false;
};

// The settings of the last successful Configure.
const Settings& CurrentSettings();

// Writes one trace line to the trace file and the listener.
void Trace(const std::string& line);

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

// SIGINT and SIGTERM: the signals that are the system's exit request.
sigset_t ExitSignals();

// True on the thread that waits for SIGINT and SIGTERM: its trace lines do not read the
// settings, so that it never waits for a Configure still running on another thread.
bool OnSignalThread();

// The moment the layer started; the controller's clock counts from it.
std::chrono::steady_clock::time_point StartTime();

// Restarts the controller for new settings.
void ResetController();

// Ends an open line of the debug screen.
void EndDebugLine();

// A message of the layer itself on standard error, on a line of its own.
void HostMessage(const std::string& text);

}  // namespace internal
}  // namespace psphost

#endif
