// The debug text screen, on standard error: each screen on a line of its own.
#include <stdarg.h>

#include "internal.h"
#include "pspdebug.h"

namespace {

// The text as one trace line.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    }
    return out;
}

}  // namespace

extern "C" {

void pspDebugScreenInit(void) {
    psphost::internal::Trace("debug-init");
    psphost::internal::EndDebugLine();
}

void pspDebugScreenPrintf(const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string text = psphost::internal::FormatList(format, args);
    va_end(args);
    psphost::internal::Trace("debug-print " + Escaped(text));
    psphost::internal::DebugText(text);
}

}  // extern "C"
