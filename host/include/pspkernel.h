// Kernel services: threads, callbacks, delays and the end of the program.
#ifndef PSPKERNEL_H
#define PSPKERNEL_H

#include "psptypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*SceKernelThreadEntry)(SceSize args, void* argp);
typedef int (*SceKernelCallbackFunction)(int arg1, int arg2, void* arg);

// Optional record of sceKernelCreateThread; the host ignores it.
typedef struct SceKernelThreadOptParam {
    SceSize size;
    SceUID stackMpid;
} SceKernelThreadOptParam;

// Error code returned for a bad argument (null name or entry, unknown id).
#define SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT ((int)0x800200D2)

// Makes a thread that has not started yet; returns its id (>= 0) or a negative error.
SceUID sceKernelCreateThread(const char* name, SceKernelThreadEntry entry, int initPriority,
                             int stackSize, SceUInt attr, SceKernelThreadOptParam* option);
// Runs the thread's entry with (argLength, argp); 0, or a negative error.
int sceKernelStartThread(SceUID thid, SceSize argLength, void* argp);
// Makes a callback owned by the calling thread; returns its id or a negative error.
int sceKernelCreateCallback(const char* name, SceKernelCallbackFunction func, void* arg);
// Makes the callback the one run on the system's exit request.
int sceKernelRegisterExitCallback(int cbid);
// Sleeps for good, serving the calling thread's callbacks.
int sceKernelSleepThreadCB(void);
// Suspends the calling thread for the given number of microseconds.
int sceKernelDelayThread(SceUInt delay);
// Ends the program at once, with exit status 0 (on the host: 3 when output was lost).
void sceKernelExitGame(void);

#ifdef __cplusplus
}
#endif

#endif
