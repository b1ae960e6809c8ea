// Kernel services on real threads: threads, callbacks, the exit request, delays and the
// end of the program.
#include <SDL.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "internal.h"
#include "pspkernel.h"
#include "psphost.h"

namespace psphost {
namespace {

// Kept under its id from creation; `started` turns true only after a successful start, so a second
// sceKernelStartThread on the same id is refused.
struct ThreadRecord {
    std::string name;
    SceKernelThreadEntry entry;
    bool started;
};

// `owner` is the thread that created the callback; only that thread runs it, either inline in
// RaiseExitRequest or from sceKernelSleepThreadCB.
struct CallbackRecord {
    std::string name;
    SceKernelCallbackFunction function;
    void* argument;
    std::thread::id owner;
};

// Every field is guarded by `mutex`. Ids start at 1, so an `exitCallback` of -1 matches no
// callback. `exitPending` is set by a request from another thread and cleared by the owner before
// it runs the callback.
struct Kernel {
    std::mutex mutex;
    std::condition_variable wake;  // an exit request for a sleeping callback owner
    SceUID nextId = 1;             // threads and callbacks share one id space
    std::map<SceUID, ThreadRecord> threads;
    std::map<SceUID, CallbackRecord> callbacks;
    SceUID exitCallback = -1;
    bool exitPending = false;
};

// Never destroyed: detached threads sleep in it while the process ends.
Kernel& TheKernel() {
    static Kernel* kernel = new Kernel;
    return *kernel;
}

// A heap copy handed to the new thread; RunThread owns it and frees it when the entry returns.
struct ThreadStart {
    std::string name;
    SceKernelThreadEntry entry;
    SceSize argLength;
    void* argp;
};

void* RunThread(void* raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    // pthread_setname_np on Linux takes at most 15 characters plus the terminator, so longer names
    // are cut rather than refused.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->entry(start->argLength, start->argp);
    return nullptr;
}

}  // namespace

// Three cases: with no exit callback registered, the program ends at once; on the owner's thread,
// the callback runs inline, because the owner cannot be woken while it is the caller; otherwise
// the owner is flagged and woken.
void RaiseExitRequest() {
    internal::Trace("exit-request");
    Kernel& kernel = TheKernel();
    std::unique_lock<std::mutex> lock(kernel.mutex);
    auto found = kernel.callbacks.find(kernel.exitCallback);
    if (found == kernel.callbacks.end()) {
        lock.unlock();
        sceKernelExitGame();
        return;
    }
    // Copied so that it can be used after the lock is released.
    CallbackRecord callback = found->second;
    if (callback.owner == std::this_thread::get_id()) {
        // Released first because the callback may call kernel functions that take this
        // non-recursive mutex.
        lock.unlock();
        callback.function(0, 0, callback.argument);
        return;
    }
    kernel.exitPending = true;
    kernel.wake.notify_all();
}

namespace internal {

// Returns false when pthread_create fails; `argument` then stays the caller's to free.
bool StartDetached(void* (*body)(void*), void* argument) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, body, argument);
    pthread_attr_destroy(&attributes);
    return result == 0;
}

[[noreturn]] void EndOnExitRequest() {
    RaiseExitRequest();
    // The callback's thread ends the process.
    for (;;) {
        // Sleeps in hour-long steps that never return, so this thread stays parked until another
        // thread calls _exit.
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

}  // namespace internal
}  // namespace psphost

using psphost::Kernel;
using psphost::TheKernel;
using psphost::internal::Format;
using psphost::internal::Trace;

extern "C" {

SceUID sceKernelCreateThread(const char* name, SceKernelThreadEntry entry, int initPriority,
                             int stackSize, SceUInt attr, SceKernelThreadOptParam* option) {
    (void)attr;
    (void)option;
    // A null name or entry returns the error and uses up no id. Other arguments are only traced,
    // and `attr` and `option` are ignored.
    SceUID id = SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    if (name != nullptr && entry != nullptr) {
        Kernel& kernel = TheKernel();
        std::lock_guard<std::mutex> lock(kernel.mutex);
        // Threads and callbacks draw from one counter: a thread made first gets 1, and a callback
        // made next gets 2.
        id = kernel.nextId++;
        kernel.threads[id] = psphost::ThreadRecord{name, entry, false};
    }
    Trace(Format("thread-create %s priority=%d stack=%d id=%d", name ? name : "(null)",
                 initPriority, stackSize, id));
    return id;
}

int sceKernelStartThread(SceUID thid, SceSize argLength, void* argp) {
    Trace(Format("thread-start %d", thid));
    Kernel& kernel = TheKernel();
    std::unique_lock<std::mutex> lock(kernel.mutex);
    auto found = kernel.threads.find(thid);
    if (found == kernel.threads.end() || found->second.started) {
        return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    }
    // `argp` is passed on as the pointer itself.
    auto* start =
        new psphost::ThreadStart{found->second.name, found->second.entry, argLength, argp};
    if (!psphost::internal::StartDetached(psphost::RunThread, start)) {
        delete start;
        return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    }
    // Set only after success, so a failed start can be tried again.
    found->second.started = true;
    return 0;
}

int sceKernelCreateCallback(const char* name, SceKernelCallbackFunction func, void* arg) {
    SceUID id = SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    if (name != nullptr && func != nullptr) {
        Kernel& kernel = TheKernel();
        std::lock_guard<std::mutex> lock(kernel.mutex);
        id = kernel.nextId++;
        kernel.callbacks[id] = psphost::CallbackRecord{name, func, arg, std::this_thread::get_id()};
    }
    Trace(Format("callback-create %s id=%d", name ? name : "(null)", id));
    return id;
}

// Only a callback id is accepted; registering again replaces the earlier callback.
int sceKernelRegisterExitCallback(int cbid) {
    Trace(Format("exit-callback-register %d", cbid));
    Kernel& kernel = TheKernel();
    std::lock_guard<std::mutex> lock(kernel.mutex);
    if (kernel.callbacks.count(cbid) == 0) {
        return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    }
    kernel.exitCallback = cbid;
    return 0;
}

// Never returns. The thread wakes only for an exit request aimed at a callback it owns, runs that
// callback outside the lock, then sleeps again.
int sceKernelSleepThreadCB(void) {
    Kernel& kernel = TheKernel();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(kernel.mutex);
    auto servesExitRequest = [&] {
        auto found = kernel.callbacks.find(kernel.exitCallback);
        // The owner test sends other sleepers, woken by notify_all, back to sleep.
        return kernel.exitPending && found != kernel.callbacks.end() && found->second.owner == self;
    };
    for (;;) {
        kernel.wake.wait(lock, servesExitRequest);
        // Cleared before the run, so one request runs the callback once.
        kernel.exitPending = false;
        // operator[] creates nothing here, since the predicate has just found this entry under the
        // lock.
        psphost::CallbackRecord callback = kernel.callbacks[kernel.exitCallback];
        lock.unlock();
        callback.function(0, 0, callback.argument);
        lock.lock();
    }
}

// On the main thread with a window, the delay watches for Escape and the window's closing.
int sceKernelDelayThread(SceUInt delay) {
    Trace(Format("delay %u", delay));
    if (psphost::internal::CurrentSettings().noDelay) {
        return 0;
    }
    // `delay` is in microseconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(delay);
    // On Linux, only the initial thread has a thread id equal to the process id.
    const bool mainThread = syscall(SYS_gettid) == getpid();
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        // Sleeps in slices of at most 10 ms so that events are pumped often; a delay of 25000
        // sleeps 10, 10, then 5 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(10)));
        // Only the main thread pumps SDL events, and only once a video surface exists; a quit
        // request never returns from here.
        if (mainThread && SDL_GetVideoSurface() != nullptr && psphost::internal::PumpEvents()) {
            psphost::internal::EndOnExitRequest();
        }
    }
    return 0;
}

void sceKernelExitGame(void) {
    // Status 0 lets the run's own status decide, which is kLostOutputStatus when output was lost.
    psphost::internal::EndProcess(0);
}

}  // extern "C"
