// The debug text screen, the program's only error output.
#ifndef PSPDEBUG_H
#define PSPDEBUG_H

#ifdef __cplusplus
extern "C" {
#endif

// Starts a fresh text screen.
void pspDebugScreenInit(void);
// Prints formatted text on the text screen.
void pspDebugScreenPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
