// What the host layer's units share. They stand in this order, and each calls only those
// before it: text, output (output.cpp, snapshot.cpp), settings (script.cpp, settings.cpp),
// then the services (events.cpp, kernel.cpp, signals.cpp, ctrl.cpp, debug.cpp, drivers.cpp).
// The entry comes last.
#ifndef PSPHOST_INTERNAL_H
#define PSPHOST_INTERNAL_H

#include <stdarg.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

struct SDL_Surface;

namespace psphost {
namespace internal {

// Text (text.cpp): printf into a string, and bytes made printable (\n, \r, \t, \\, \",
// \xNN), cut with "..." to at most `limit` bytes.
std::string FormatList(const char* format, va_list args);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printable(const std::string& text, size_t limit = std::string::npos);

// Output (output.cpp). Every write of the layer is made whole under one lock, so that lines
// never mix, and the end, which takes it last, never cuts one.
std::unique_lock<std::mutex> LockOutput();
// With the lock held: all of `text` to `fd`; false with errno when it cannot be written.
bool WriteAll(int fd, const std::string& text);
// With the lock held: one message for output the user asked for that is lost; the run will
// end with kLostOutputStatus.
void ReportLostOutput(const std::string& message);
// Takes the trace file `fd` (-1: none), named `path` in messages.
void UseTraceFile(int fd, const std::string& path);
// One trace line, to the trace file and the listener. After a line that cannot be written,
// no further one is tried.
void Trace(const std::string& line);
// The layer's message on standard error: one printable line, cut to a fixed length.
void HostMessage(const std::string& text);
// The debug screen's text on standard error, and the end of its open line.
void DebugText(const std::string& text);
void EndDebugLine();
// Ends the process: the debug screen's line ended, `exit-game` traced last, stdio flushed,
// then _exit with `status`, or with the run's status when it is 0.
[[noreturn]] void EndProcess(int status);

// Snapshots (snapshot.cpp): the screen saved as `dir`/`name`, whole or not at all; false,
// reported as lost output, when it cannot be.
bool SaveSnapshot(SDL_Surface* screen, const std::string& dir, const std::string& name);

// Settings (settings.cpp).
struct Settings {
    std::vector<uint32_t> script;  // empty: the keyboard is read
    std::string snapshotDir;       // absolute; empty: no snapshots
    int snapshotDigits = 4;        // the width of the snapshots' numbers
    std::string trace;             // empty: none
    bool realtime = false;
    bool noDelay = false;
};
// Reads the PSP_HOST_* settings and checks them all, making nothing; false with `error`.
bool ReadSettings(Settings* settings, std::string* error);
// Makes the snapshot folder and opens the trace; then `settings` are the ones in use.
bool UseSettings(const Settings& settings, std::string* error);
// The settings in use: the defaults until UseSettings.
const Settings& CurrentSettings();

// Events (events.cpp): takes SDL's pending events into the buttons held; true when one asks
// the program to quit (Escape, the window closed).
bool PumpEvents();
// The buttons held and those pressed since the last call.
uint32_t TakeButtons();
void ResetButtons();

// The kernel (kernel.cpp): a thread that nobody joins; and the exit request raised, then
// the end waited for.
bool StartDetached(void* (*body)(void*), void* argument);
[[noreturn]] void EndOnExitRequest();

// The controller (ctrl.cpp): back to the script's start, no button held.
void ResetController();

}  // namespace internal
}  // namespace psphost

#endif
