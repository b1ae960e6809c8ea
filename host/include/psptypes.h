// Basic types of the handheld's platform interfaces (host implementation).
#ifndef PSPTYPES_H
#define PSPTYPES_H

#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int32_t s32;

// Kernel object id: >= 0 for an object, negative for an error code.
typedef int SceUID;
typedef unsigned int SceSize;
typedef unsigned int SceUInt;

#endif
