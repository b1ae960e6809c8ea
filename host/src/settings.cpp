// Settings from the environment and the trace of platform calls.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>

#include "internal.h"
#include "psphost.h"

namespace psphost {
namespace internal {
namespace {

// The mutex guards the fields; it is never held across a write.
struct TraceState {
    std::mutex mutex;
    int fd = -1;                           // the trace file, -1 for none
    std::string path;                      // its name, printable, for the write error
    std::atomic<bool> writeFailed{false};  // reported once; no line is written after it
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

// True when the two settings name one file or folder, whether or not it exists yet.
bool SamePath(const char* a, const char* b) {
    struct stat infoA;
    struct stat infoB;
    const bool hasA = stat(a, &infoA) == 0;
    const bool hasB = stat(b, &infoB) == 0;
    if (hasA || hasB) {
        return hasA && hasB && SameFile(IdOf(infoA), IdOf(infoB));
    }
    std::string absoluteA;
    std::string absoluteB;
    return AbsolutePath(a, &absoluteA) && AbsolutePath(b, &absoluteB) && absoluteA == absoluteB;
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

// The descriptors this process has open below the open-files limit, found without /proc:
// poll marks each closed one POLLNVAL, a chunk of descriptors at a time.
std::vector<int> OpenDescriptors() {
    struct rlimit limit;
    const int count = getrlimit(RLIMIT_NOFILE, &limit) != 0 ? 1024
                      : limit.rlim_cur > static_cast<rlim_t>(INT_MAX)
                          ? INT_MAX
                          : static_cast<int>(limit.rlim_cur);
    const int chunk = count < 1024 ? count : 1024;  // poll takes no more than the limit
    std::vector<int> open;
    std::vector<pollfd> asked(static_cast<size_t>(chunk));
    for (int first = 0; first < count; first += chunk) {
        const int size = count - first < chunk ? count - first : chunk;
        for (int i = 0; i < size; ++i) {
            asked[static_cast<size_t>(i)] = {first + i, 0, 0};
        }
        if (poll(asked.data(), static_cast<nfds_t>(size), 0) < 0) {
            continue;  // cannot happen with a timeout of 0 and valid arguments
        }
        for (int i = 0; i < size; ++i) {
            if ((asked[static_cast<size_t>(i)].revents & POLLNVAL) == 0) {
                open.push_back(first + i);
            }
        }
    }
    return open;
}

// The descriptors of this process other than `except` that are open on the file `info`:
// whether there is any, and a writable one (-1 for none).
struct OpenFile {
    bool any = false;
    int writable = -1;
};

OpenFile FindInProcess(const struct stat& info, int except) {
    OpenFile found;
    for (int fd : OpenDescriptors()) {
        struct stat other;
        if (fd == except || fstat(fd, &other) != 0 || !SameFile(IdOf(other), IdOf(info))) {
            continue;
        }
        found.any = true;
        const int mode = fcntl(fd, F_GETFL);
        if (found.writable < 0 && mode >= 0 &&
            ((mode & O_ACCMODE) == O_WRONLY || (mode & O_ACCMODE) == O_RDWR)) {
            found.writable = fd;
        }
    }
    return found;
}

// The folder that holds `path` (which need not exist), for comparing with another.
std::string FolderOf(const char* path) {
    std::string name;
    if (!AbsolutePath(path, &name)) {
        name = path;  // its folder missing too: compared by name
    }
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

// The trace file, checked before anything is made. A file that a descriptor of the
// process already has open (standard output, /dev/fd/N, a file the shell holds) is
// written through a duplicate of that descriptor, sharing its offset, and never emptied;
// any other existing file is opened (appended to, not yet emptied); a missing one is made
// by OpenTrace. The trace is compared with the script before it is opened, since opening
// a FIFO blocks.
struct TracePlan {
    const char* path = nullptr;  // null: no trace
    int fd = -1;
    struct stat info {};
    bool keep = false;  // open elsewhere in the process: appended to, never emptied
};

bool PlanTrace(const char* path, const FileId& script, int previousTrace, TracePlan* plan,
               std::string* error) {
    plan->path = path;
    auto isScript = [&] {
        *error = Format("PSP_HOST_TRACE: %s is the controller script (PSP_HOST_INPUT)",
                        PrintablePath(path).c_str());
        return false;
    };
    auto cannotOpen = [&](int cause) {
        *error = Format("PSP_HOST_TRACE: cannot open %s: %s", PrintablePath(path).c_str(),
                        strerror(cause));
        return false;
    };
    OpenFile elsewhere;
    if (stat(path, &plan->info) == 0) {
        if (SameFile(IdOf(plan->info), script)) {
            return isScript();
        }
        elsewhere = FindInProcess(plan->info, previousTrace);
        if (elsewhere.writable >= 0) {
            plan->keep = true;
            plan->fd = fcntl(elsewhere.writable, F_DUPFD_CLOEXEC, 3);
            return plan->fd >= 0 || cannotOpen(errno);
        }
    }
    plan->fd = OpenWithStatus(path, O_WRONLY | O_APPEND | O_CLOEXEC, &plan->info);
    const int cause = errno;
    struct stat link;
    if (plan->fd < 0 && (cause != ENOENT || lstat(path, &link) == 0)) {
        return cannotOpen(cause);  // a link to nothing is never followed to make its file
    }
    if (plan->fd >= 0 && SameFile(IdOf(plan->info), script)) {
        close(plan->fd);
        plan->fd = -1;
        return isScript();
    }
    plan->keep = plan->fd >= 0 && elsewhere.any;
    return true;
}

// Makes the planned trace file when missing; `made` tells whether it was made.
bool OpenTrace(TracePlan* plan, bool* made, std::string* error) {
    *made = false;
    if (plan->fd >= 0) {
        return true;
    }
    plan->fd =
        OpenWithStatus(plan->path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, &plan->info);
    if (plan->fd < 0) {
        const int cause = errno;
        *error = Format("PSP_HOST_TRACE: cannot open %s: %s", PrintablePath(plan->path).c_str(),
                        strerror(cause));
        return false;
    }
    *made = true;
    return true;
}

// An existing trace file of its own is emptied.
bool EmptyTrace(const TracePlan& plan, std::string* error) {
    if (!S_ISREG(plan.info.st_mode) || plan.keep) {
        return true;
    }
    if (ftruncate(plan.fd, 0) != 0) {
        const int cause = errno;
        *error = Format("PSP_HOST_TRACE: cannot empty %s: %s", PrintablePath(plan.path).c_str(),
                        strerror(cause));
        return false;
    }
    return true;
}

int CurrentTraceFd() {
    TraceState& tracing = Tracing();
    std::lock_guard<std::mutex> lock(tracing.mutex);
    return tracing.fd;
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

// Every setting is checked before anything is made on disk; what is made is made last,
// the snapshot folder after the trace file, and taken back when a later step fails.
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
        if (snapshots.dir != nullptr && SamePath(path, snapshots.dir)) {
            *why = Format("PSP_HOST_TRACE: %s is the snapshot folder (PSP_HOST_SNAPSHOTS)",
                          PrintablePath(path).c_str());
            return false;
        }
        if (snapshots.dir != nullptr && SamePath(FolderOf(path).c_str(), snapshots.dir)) {
            *why = Format("PSP_HOST_TRACE: %s is in the snapshot folder (PSP_HOST_SNAPSHOTS)",
                          PrintablePath(path).c_str());
            return false;
        }
        if (!PlanTrace(path, script, CurrentTraceFd(), &trace, why)) {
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

// The trace file is written with no lock held, one write per line: with O_APPEND each
// line lands whole at the file's end. After the first write error no line is written.
void Trace(const std::string& line) {
    if (!OnSignalThread()) {
        CurrentSettings();  // opens the trace file on a first call without Configure
    }
    const TraceLine inFlight;
    if (!inFlight.open()) {
        return;
    }
    TraceState& tracing = Tracing();
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(tracing.mutex);
        fd = tracing.writeFailed ? -1 : tracing.fd;
        if (tracing.listener != nullptr) {
            tracing.listener(line.c_str(), tracing.context);
        }
    }
    const WriteResult written = fd < 0 ? WriteResult::kWritten : WriteAll(fd, line + "\n");
    if (written == WriteResult::kFailed) {
        TraceLost(strerror(errno));
    } else if (written == WriteResult::kAbandoned) {
        TraceLost(kTraceGivenUp);
    }
}

void TraceLost(const std::string& why) {
    TraceState& tracing = Tracing();
    std::string path;
    {
        std::lock_guard<std::mutex> lock(tracing.mutex);
        if (tracing.fd < 0 || tracing.writeFailed.exchange(true)) {
            return;
        }
        path = tracing.path;
    }
    MarkOutputLost();
    HostMessage(Format("PSP_HOST_TRACE: cannot write %s: %s (trace lines are lost)", path.c_str(),
                       why.c_str()));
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
