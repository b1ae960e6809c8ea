// A preloaded library that records when the program shows a frame (SDL_Flip) and when it
// reads the controller (sceCtrlReadBufferPositive: its start, and its end with the buttons
// it delivers), with the process's CPU time. The splash waits pump SDL's events too, so the
// reads are taken at the program's own function, not at SDL's pumps.
//
// BENCH_PROBE_OUT=FILE names the record file: a mapped file, so that the records survive
// the host layer's _exit. Layout: a uint64 count, then ProbeRecord entries.
// BENCH_PROBE_READ=OFFSET (hexadecimal) is where sceCtrlReadBufferPositive lies in the
// program's file ("nm PROGRAM"); without it no read is recorded.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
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

Probe& TheProbe() {
    static Probe probe;
    return probe;
}

int64_t Nanoseconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void OpenRecordFile() {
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

// The program's controller read. A preloaded library cannot interpose a function that the
// executable defines and calls itself, so its entry gets a jump to ReadHook, which puts the
// entry back for the call and the jump again after it. The program reads the controller
// on its main thread alone, so no other thread finds the entry put back.
using ReadFunction = int (*)(SceCtrlData*, int);
const size_t kJumpBytes = 14;  // jmp *0(%rip), then the 8-byte target

struct ReadPatch {
    unsigned char* entry = nullptr;
    unsigned char original[kJumpBytes];
    unsigned char jump[kJumpBytes];
};

ReadPatch& ThePatch() {
    static ReadPatch patch;
    return patch;
}

void WriteEntry(const unsigned char* bytes) {
    unsigned char* entry = ThePatch().entry;
    memcpy(entry, bytes, kJumpBytes);
    __builtin___clear_cache(reinterpret_cast<char*>(entry),
                            reinterpret_cast<char*>(entry + kJumpBytes));
}

int ReadHook(SceCtrlData* pad, int count) {
    ReadPatch& patch = ThePatch();
    Record(kProbeReadStart, 0);
    WriteEntry(patch.original);
    const int result = reinterpret_cast<ReadFunction>(patch.entry)(pad, count);
    WriteEntry(patch.jump);
    Record(kProbeReadEnd, result > 0 ? static_cast<int32_t>(pad->Buttons) : 0);
    return result;
}

// The load address of the program: the first object that dl_iterate_phdr reports.
int FirstObject(dl_phdr_info* info, size_t, void* data) {
    *static_cast<uintptr_t*>(data) = info->dlpi_addr;
    return 1;
}

void PatchRead() {
    const char* offset = getenv("BENCH_PROBE_READ");
    if (offset == nullptr || *offset == '\0') {
        return;
    }
    uintptr_t base = 0;
    dl_iterate_phdr(FirstObject, &base);
    ReadPatch& patch = ThePatch();
    unsigned char* entry = reinterpret_cast<unsigned char*>(base + strtoull(offset, nullptr, 16));
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(entry) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(entry) + kJumpBytes;
    if (mprotect(reinterpret_cast<void*>(first), end - first, PROT_READ | PROT_WRITE | PROT_EXEC) !=
        0) {
        return;
    }
    patch.entry = entry;
    memcpy(patch.original, entry, kJumpBytes);
    const unsigned char jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
    const uintptr_t target = reinterpret_cast<uintptr_t>(&ReadHook);
    memcpy(patch.jump, jump, sizeof jump);
    memcpy(patch.jump + sizeof jump, &target, sizeof target);
    WriteEntry(patch.jump);
}

__attribute__((constructor)) void StartProbe() {
    OpenRecordFile();
    PatchRead();
}

}  // namespace

extern "C" {

int SDL_Flip(SDL_Surface* surface) {
    static const auto real = Next<int (*)(SDL_Surface*)>("SDL_Flip");
    const int result = real(surface);
    Record(kProbeFlip, result);
    return result;
}

}  // extern "C"
