// The controller: one sample of the buttons and the analog stick per read.
#ifndef PSPCTRL_H
#define PSPCTRL_H

#include "psptypes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum PspCtrlButtons {
    PSP_CTRL_SELECT = 0x000001,
    PSP_CTRL_START = 0x000008,
    PSP_CTRL_UP = 0x000010,
    PSP_CTRL_RIGHT = 0x000020,
    PSP_CTRL_DOWN = 0x000040,
    PSP_CTRL_LEFT = 0x000080,
    PSP_CTRL_LTRIGGER = 0x000100,
    PSP_CTRL_RTRIGGER = 0x000200,
    PSP_CTRL_TRIANGLE = 0x001000,
    PSP_CTRL_CIRCLE = 0x002000,
    PSP_CTRL_CROSS = 0x004000,
    PSP_CTRL_SQUARE = 0x008000,
};

typedef struct SceCtrlData {
    u32 TimeStamp;  // microseconds
    u32 Buttons;    // mask of PspCtrlButtons bits held down
    u8 Lx;          // analog stick, 128 = centre
    u8 Ly;
    u8 Rsrv[6];
} SceCtrlData;

// Waits for the next sample and stores it in `pad_data[0]` (the host stores one record of
// the `count` asked for); returns the number stored, 1, or 0 when `count` is below 1, and a
// negative error for a null `pad_data`.
int sceCtrlReadBufferPositive(SceCtrlData* pad_data, int count);

#ifdef __cplusplus
}
#endif

#endif
