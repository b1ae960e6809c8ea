// Linked into the probe copies of the programs, which wrap SDL_Flip and
// sceCtrlReadBufferPositive (-Wl,--wrap): records when the program shows a frame and when it
// reads the controller (the start, and the end with the buttons delivered), with the
// process's CPU time. The splash waits pump SDL's events too, so the reads are taken at the
// program's own calls of the read, not at SDL's pumps.
//
// BENCH_PROBE_OUT=FILE names the record file: a mapped file, so that the records survive
// the host layer's _exit. Layout: a uint64 count, then ProbeRecord entries. Without it the
// program runs as it does unprobed.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include <SDL.h>
#include <pspctrl.h>

#include "probe_record.h"

namespace {

struct Probe {
    std::atomic<uint64_t>* count = nullptr;
    ProbeRecord* records = nullptr;
};

int64_t Nanoseconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Probe OpenRecordFile() {
    Probe probe;
    const char* path = getenv("BENCH_PROBE_OUT");
    if (path == nullptr || *path == '\0') {
        return probe;
    }
    int file = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (file < 0) {
        return probe;
    }
    const size_t size = kProbeHeaderBytes + kProbeCapacity * sizeof(ProbeRecord);
    void* mapped = MAP_FAILED;
    if (ftruncate(file, static_cast<off_t>(size)) == 0) {
        mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    }
    close(file);
    if (mapped == MAP_FAILED) {
        return probe;
    }
    probe.count = new (mapped) std::atomic<uint64_t>(0);
    probe.records = reinterpret_cast<ProbeRecord*>(static_cast<char*>(mapped) + kProbeHeaderBytes);
    return probe;
}

void Record(int32_t kind, int32_t result) {
    // Opened at the first record, so that the order of the static initialisers does not matter.
    static const Probe probe = OpenRecordFile();
    if (probe.count == nullptr) {
        return;
    }
    const int64_t wall = Nanoseconds(CLOCK_MONOTONIC);
    const int64_t cpu = Nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    // Slots are taken one after the other; the count is published after the slot is full.
    static std::atomic<uint64_t> next(0);
    const uint64_t slot = next.fetch_add(1);
    if (slot >= kProbeCapacity) {
        return;
    }
    probe.records[slot] = ProbeRecord{kind, result, wall, cpu};
    uint64_t seen = probe.count->load();
    while (seen < slot + 1 && !probe.count->compare_exchange_weak(seen, slot + 1)) {
    }
}

}  // namespace

extern "C" {

int __real_SDL_Flip(SDL_Surface* surface);
int __real_sceCtrlReadBufferPositive(SceCtrlData* pad_data, int count);

int __wrap_SDL_Flip(SDL_Surface* surface) {
    const int result = __real_SDL_Flip(surface);
    Record(kProbeFlip, result);
    return result;
}

int __wrap_sceCtrlReadBufferPositive(SceCtrlData* pad_data, int count) {
    Record(kProbeReadStart, 0);
    const int result = __real_sceCtrlReadBufferPositive(pad_data, count);
    Record(kProbeReadEnd, result > 0 ? static_cast<int32_t>(pad_data->Buttons) : 0);
    return result;
}

}  // extern "C"
