// Settings from the environment and the trace of platform calls.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "internal.h"
#include "psphost.h"

namespace psphost {
namespace internal {
namespace {

struct TraceState {
    std::mutex mutex;
    int fd = -1;               // the trace file, -1 for none
    std::string path;          // its name, printable, for the write error
    bool writeFailed = false;  // the first write error has been reported
    TraceListener listener = nullptr;
    void* context = nullptr;
};

// Never destroyed: detached threads may trace while the process ends.
TraceState& Tracing() {
    static TraceState* state = new TraceState;
    return *state;
}

Settings& SettingsStore() {
    static Settings* settings = new Settings;
    return *settings;
}

bool Flag(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' && strcmp(value, "0") != 0;
}

const char* Setting(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The file a setting names, by device and inode.
struct FileId {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileId IdOf(const struct stat& info) {
    FileId id;
    id.known = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    return id;
}

bool SameFile(const FileId& a, const FileId& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// Opens `path` and reads its status; -1, with errno kept, when either fails.
int OpenWithStatus(const char* path, int flags, struct stat* info) {
    int fd = open(path, flags, 0666);
    if (fd >= 0 && fstat(fd, info) != 0) {
        const int cause = errno;
        close(fd);
        errno = cause;
        return -1;
    }
    return fd;
}

// Reads the whole script, at most kMaxScriptBytes; false with `why` when it cannot be read
// whole, is a folder, or is longer (a regular file by its size, unread; anything else, such
// as /dev/zero, by reading no further than one buffer past the limit).
bool ReadScriptFile(const char* path, std::string* text, FileId* id, std::string* why) {
    auto cannotRead = [path](int cause) {
        return Format("cannot read controller script %s: %s", PrintablePath(path).c_str(),
                      strerror(cause));
    };
    struct stat info;
    int fd = OpenWithStatus(path, O_RDONLY | O_CLOEXEC, &info);
    if (fd < 0) {
        *why = cannotRead(errno);
        return false;
    }
    *id = IdOf(info);
    const std::string tooLong = Format("controller script %s is longer than %zu bytes",
                                       PrintablePath(path).c_str(), kMaxScriptBytes);
    if (S_ISDIR(info.st_mode)) {
        close(fd);
        *why =
            Format("cannot read controller script %s: it is a folder", PrintablePath(path).c_str());
        return false;
    }
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > kMaxScriptBytes) {
        close(fd);
        *why = tooLong;
        return false;
    }
    text->clear();
    char buffer[65536];
    for (;;) {
        ssize_t length = read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0) {
            *why = cannotRead(errno);
            close(fd);
            return false;
        }
        if (length == 0) {
            break;
        }
        text->append(buffer, static_cast<size_t>(length));
        if (text->size() > kMaxScriptBytes) {
            close(fd);
            *why = tooLong;
            return false;
        }
    }
    close(fd);
    return true;
}

bool ReadScript(const char* path, Settings* settings, FileId* id, std::string* error) {
    std::string text;
    std::string why;
    if (!ReadScriptFile(path, &text, id, &why)) {
        *error = "PSP_HOST_INPUT: " + why;
        return false;
    }
    if (!ParseScript(text, &settings->script, &why)) {
        *error = Format("PSP_HOST_INPUT: controller script %s, %s", PrintablePath(path).c_str(),
                        why.c_str());
        return false;
    }
    if (settings->script.empty()) {
        *error = Format("PSP_HOST_INPUT: controller script %s has no samples",
                        PrintablePath(path).c_str());
        return false;
    }
    settings->scripted = true;
    return true;
}

bool MakeSnapshotDir(const char* dir, std::string* absolute, std::string* error) {
    struct stat info;
    if (stat(dir, &info) != 0 && mkdir(dir, 0777) != 0 && errno != EEXIST) {
        const int cause = errno;
        *error = Format("PSP_HOST_SNAPSHOTS: cannot make folder %s: %s", PrintablePath(dir).c_str(),
                        strerror(cause));
        return false;
    }
    if (stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = Format("PSP_HOST_SNAPSHOTS: %s is not a folder", PrintablePath(dir).c_str());
        return false;
    }
    // Absolute, since the entry then changes to the program's folder.
    char* resolved = realpath(dir, nullptr);
    if (resolved == nullptr) {
        const int cause = errno;
        *error = Format("PSP_HOST_SNAPSHOTS: cannot make folder %s absolute: %s",
                        PrintablePath(dir).c_str(), strerror(cause));
        return false;
    }
    *absolute = resolved;
    free(resolved);
    return true;
}

// Opens the trace file: truncated, then appended to (O_APPEND), so that other writers in
// the process may add lines in order. The controller script is never opened as the trace.
bool OpenTrace(const char* path, const FileId& script, int* result, std::string* error) {
    struct stat info;
    int fd = OpenWithStatus(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, &info);
    if (fd < 0) {
        const int cause = errno;
        *error = Format("PSP_HOST_TRACE: cannot open %s: %s", PrintablePath(path).c_str(),
                        strerror(cause));
        return false;
    }
    if (SameFile(IdOf(info), script)) {
        close(fd);
        *error = Format("PSP_HOST_TRACE: %s is the controller script (PSP_HOST_INPUT)",
                        PrintablePath(path).c_str());
        return false;
    }
    if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
        const int cause = errno;
        close(fd);
        *error = Format("PSP_HOST_TRACE: cannot truncate %s: %s", PrintablePath(path).c_str(),
                        strerror(cause));
        return false;
    }
    *result = fd;
    return true;
}

void ReplaceTraceFile(int fd, const std::string& path) {
    TraceState& tracing = Tracing();
    std::lock_guard<std::mutex> lock(tracing.mutex);
    if (tracing.fd >= 0) {
        close(tracing.fd);
    }
    tracing.fd = fd;
    tracing.path = PrintablePath(path);
    tracing.writeFailed = false;
}

bool ConfigureNow(std::string* error) {
    StartTime();
    std::string ignored;
    std::string* why = error != nullptr ? error : &ignored;
    Settings fresh;
    FileId script;
    if (const char* input = Setting("PSP_HOST_INPUT")) {
        if (!ReadScript(input, &fresh, &script, why)) {
            return false;
        }
    }
    if (const char* dir = Setting("PSP_HOST_SNAPSHOTS")) {
        if (!MakeSnapshotDir(dir, &fresh.snapshotDir, why)) {
            return false;
        }
    }
    fresh.realtime = Flag("PSP_HOST_REALTIME");
    fresh.noDelay = Flag("PSP_HOST_NO_DELAY");
    int trace = -1;
    const char* tracePath = Setting("PSP_HOST_TRACE");
    if (tracePath != nullptr && !OpenTrace(tracePath, script, &trace, why)) {
        return false;
    }
    ReplaceTraceFile(trace, tracePath != nullptr ? tracePath : "");
    SettingsStore() = std::move(fresh);
    ResetController();
    return true;
}

std::once_flag& FirstSettings() {
    static std::once_flag* once = new std::once_flag;
    return *once;
}

}  // namespace

// Without a Configure call (in-process tests) the environment is read at first use.
const Settings& CurrentSettings() {
    std::call_once(FirstSettings(), [] {
        std::string error;
        if (!ConfigureNow(&error)) {
            HostMessage(error);
        }
    });
    return SettingsStore();
}

// Writes all of `text`; false with errno on an error.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t length = write(fd, text.data() + done, text.size() - done);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            if (length == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(length);
    }
    return true;
}

void Trace(const std::string& line) {
    if (!OnSignalThread()) {
        CurrentSettings();  // opens the trace file on a first call without Configure
    }
    TraceState& tracing = Tracing();
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(tracing.mutex);
        // One write per line: with O_APPEND each line lands whole at the file's end.
        if (tracing.fd >= 0 && !WriteAll(tracing.fd, line + "\n") && !tracing.writeFailed) {
            const int cause = errno;
            tracing.writeFailed = true;
            failure = Format("PSP_HOST_TRACE: cannot write %s: %s (trace lines are lost)",
                             tracing.path.c_str(), strerror(cause));
        }
        if (tracing.listener != nullptr) {
            tracing.listener(line.c_str(), tracing.context);
        }
    }
    if (!failure.empty()) {
        HostMessage(failure);
    }
}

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

std::string PrintablePath(const std::string& path) {
    std::string whole = Printable(path, std::string::npos);
    if (whole.size() <= kPathLimit) {
        return whole;
    }
    // The beginning and the end of the path, each cut on a whole escape.
    const size_t half = (kPathLimit - 3) / 2;
    std::string head = Printable(path, half + 3);
    head.resize(head.size() - 3);  // its "..."
    std::string tail;
    for (size_t count = 1; count <= path.size(); ++count) {
        std::string candidate = Printable(path.substr(path.size() - count), std::string::npos);
        if (candidate.size() > kPathLimit - 3 - head.size()) {
            break;
        }
        tail = candidate;
    }
    return head + "..." + tail;
}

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

std::chrono::steady_clock::time_point StartTime() {
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

}  // namespace internal

bool Configure(std::string* error) {
    std::call_once(internal::FirstSettings(), [] {});
    return internal::ConfigureNow(error);
}

void SetTraceListener(TraceListener listener, void* context) {
    internal::TraceState& tracing = internal::Tracing();
    std::lock_guard<std::mutex> lock(tracing.mutex);
    tracing.listener = listener;
    tracing.context = context;
}

}  // namespace psphost
