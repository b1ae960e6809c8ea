// The settings, read from the environment once and checked before anything is made.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"
#include "psphost.h"

namespace psphost {
namespace internal {
namespace {

Settings& Current() {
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

// Reads the whole script; false with `why`. Reading stops past kMaxScriptBytes, so that an
// endless file (/dev/zero) is refused at once.
bool ReadScriptFile(const char* path, std::string* text, struct stat* info, std::string* why) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, info) != 0) {
        *why = strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    if (S_ISDIR(info->st_mode)) {
        *why = "it is a folder";
    }
    char buffer[65536];
    while (why->empty()) {
        const ssize_t length = read(fd, buffer, sizeof buffer);
        if (length < 0 && errno != EINTR) {
            *why = strerror(errno);
        } else if (length == 0) {
            break;
        } else if (length > 0) {
            text->append(buffer, static_cast<size_t>(length));
            if (text->size() > kMaxScriptBytes) {
                break;
            }
        }
    }
    close(fd);
    return why->empty();
}

bool ReadScript(const char* path, Settings* settings, struct stat* info, std::string* error) {
    const std::string name = Printable(path);
    std::string text;
    std::string why;
    if (!ReadScriptFile(path, &text, info, &why)) {
        *error = "PSP_HOST_INPUT: cannot read controller script " + name + ": " + why;
        return false;
    }
    if (text.size() > kMaxScriptBytes) {
        *error = Format("PSP_HOST_INPUT: controller script %s is longer than %zu bytes",
                        name.c_str(), kMaxScriptBytes);
        return false;
    }
    if (!ParseScript(text, &settings->script, &why)) {
        *error = "PSP_HOST_INPUT: controller script " + name + ", " + why;
        return false;
    }
    if (settings->script.empty()) {
        *error = "PSP_HOST_INPUT: controller script " + name + " has no samples";
        return false;
    }
    return true;
}

// The folder that holds `path`, whose trailing slashes do not count.
std::string FolderOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// 0 when `path` is a folder, else the errno that says why not.
int FolderError(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return errno;
    }
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// A folder that exists, or one whose folder does; named absolutely, since the entry changes
// to the program's folder before the first snapshot.
bool CheckSnapshotDir(const char* dir, Settings* settings, std::string* error) {
    const std::string name = Printable(dir);
    struct stat info;
    int cause = stat(dir, &info) == 0 ? 0 : errno;
    if (cause == 0 && !S_ISDIR(info.st_mode)) {
        *error = "PSP_HOST_SNAPSHOTS: " + name + " is not a folder";
        return false;
    }
    if (cause == ENOENT) {
        cause = FolderError(FolderOf(dir));
    }
    std::string absolute = dir;
    if (cause == 0 && absolute[0] != '/') {
        char* working = getcwd(nullptr, 0);
        cause = working == nullptr ? errno : 0;
        absolute = std::string(working != nullptr ? working : "") + "/" + absolute;
        free(working);
    }
    if (cause != 0) {
        *error = "PSP_HOST_SNAPSHOTS: cannot make folder " + name + ": " + strerror(cause);
        return false;
    }
    while (absolute.size() > 1 && absolute.back() == '/') {
        absolute.pop_back();
    }
    settings->snapshotDir = absolute;
    return true;
}

// The standard descriptor that the trace `path` shares: /dev/stdout's or /dev/stderr's; -1
// for any other file.
int SharedDescriptor(const std::string& path) {
    return path == "/dev/stdout" ? STDOUT_FILENO : path == "/dev/stderr" ? STDERR_FILENO : -1;
}

// A trace that is not a folder, in a folder that exists, and not the script (`script`, null
// for none) under any name or descriptor. Compared before it is opened: opening the
// script's FIFO would block.
bool CheckTrace(const char* path, const struct stat* script, std::string* error) {
    const std::string name = Printable(path);
    struct stat info;
    const int shared = SharedDescriptor(path);
    const bool exists = shared >= 0 ? fstat(shared, &info) == 0 : stat(path, &info) == 0;
    int cause = 0;
    if (!exists) {
        cause = errno != ENOENT ? errno : FolderError(FolderOf(path));
    } else if (script != nullptr && info.st_dev == script->st_dev &&
               info.st_ino == script->st_ino) {
        *error = "PSP_HOST_TRACE: " + name + " is the controller script (PSP_HOST_INPUT)";
        return false;
    } else if (S_ISDIR(info.st_mode)) {
        cause = EISDIR;
    } else if (shared < 0 && access(path, W_OK) != 0) {
        cause = errno;
    }
    if (cause != 0) {
        *error = "PSP_HOST_TRACE: cannot open " + name + ": " + strerror(cause);
        return false;
    }
    return true;
}

// /dev/stdout and /dev/stderr share that descriptor and are never emptied; any other trace
// is made, or emptied.
int OpenTrace(const std::string& path) {
    const int shared = SharedDescriptor(path);
    if (shared >= 0) {
        return fcntl(shared, F_DUPFD_CLOEXEC, 3);
    }
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
}

// The width of the snapshots' numbers: enough for the last read of the script (the one
// that finds it exhausted), at least four digits, so that the names sort in read order.
int SnapshotDigits(size_t samples) {
    int digits = 1;
    for (size_t last = samples + 1; last >= 10; last /= 10) {
        ++digits;
    }
    return digits < 4 ? 4 : digits;
}

}  // namespace

bool ReadSettings(Settings* settings, std::string* error) {
    Settings read;
    struct stat script {};
    const char* input = Setting("PSP_HOST_INPUT");
    if (input != nullptr && !ReadScript(input, &read, &script, error)) {
        return false;
    }
    if (const char* dir = Setting("PSP_HOST_SNAPSHOTS")) {
        if (!CheckSnapshotDir(dir, &read, error)) {
            return false;
        }
        if (input == nullptr) {
            *error = "PSP_HOST_SNAPSHOTS: needs a controller script (PSP_HOST_INPUT)";
            return false;
        }
        read.snapshotDigits = SnapshotDigits(read.script.size());
    }
    if (const char* trace = Setting("PSP_HOST_TRACE")) {
        if (!CheckTrace(trace, input != nullptr ? &script : nullptr, error)) {
            return false;
        }
        read.trace = trace;
    }
    read.realtime = Flag("PSP_HOST_REALTIME");
    read.noDelay = Flag("PSP_HOST_NO_DELAY");
    *settings = std::move(read);
    return true;
}

bool UseSettings(const Settings& settings, std::string* error) {
    const std::string& dir = settings.snapshotDir;
    if (!dir.empty() && mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        *error =
            "PSP_HOST_SNAPSHOTS: cannot make folder " + Printable(dir) + ": " + strerror(errno);
        return false;
    }
    int trace = -1;
    if (!settings.trace.empty()) {
        trace = OpenTrace(settings.trace);
        if (trace < 0) {
            *error =
                "PSP_HOST_TRACE: cannot open " + Printable(settings.trace) + ": " + strerror(errno);
            return false;
        }
    }
    UseTraceFile(trace, settings.trace);
    Current() = settings;
    return true;
}

const Settings& CurrentSettings() {
    return Current();
}

}  // namespace internal
}  // namespace psphost
