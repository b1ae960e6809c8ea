// The settings, read from the environment and checked before anything is made on disk.
#include <errno.h>
#include <fcntl.h>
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

// Reads the whole script, at most kMaxScriptBytes; false with `why` when it cannot be read
// whole, is a folder, or is longer (a regular file by its size, unread; anything else, such
// as /dev/zero, by reading no further than one buffer past the limit).
bool ReadScriptFile(const char* path, std::string* text, struct stat* info, std::string* why) {
    auto cannotRead = [path](int cause) {
        return Format("cannot read controller script %s: %s", PrintablePath(path).c_str(),
                      strerror(cause));
    };
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, info) != 0) {
        *why = cannotRead(errno);
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    const std::string tooLong = Format("controller script %s is longer than %zu bytes",
                                       PrintablePath(path).c_str(), kMaxScriptBytes);
    if (S_ISDIR(info->st_mode)) {
        close(fd);
        *why =
            Format("cannot read controller script %s: it is a folder", PrintablePath(path).c_str());
        return false;
    }
    if (S_ISREG(info->st_mode) && static_cast<uint64_t>(info->st_size) > kMaxScriptBytes) {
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

bool ReadScript(const char* path, Settings* settings, struct stat* info, std::string* error) {
    std::string text;
    std::string why;
    if (!ReadScriptFile(path, &text, info, &why)) {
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

// The absolute form of `path`, which need not exist yet (then its folder must); false with
// errno when it cannot be made.
bool AbsolutePath(std::string path, std::string* absolute) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        *absolute = resolved;
        free(resolved);
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char* resolved = realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        return false;
    }
    *absolute = resolved;
    free(resolved);
    *absolute += (absolute->back() == '/' ? "" : "/") + name;
    return true;
}

// The snapshot folder, checked before anything is made: an existing folder, or a name
// whose folder exists; made absolute, since the entry then changes to the program's folder.
struct SnapshotPlan {
    const char* dir = nullptr;  // null: no snapshots
    bool exists = false;
    std::string absolute;
};

bool PlanSnapshotDir(const char* dir, SnapshotPlan* plan, std::string* error) {
    const std::string name = PrintablePath(dir);
    struct stat info;
    plan->exists = stat(dir, &info) == 0;
    if (!plan->exists && errno != ENOENT) {
        const int cause = errno;
        *error =
            Format("PSP_HOST_SNAPSHOTS: cannot make folder %s: %s", name.c_str(), strerror(cause));
        return false;
    }
    if (plan->exists && !S_ISDIR(info.st_mode)) {
        *error = Format("PSP_HOST_SNAPSHOTS: %s is not a folder", name.c_str());
        return false;
    }
    if (!AbsolutePath(dir, &plan->absolute)) {
        const int cause = errno;
        // A missing folder in a missing folder cannot be made; anything else cannot be
        // named absolutely (a working folder deeper than PATH_MAX).
        const char* what = !plan->exists && cause == ENOENT ? "" : " absolute";
        *error = Format("PSP_HOST_SNAPSHOTS: cannot make folder %s%s: %s", name.c_str(), what,
                        strerror(cause));
        return false;
    }
    plan->dir = dir;
    return true;
}

// Makes the planned folder when missing and opens it; `made` tells whether it was made.
bool OpenSnapshotDir(const SnapshotPlan& plan, int* fd, bool* made, std::string* error) {
    *made = false;
    if (!plan.exists) {
        *made = mkdir(plan.dir, 0777) == 0;
        if (!*made && errno != EEXIST) {
            const int cause = errno;
            *error = Format("PSP_HOST_SNAPSHOTS: cannot make folder %s: %s",
                            PrintablePath(plan.dir).c_str(), strerror(cause));
            return false;
        }
    }
    *fd = open(plan.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0) {
        const int cause = errno;
        *error = Format("PSP_HOST_SNAPSHOTS: cannot open folder %s: %s",
                        PrintablePath(plan.dir).c_str(), strerror(cause));
        if (*made) {
            rmdir(plan.dir);
        }
        return false;
    }
    return true;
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

// The trace file, checked before anything is made: /dev/stdout and /dev/stderr are written
// through a duplicate of their descriptor and never emptied; another existing file is
// opened, to be emptied once every setting is checked; a missing one is made by OpenTrace.
// The trace is compared with the script before it is opened, since opening a FIFO blocks.
struct TracePlan {
    const char* path = nullptr;  // null: no trace
    int fd = -1;
    bool shared = false;  // a standard descriptor's: never emptied
};

bool CannotOpenTrace(const char* path, int cause, std::string* error) {
    *error =
        Format("PSP_HOST_TRACE: cannot open %s: %s", PrintablePath(path).c_str(), strerror(cause));
    return false;
}

// `script`: the script file's status, null for none.
bool PlanTrace(const char* path, const struct stat* script, TracePlan* plan, std::string* error) {
    plan->path = path;
    const bool out = strcmp(path, "/dev/stdout") == 0;
    if (out || strcmp(path, "/dev/stderr") == 0) {
        plan->shared = true;
        plan->fd = fcntl(out ? STDOUT_FILENO : STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        return plan->fd >= 0 || CannotOpenTrace(path, errno, error);
    }
    struct stat info;
    if (script != nullptr && stat(path, &info) == 0 && info.st_dev == script->st_dev &&
        info.st_ino == script->st_ino) {
        *error = Format("PSP_HOST_TRACE: %s is the controller script (PSP_HOST_INPUT)",
                        PrintablePath(path).c_str());
        return false;
    }
    plan->fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    return plan->fd >= 0 || errno == ENOENT || CannotOpenTrace(path, errno, error);
}

// Makes the planned trace file when missing (never through a link); `made` tells whether
// it was made.
bool OpenTrace(TracePlan* plan, bool* made, std::string* error) {
    *made = false;
    if (plan->fd < 0) {
        plan->fd = open(plan->path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (plan->fd < 0) {
            return CannotOpenTrace(plan->path, errno, error);
        }
        *made = true;
    }
    return true;
}

// A trace file of its own is emptied.
bool EmptyTrace(const TracePlan& plan, std::string* error) {
    struct stat info;
    if (plan.shared || fstat(plan.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ftruncate(plan.fd, 0) == 0) {
        return true;
    }
    const int cause = errno;
    *error = Format("PSP_HOST_TRACE: cannot empty %s: %s", PrintablePath(plan.path).c_str(),
                    strerror(cause));
    return false;
}

// Every setting is checked before anything is made on disk; what is made is made last,
// the snapshot folder after the trace file, and taken back when a later step fails.
bool ConfigureNow(std::string* error) {
    StartTime();
    std::string ignored;
    std::string* why = error != nullptr ? error : &ignored;
    Settings fresh;
    struct stat script {};
    if (const char* input = Setting("PSP_HOST_INPUT")) {
        if (!ReadScript(input, &fresh, &script, why)) {
            return false;
        }
    }
    SnapshotPlan snapshots;
    if (const char* dir = Setting("PSP_HOST_SNAPSHOTS")) {
        if (!PlanSnapshotDir(dir, &snapshots, why)) {
            return false;
        }
        if (!fresh.scripted) {
            *why = "PSP_HOST_SNAPSHOTS: needs a controller script (PSP_HOST_INPUT)";
            return false;
        }
    }
    TracePlan trace;
    if (const char* path = Setting("PSP_HOST_TRACE")) {
        if (!PlanTrace(path, fresh.scripted ? &script : nullptr, &trace, why)) {
            return false;
        }
    }
    fresh.realtime = Flag("PSP_HOST_REALTIME");
    fresh.noDelay = Flag("PSP_HOST_NO_DELAY");

    bool traceMade = false;
    bool folderMade = false;
    auto takeBack = [&] {
        if (trace.fd >= 0) {
            close(trace.fd);
        }
        if (traceMade) {
            unlink(trace.path);
        }
        if (fresh.snapshotFolder >= 0) {
            close(fresh.snapshotFolder);
        }
        if (folderMade) {
            rmdir(snapshots.dir);
        }
        return false;
    };
    if (trace.path != nullptr && !OpenTrace(&trace, &traceMade, why)) {
        return takeBack();
    }
    if (snapshots.dir != nullptr) {
        if (!OpenSnapshotDir(snapshots, &fresh.snapshotFolder, &folderMade, why)) {
            return takeBack();
        }
        fresh.snapshotDir = snapshots.absolute;
        fresh.snapshotDigits = SnapshotDigits(fresh.script.size());
    }
    if (trace.path != nullptr && !traceMade && !EmptyTrace(trace, why)) {
        return takeBack();
    }
    ReplaceTraceFile(trace.fd, trace.path != nullptr ? trace.path : "");
    if (SettingsStore().snapshotFolder >= 0) {
        close(SettingsStore().snapshotFolder);
    }
    SettingsStore() = std::move(fresh);
    ResetController();
    return true;
}

std::once_flag& FirstSettings() {
    static std::once_flag* once = new std::once_flag;
    return *once;
}

}  // namespace

const Settings& CurrentSettings() {
    std::call_once(FirstSettings(), [] {
        std::string error;
        if (!ConfigureNow(&error)) {
            HostMessage(error);
        }
    });
    return SettingsStore();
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

}  // namespace psphost
