// Text for messages: formatting, and bytes made printable and short.
#include <stdio.h>

#include "internal.h"

namespace psphost {
namespace internal {

// Measures first with a null buffer, then formats into a string of length + 1 bytes to hold
// vsnprintf's NUL, and trims that NUL off. `again` is needed because the first call consumes
// `args`. A zero or negative length gives an empty string.
std::string FormatList(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatList(format, args);
    va_end(args);
    return text;
}

// Escapes backslash, quote, newline, return and tab, and writes bytes outside 0x20 to 0x7E as
// \xNN. An escape is never split. With limit 10 and input "abcdefghijkl", cut stops at 7, so the
// result is "abcdefg...". A text that fits comes back whole.
std::string Printable(const std::string& text, size_t limit) {
    std::string out;
    size_t cut = 0;  // the longest whole-escape prefix that leaves room for "..."
    for (unsigned char c : text) {
        std::string piece;
        if (c == '\\' || c == '"') {
            piece = std::string("\\") + static_cast<char>(c);
        } else if (c == '\n') {
            piece = "\\n";
        } else if (c == '\r') {
            piece = "\\r";
        } else if (c == '\t') {
            piece = "\\t";
        } else if (c >= 0x20 && c < 0x7F) {
            piece = std::string(1, static_cast<char>(c));
        } else {
            piece = Format("\\x%02x", c);
        }
        if (out.size() + piece.size() > limit) {
            return out.substr(0, cut) + "...";
        }
        out += piece;
        if (out.size() + 3 <= limit) {
            cut = out.size();
        }
    }
    return out;
}

}  // namespace internal
}  // namespace psphost
