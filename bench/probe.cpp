// A preloaded library that records when the program shows a frame (SDL_Flip) and when
// the controller read pumps SDL's events (SDL_PollEvent), with the process's CPU time.
//
// BENCH_PROBE_OUT=FILE names the record file: a mapped file, so that the records survive
// the host layer's _exit. Layout: a uint64 count, then ProbeRecord entries.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include <SDL.h>

#include "probe_record.h"

namespace {

struct Probe {
    std::atomic<uint64_t>* count = nullptr;
    ProbeRecord* records = nullptr;
};

Probe& TheProbe() {
    static Probe probe;
    return probe;
}

int64_t Nanoseconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

__attribute__((constructor)) void OpenRecordFile() {
    const char* path = getenv("BENCH_PROBE_OUT");
    if (path == nullptr || *path == '\0') {
        return;
    }
    int file = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (file < 0) {
        return;
    }
    const size_t size = kProbeHeaderBytes + kProbeCapacity * sizeof(ProbeRecord);
    void* mapped = MAP_FAILED;
    if (ftruncate(file, static_cast<off_t>(size)) == 0) {
        mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    }
    close(file);
    if (mapped == MAP_FAILED) {
        return;
    }
    Probe& probe = TheProbe();
    probe.count = new (mapped) std::atomic<uint64_t>(0);
    probe.records = reinterpret_cast<ProbeRecord*>(static_cast<char*>(mapped) + kProbeHeaderBytes);
}

void Record(int32_t kind, int32_t result) {
    Probe& probe = TheProbe();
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

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int SDL_Flip(SDL_Surface* surface) {
    static const auto real = Next<int (*)(SDL_Surface*)>("SDL_Flip");
    const int result = real(surface);
    Record(kProbeFlip, result);
    return result;
}

int SDL_PollEvent(SDL_Event* event) {
    static const auto real = Next<int (*)(SDL_Event*)>("SDL_PollEvent");
    const int result = real(event);
    Record(kProbePoll, result);
    return result;
}

}  // extern "C"
