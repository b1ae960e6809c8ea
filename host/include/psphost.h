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

// Reads and checks the PSP_HOST_* settings, makes the snapshot folder, opens the trace and
// puts the controller back at the script's start. On a bad setting: false with `error`
// (one short printable line), and the previous settings kept. The entry does this itself;
// tests that link the layer without it call this.
bool Configure(std::string* error);

// A controller script as one button mask per sample; false with `error` as "line N: what is
// wrong" on a malformed line.
bool ParseScript(const std::string& text, std::vector<uint32_t>* samples, std::string* error);

// Blocks the exit signals (SIGINT, SIGTERM, SIGHUP, less those ignored now) and starts the
// thread that takes the first as the exit request; a second ends the process as by
// default. Call it once, before any other thread starts.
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

// The system's exit request: traced, then the registered exit callback runs on its thread's
// sceKernelSleepThreadCB (at once when that is this thread); with none, the process ends.
void RaiseExitRequest();

// Receives every trace line, with or without a trace file; it is called with the output
// locked, so it must not call the layer.
typedef void (*TraceListener)(const char* line, void* context);
void SetTraceListener(TraceListener listener, void* context);

}  // namespace psphost

#endif
