// The record file of the benchmark's probe (read by measure.py with the same layout).
#ifndef BENCH_PROBE_RECORD_H
#define BENCH_PROBE_RECORD_H

#include <stddef.h>
#include <stdint.h>

// A shown frame; the start of a controller read, and its end (`result`: the buttons it
// delivers). The read that finds the script at its end never ends.
const int32_t kProbeFlip = 1;
const int32_t kProbeReadStart = 2;
const int32_t kProbeReadEnd = 3;

struct ProbeRecord {
    int32_t kind;
    int32_t result;
    int64_t wallNanoseconds;  // CLOCK_MONOTONIC
    int64_t cpuNanoseconds;   // CLOCK_PROCESS_CPUTIME_ID: every thread of the process
};

const size_t kProbeHeaderBytes = 64;
const size_t kProbeCapacity = 1 << 16;

#endif
