// Controller scripts: one sample per line, e.g. "CROSS+UP*3  # hold for three reads".
#include <sstream>

#include "internal.h"
#include "pspctrl.h"
#include "psphost.h"

namespace psphost {
namespace {

struct ButtonName {
    const char* name;
    uint32_t bit;
};

// Names must match exactly, upper case included.
const ButtonName kButtonNames[] = {
    {"CROSS", PSP_CTRL_CROSS},
    {"CIRCLE", PSP_CTRL_CIRCLE},
    {"SQUARE", PSP_CTRL_SQUARE},
    {"TRIANGLE", PSP_CTRL_TRIANGLE},
    {"START", PSP_CTRL_START},
    {"SELECT", PSP_CTRL_SELECT},
    {"UP", PSP_CTRL_UP},
    {"DOWN", PSP_CTRL_DOWN},
    {"LEFT", PSP_CTRL_LEFT},
    {"RIGHT", PSP_CTRL_RIGHT},
    {"LTRIGGER", PSP_CTRL_LTRIGGER},
    {"RTRIGGER", PSP_CTRL_RTRIGGER},
};

// Bounds that keep a script's expansion in memory.
const uint64_t kMaxRepeat = 1000000;
// Caps the expanded script length; together with kMaxRepeat it also keeps `parsed.size() + repeat`
// far from overflowing.
const size_t kMaxSamples = 10000000;

// Strips only spaces and tabs: "  UP\t" gives "UP", and an all-blank string gives an empty one.
std::string Trim(const std::string& text) {
    const char* space = " \t";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A piece of a line as a message quotes it: printable and short.
const size_t kQuoteLimit = 32;
std::string Quoted(const std::string& text) {
    return internal::Printable(text, kQuoteLimit);
}

// Takes the text after the first '*', so a second '*' is still in it and is refused here. Only
// digits are allowed, so "1 0" or "+3" is a bad count.
bool ParseRepeat(const std::string& text, uint64_t* repeat, std::string* why) {
    if (text.find('*') != std::string::npos) {
        *why = "more than one '*'";
        return false;
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        *why = "bad repeat count \"" + Quoted(text) + "\"";
        return false;
    }
    uint64_t value = 0;
    for (char digit : text) {
        value = value * 10 + static_cast<uint64_t>(digit - '0');
        // Checked after each digit, so the value stays at most 1,000,000 before the next multiply
        // and cannot overflow.
        if (value > kMaxRepeat) {
            *why = internal::Format("repeat count over %llu",
                                    static_cast<unsigned long long>(kMaxRepeat));
            return false;
        }
    }
    if (value == 0) {
        *why = "repeat count must be at least 1";
        return false;
    }
    *repeat = value;
    return true;
}

// Splits on '+' and trims each name: "CROSS + UP" gives CROSS|UP. "UP+UP" is simply UP, "CROSS+"
// fails on an empty name, and NONE is only allowed alone, giving mask 0.
bool ParseButtons(const std::string& text, uint32_t* mask, std::string* why) {
    *mask = 0;
    if (text == "NONE") {
        return true;
    }
    size_t begin = 0;
    for (;;) {
        size_t plus = text.find('+', begin);
        std::string name =
            Trim(text.substr(begin, plus == std::string::npos ? plus : plus - begin));
        if (name.empty()) {
            *why = "empty button name";
            return false;
        }
        if (name == "NONE") {
            *why = "NONE combined with other buttons";
            return false;
        }
        uint32_t bit = 0;
        for (const ButtonName& button : kButtonNames) {
            if (name == button.name) {
                bit = button.bit;
            }
        }
        // `bit` stays 0 when no listed name matched.
        if (bit == 0) {
            *why = "unknown button \"" + Quoted(name) + "\"";
            return false;
        }
        *mask |= bit;
        if (plus == std::string::npos) {
            return true;
        }
        begin = plus + 1;
    }
}

// Spaces and tabs are the only blanks; any other control byte makes the line malformed.
bool CheckBytes(const std::string& line, std::string* why) {
    for (unsigned char c : line) {
        // Tab is the only control byte allowed; a CR line end was already removed by ParseScript,
        // and DEL is refused.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            *why = internal::Format("control byte \\x%02x", c);
            return false;
        }
    }
    return true;
}

// One non-blank line without its comment.
bool ParseSample(const std::string& line, uint32_t* mask, uint64_t* repeat, std::string* why) {
    // "CROSS+UP*3" gives buttons "CROSS+UP" and repeat 3; without '*' the whole line is the
    // buttons and repeat stays 1; "*3" fails with no sample.
    size_t star = line.find('*');
    *repeat = 1;
    // The repeat is checked before the buttons, so its fault is the one reported.
    if (star != std::string::npos && !ParseRepeat(Trim(line.substr(star + 1)), repeat, why)) {
        return false;
    }
    std::string buttons = Trim(line.substr(0, star));
    if (buttons.empty()) {
        *why = "no sample before '*'";
        return false;
    }
    return ParseButtons(buttons, mask, why);
}

}  // namespace

// All or nothing: `samples` is left untouched on any fault. `number` counts every line, blank and
// comment lines included, so messages point at the right line. Empty text succeeds with no
// samples.
bool ParseScript(const std::string& text, std::vector<uint32_t>* samples, std::string* error) {
    std::vector<uint32_t> parsed;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();  // a CRLF line end
        }
        uint32_t mask = 0;
        uint64_t repeat = 0;
        std::string why;  // set by every fault
        // Bytes are checked before the comment is cut, so a control byte inside a comment still
        // fails the line.
        if (CheckBytes(line, &why)) {
            line = Trim(line.substr(0, line.find('#')));
            if (line.empty()) {
                continue;
            }
            // Checked before inserting: with 9,999,999 samples already parsed, a repeat of 2 is
            // refused.
            if (ParseSample(line, &mask, &repeat, &why) && parsed.size() + repeat > kMaxSamples) {
                why = internal::Format("script longer than %zu samples", kMaxSamples);
            }
        }
        if (!why.empty()) {
            if (error != nullptr) {
                *error = internal::Format("line %d: %s", number, why.c_str());
            }
            return false;
        }
        // Appends `repeat` copies of the mask, one per controller read.
        parsed.insert(parsed.end(), static_cast<size_t>(repeat), mask);
    }
    // A null `samples` lets a caller check a script without keeping it.
    if (samples != nullptr) {
        *samples = std::move(parsed);
    }
    return true;
}

}  // namespace psphost
