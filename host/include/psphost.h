// Host-only interface of the platform layer, for the process entry and for tests.
// The program itself never includes this header.
//
// Settings, read from the environment by Configure():
//   PSP_HOST_INPUT=FILE      controller script: one sample per line, button names joined
//                            by '+' (CROSS CIRCLE SQUARE TRIANGLE START SELECT UP DOWN LEFT
//                            RIGHT LTRIGGER RTRIGGER) or NONE, an optional "*N" repeat
//                            (N from 1 to 1000000), '#' comments, blank lines skipped, LF or
//                            CRLF line ends. Each read takes the next sample at once; the read
//                            that finds the script exhausted raises the exit request. Refused:
//                            a script that cannot be read whole (a folder, a read error), one
//                            longer than kMaxScriptBytes (reading stops there), one with no
//                            sample, more than 10,000,000 samples, or a malformed line (a
//                            UTF-8 byte-order mark included).
//   PSP_HOST_SNAPSHOTS=DIR   with a script, every read first saves the video surface as
//                            DIR/NNNN.bmp (NNNN: the read's number from 1, as many digits as
//                            the script's last read needs, at least four). The first read
//                            saves none while no video mode is set (the program's priming
//                            read, before SDL starts); at a later read with none set the
//                            snapshot cannot be saved. Each file is whole or absent: written
//                            under a temporary name, made exclusively in the folder opened at
//                            start (no link followed), then renamed into place. After the first
//                            snapshot that cannot be saved, one message and no more
//                            snapshots. DIR is made when missing (only its last folder, last
//                            of all, once every setting is checked); refused without
//                            PSP_HOST_INPUT, and when it cannot be made, is no folder or
//                            cannot be made absolute.
//   PSP_HOST_REALTIME=1      scripted samples, too, come at 60 a second.
//   PSP_HOST_NO_DELAY=1      sceKernelDelayThread returns at once.
//   PSP_HOST_TRACE=FILE      one line per platform call, one write per line. A file that a
//                            descriptor of the process already has open (/dev/stdout, a file
//                            the shell holds; found by device and inode over every
//                            descriptor below the open-files limit, no /proc needed) is
//                            written through a duplicate of that descriptor, sharing its
//                            offset, and never emptied; any other file is emptied, then
//                            appended to (O_APPEND). Refused, before it is opened, when it is
//                            the controller script (the same device and inode, under any
//                            name, a FIFO included), the snapshot folder or a file in it;
//                            refused when it cannot be opened. The first write error is
//                            reported once on standard error, no line is written after it,
//                            and the program goes on. A line still not written when the
//                            end's time limit comes is given up: a write error too. A
//                            snapshot is traced once it is saved; the last line is
//                            "exit-game", and nothing is traced after it.
// A run that lost output it was asked for (a trace line or a snapshot) ends with status
// kLostOutputStatus instead of 0. A line of the debug screen given up at the end is no
// such loss.
// A flag is on when its value is neither empty nor "0".
// A refusal is one line of at most 200 printable ASCII bytes naming the setting, the line
// and what is wrong: quoted bytes are escaped (\n, \xNN, ...) and long quotes and paths
// shortened with "...".
//
// The entry (src/entry.cpp) first makes sure that descriptors 0, 1 and 2 are open (on
// /dev/null where they are not), ignores SIGPIPE (a closed pipe is a write error) and
// blocks the exit signals SIGINT, SIGTERM and SIGHUP, before the static initialisers. As
// main's first act it calls WatchSignals: from then on each of them ends the program with
// status 0 (or kLostOutputStatus), even while Configure still waits for its script or a
// write blocks. Then CheckDisplay and Configure (a refusal: "psphost: " and the message on
// standard error, exit status kRefusedStatus), ChooseAudioDriver, and it enters the
// program's folder (one "psphost:" line on standard error when it cannot find or enter it).
// At exit the end runs as sceKernelExitGame's: an exit(N) that the exit request did not
// cause (a library's own) is traced "exit N" before the last line and ends with status N
// (for 0, the run's status).
// The end: its writes (the trace's last lines, the debug screen's line end) share one time
// limit of 1.5 seconds, and the process ends at two seconds whatever blocks; the time the
// process stands stopped (SIGSTOP) does not count.
#ifndef PSPHOST_H
#define PSPHOST_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace psphost {

// The exit status of a run refused for a bad setting or for no display.
const int kRefusedStatus = 2;
// The exit status of a run that lost output it was asked for.
const int kLostOutputStatus = 3;

// The longest controller script read: 16 MiB.
const size_t kMaxScriptBytes = 16u * 1024u * 1024u;

// Reads the PSP_HOST_* settings; may be called again (tests) while no other thread uses
// the layer. It restarts the controller: script from its first sample, read count 0.
// On a bad setting (see the refusals above) returns false with `error` naming the
// setting, the line and what is wrong, printable and short, and keeps the previous
// settings.
bool Configure(std::string* error);

// Parses a controller script into one button mask per sample (repeats expanded); a text
// with no sample parses to none (Configure refuses it). On a malformed line returns false
// with `error` as "line N: what is wrong", quoting at most 32 printable bytes of the line.
bool ParseScript(const std::string& text, std::vector<uint32_t>* samples, std::string* error);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in the threads it makes
// later) and starts a thread that waits for them and raises the exit request. Call it before
// any other thread is made; later calls do nothing. The entry calls it first of all,
// before Configure: an exit request raised while Configure still runs ends the process
// with status 0 (its trace lines reach only a trace file opened before).
void WatchSignals();

// Where the user chose no SDL video driver (SDL_VIDEODRIVER unset or empty), SDL would
// fall back to a text-mode driver that draws into the terminal: false, with `error` naming
// DISPLAY and the headless way, when no X display can be opened. The display is opened in
// a child process, killed and reaped when the display has not answered within 5 seconds
// (and killed by the kernel when this process ends first, as on an exit request); what
// Xlib prints there goes into `error` (printable, shortened to fit a refusal's 200 bytes),
// never onto standard error.
bool CheckDisplay(std::string* error);

// True when the machine has a sound device that SDL's audio drivers open: an ALSA playback
// device `devDir`/snd/pcmC*D*p, an OSS device `devDir`/dsp, PULSE_SERVER set, or a
// PulseAudio or PipeWire socket (`runtimeDir`/pulse/native, `runtimeDir`/pipewire-0).
bool HasSoundDevice(const std::string& devDir, const std::string& runtimeDir);

// Where the user chose no SDL audio driver and HasSoundDevice(`devDir`, XDG_RUNTIME_DIR or
// `userRuntimeDirs`/UID, UID the real user id) is false, chooses SDL's dummy audio driver
// and says so in one line on standard error, so that the sound library does not flood it.
void ChooseAudioDriver(const std::string& devDir = "/dev",
                       const std::string& userRuntimeDirs = "/run/user");

// The system's exit request: runs the registered exit callback on the thread that
// created it, while that thread sleeps in sceKernelSleepThreadCB (at once when the
// caller is that thread); with none registered, ends the process with status 0.
void RaiseExitRequest();

// Receives every trace line (without newline), whether or not a trace file is set.
// Called under the trace lock: the listener must not call the layer.
typedef void (*TraceListener)(const char* line, void* context);
void SetTraceListener(TraceListener listener, void* context);

}  // namespace psphost

#endif
