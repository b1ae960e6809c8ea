// Host-only interface of the platform layer, for the process entry and for tests.
// The program itself never includes this header.
//
// Settings, read from the environment by Configure():
//   PSP_HOST_INPUT=FILE      controller script: one sample per line, button names joined
//                            by '+' (CROSS CIRCLE SQUARE TRIANGLE START SELECT UP DOWN LEFT
//                            RIGHT LTRIGGER RTRIGGER) or NONE, an optional "*N" repeat,
//                            '#' comments, blank lines skipped. Each read takes the next
//                            sample at once; the read that finds the script exhausted raises
//                            the exit request.
//   PSP_HOST_SNAPSHOTS=DIR   with a script, every read first saves the video surface as
//                            DIR/NNNN.bmp (NNNN: the read's number from 1); none while no
//                            video mode is set. DIR is made when missing.
//   PSP_HOST_REALTIME=1      scripted samples, too, come at 60 a second.
//   PSP_HOST_NO_DELAY=1      sceKernelDelayThread returns at once.
//   PSP_HOST_TRACE=FILE      one line per platform call; the file is truncated when
//                            Configure opens it, then appended to line by line (O_APPEND),
//                            so other writers in the process can add lines in order.
// A flag is on when its value is neither empty nor "0".
#ifndef PSPHOST_H
#define PSPHOST_H

#include <stdint.h>

#include <string>
#include <vector>

namespace psphost {

// Reads the PSP_HOST_* settings; may be called again (tests) while no other thread uses
// the layer. It restarts the controller: script from its first sample, read count 0.
// On a bad setting (unreadable or malformed script, trace file that cannot be opened,
// snapshot folder that cannot be made) returns false with `error` naming the setting,
// the line and what is wrong, and keeps the previous settings.
bool Configure(std::string* error);

// Parses a controller script into one button mask per sample (repeats expanded).
// On a malformed line returns false with `error` as "line N: what is wrong".
bool ParseScript(const std::string& text, std::vector<uint32_t>* samples, std::string* error);

// Blocks SIGINT and SIGTERM in the calling thread (and so in the threads it makes later)
// and starts a thread that waits for them and raises the exit request. Call it before
// any other thread is made; later calls do nothing.
void WatchSignals();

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
