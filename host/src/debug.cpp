// The debug text screen, on standard error: each screen on a line of its own.
#include <stdarg.h>
#include <stdio.h>

#include <mutex>

#include "internal.h"
#include "pspdebug.h"

namespace psphost {
namespace internal {
namespace {

struct TextScreen {
    std::mutex mutex;
    bool lineOpen = false;  // text written since the last line end
};

TextScreen& Screen() {
    static TextScreen* screen = new TextScreen;
    return *screen;
}

// The text as one trace line.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

void EndLineLocked(TextScreen& screen) {
    if (screen.lineOpen) {
        fputc('\n', stderr);
        screen.lineOpen = false;
    }
}

}  // namespace

void EndDebugLine() {
    TextScreen& screen = Screen();
    std::lock_guard<std::mutex> lock(screen.mutex);
    EndLineLocked(screen);
    fflush(stderr);
}

void HostMessage(const std::string& text) {
    TextScreen& screen = Screen();
    std::lock_guard<std::mutex> lock(screen.mutex);
    EndLineLocked(screen);
    fprintf(stderr, "psphost: %s\n", text.c_str());
}

}  // namespace internal
}  // namespace psphost

using psphost::internal::Screen;
using psphost::internal::TextScreen;

extern "C" {

void pspDebugScreenInit(void) {
    psphost::internal::Trace("debug-init");
    TextScreen& screen = Screen();
    std::lock_guard<std::mutex> lock(screen.mutex);
    psphost::internal::EndLineLocked(screen);
}

void pspDebugScreenPrintf(const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = psphost::internal::FormatList(format, args);
    va_end(args);
    psphost::internal::Trace("debug-print " + psphost::internal::Escaped(text));
    TextScreen& screen = Screen();
    std::lock_guard<std::mutex> lock(screen.mutex);
    fputs(text.c_str(), stderr);
    fflush(stderr);
    if (!text.empty()) {
        screen.lineOpen = text.back() != '\n';
    }
}

}  // extern "C"
