// The record file of the probe library (read by measure.py with the same layout).
#ifndef BENCH_PROBE_RECORD_H
#define BENCH_PROBE_RECORD_H

#include <stddef.h>
#include <stdint.h>

// A shown frame, and a pump of SDL's events (one per controller read when none is
// pending; `result` 0 marks the pump that ends the read's loop).
const int32_t kProbeFlip = 1;
const int32_t kProbePoll = 2;

struct ProbeRecord {
    int32_t kind;
    int32_t result;
    int64_t wallNanoseconds;  // CLOCK_MONOTONIC
    int64_t cpuNanoseconds;   // CLOCK_PROCESS_CPUTIME_ID: every thread of the process
};

const size_t kProbeHeaderBytes = 64;
const size_t kProbeCapacity = 1 << 16;

#endif
