// The debug text screen, on standard error: each screen on a line of its own. Written
// straight to the descriptor, with no lock held, so that a blocked standard error never
// holds up the end of the program.
#include <stdarg.h>
#include <unistd.h>

#include <atomic>

#include "internal.h"
#include "pspdebug.h"

namespace psphost {
namespace internal {
namespace {

struct TextScreen {
    std::atomic<bool> lineOpen{false};  // text written since the last line end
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

// Closes the open line, if any: the text that does so.
std::string TakeLineEnd(TextScreen& screen) {
    return screen.lineOpen.exchange(false) ? "\n" : "";
}

}  // namespace

void EndDebugLine() {
    WriteAll(STDERR_FILENO, TakeLineEnd(Screen()));
}

void HostMessage(const std::string& text) {
    WriteAll(STDERR_FILENO, TakeLineEnd(Screen()) + "psphost: " + text + "\n");
}

}  // namespace internal
}  // namespace psphost

using psphost::internal::Screen;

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
    std::string text = psphost::internal::FormatList(format, args);
    va_end(args);
    psphost::internal::Trace("debug-print " + psphost::internal::Escaped(text));
    if (text.empty()) {
        return;
    }
    Screen().lineOpen = text.back() != '\n';
    psphost::internal::WriteAll(STDERR_FILENO, text);
}

}  // extern "C"
