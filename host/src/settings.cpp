// Settings from the environment and the trace of platform calls.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "internal.h"
#include "psphost.h"

namespace psphost {
namespace internal {
namespace {

struct TraceState {
    std::mutex mutex;
    FILE* file = nullptr;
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

bool ReadFile(const char* path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return !in.bad();
}

bool ReadScript(const char* path, Settings* settings, std::string* error) {
    std::string text;
    if (!ReadFile(path, &text)) {
        *error =
            Format("PSP_HOST_INPUT: cannot read controller script %s: %s", path, strerror(errno));
        return false;
    }
    std::string why;
    if (!ParseScript(text, &settings->script, &why)) {
        *error = Format("PSP_HOST_INPUT: controller script %s, %s", path, why.c_str());
        return false;
    }
    settings->scripted = true;
    return true;
}

bool MakeSnapshotDir(const char* dir, std::string* error) {
    struct stat info;
    if (stat(dir, &info) != 0 && mkdir(dir, 0777) != 0 && errno != EEXIST) {
        *error = Format("PSP_HOST_SNAPSHOTS: cannot make folder %s: %s", dir, strerror(errno));
        return false;
    }
    if (stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = Format("PSP_HOST_SNAPSHOTS: %s is not a folder", dir);
        return false;
    }
    return true;
}

void ReplaceTraceFile(FILE* file) {
    TraceState& tracing = Tracing();
    std::lock_guard<std::mutex> lock(tracing.mutex);
    if (tracing.file != nullptr) {
        fclose(tracing.file);
    }
    tracing.file = file;
}

bool ConfigureNow(std::string* error) {
    StartTime();
    std::string ignored;
    std::string* why = error != nullptr ? error : &ignored;
    Settings fresh;
    if (const char* input = Setting("PSP_HOST_INPUT")) {
        if (!ReadScript(input, &fresh, why)) {
            return false;
        }
    }
    if (const char* dir = Setting("PSP_HOST_SNAPSHOTS")) {
        if (!MakeSnapshotDir(dir, why)) {
            return false;
        }
        // Absolute, since the entry then changes to the program's folder.
        char* absolute = realpath(dir, nullptr);
        fresh.snapshotDir = absolute != nullptr ? absolute : dir;
        free(absolute);
    }
    fresh.realtime = Flag("PSP_HOST_REALTIME");
    fresh.noDelay = Flag("PSP_HOST_NO_DELAY");
    FILE* trace = nullptr;
    if (const char* path = Setting("PSP_HOST_TRACE")) {
        // Truncated, then appended to: other writers in the process may add lines in order.
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
        trace = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (trace == nullptr) {
            const int cause = errno;
            if (fd >= 0) {
                close(fd);
            }
            *why = Format("PSP_HOST_TRACE: cannot open %s: %s", path, strerror(cause));
            return false;
        }
    }
    ReplaceTraceFile(trace);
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

void Trace(const std::string& line) {
    CurrentSettings();  // opens the trace file on a first call without Configure
    TraceState& tracing = Tracing();
    std::lock_guard<std::mutex> lock(tracing.mutex);
    if (tracing.file != nullptr) {
        fputs(line.c_str(), tracing.file);
        fputc('\n', tracing.file);
        fflush(tracing.file);
    }
    if (tracing.listener != nullptr) {
        tracing.listener(line.c_str(), tracing.context);
    }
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
