// The host layer's own interface, for the process entry and for tests; the program never
// includes it. The settings, limits, refusals and exit statuses are in host/README.md.
#ifndef PSPHOST_H
#define PSPHOST_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace psphost {

// Exit statuses: refused (a bad setting, no display), and output lost.
const int kRefusedStatus = 2;
const int kLostOutputStatus = 3;
// The longest controller script.
const size_t kMaxScriptBytes = 16u * 1024u * 1024u;

// Reads the PSP_HOST_* settings and restarts the controller; on a bad setting, false with
// `error` (one short printable line) and the previous settings kept.
bool Configure(std::string* error);

// A controller script as one button mask per sample; false with `error` as "line N: what is
// wrong" on a malformed line.
bool ParseScript(const std::string& text, std::vector<uint32_t>* samples, std::string* error);

// Blocks the exit signals (SIGINT, SIGTERM, SIGHUP, less those ignored at the start) and
// starts the thread that takes them as the exit request. Call it before any other thread.
void WatchSignals();

// Where the user chose no video driver (an empty SDL_VIDEODRIVER is removed): false, with
// `error` naming DISPLAY and SDL_VIDEODRIVER=dummy, when the X display cannot be opened.
bool CheckDisplay(std::string* error);

// An ALSA playback device `devDir`/snd/pcmC*D*p, an OSS `devDir`/dsp, PULSE_SERVER, or a
// PulseAudio or PipeWire socket in `runtimeDir`.
bool HasSoundDevice(const std::string& devDir, const std::string& runtimeDir);

// Where the user chose no audio driver (an empty SDL_AUDIODRIVER is removed) and there is no
// sound device (runtime folder: XDG_RUNTIME_DIR, else `userRuntimeDirs`/UID), chooses SDL's
// dummy driver and says so in one line.
void ChooseAudioDriver(const std::string& devDir = "/dev",
                       const std::string& userRuntimeDirs = "/run/user");

// The system's exit request: the registered exit callback runs on its thread's
// sceKernelSleepThreadCB (at once on that thread); with none, the process ends.
void RaiseExitRequest();

// Receives every trace line, with or without a trace file; it must not call the layer.
typedef void (*TraceListener)(const char* line, void* context);
void SetTraceListener(TraceListener listener, void* context);

}  // namespace psphost

#endif
