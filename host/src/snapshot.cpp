// Screen snapshots: each a whole BMP file or none. The picture is made in memory, written
// under a temporary name created exclusively in the folder opened at start (no link is
// followed), then renamed over whatever stands at its final name.
#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

namespace psphost {
namespace internal {
namespace {

// The temporary file being written, for the end of the process to remove. The mutex is
// held only to create, rename or remove the file, never across a write.
struct InProgress {
    std::mutex mutex;
    bool closed = false;  // the process is ending: no new file
    int folder = -1;
    std::string name;  // empty: none
};

InProgress& Current() {
    static InProgress* current = new InProgress;
    return *current;
}

// The surface as a BMP file's bytes; false with `why` when SDL cannot make it.
bool EncodeBmp(SDL_Surface* screen, std::string* bytes, std::string* why) {
    // Room for the headers, a palette and rows of up to 4 bytes a pixel, padded.
    const size_t pitch = (static_cast<size_t>(screen->w) * 4 + 3) & ~static_cast<size_t>(3);
    std::vector<char> buffer(14 + 40 + 256 * 4 + pitch * static_cast<size_t>(screen->h));
    SDL_RWops* memory = SDL_RWFromMem(buffer.data(), static_cast<int>(buffer.size()));
    if (memory == nullptr || SDL_SaveBMP_RW(screen, memory, 0) != 0) {
        *why = Printable(SDL_GetError(), 100);
        if (memory != nullptr) {
            SDL_RWclose(memory);
        }
        return false;
    }
    const int size = SDL_RWtell(memory);
    SDL_RWclose(memory);
    bytes->assign(buffer.data(), static_cast<size_t>(size > 0 ? size : 0));
    return true;
}

// Creates a new temporary file in `folder` for the snapshot `name`, as the one in
// progress; -1 with errno, or -1 with `closed` set when the process is ending.
int CreateTemporary(int folder, const std::string& name, bool* closed) {
    InProgress& current = Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    *closed = current.closed;
    for (unsigned attempt = 0; !current.closed && attempt < 100; ++attempt) {
        const std::string temporary =
            Format(".%s.%d.%u.part", name.c_str(), static_cast<int>(getpid()), attempt);
        int fd = openat(folder, temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            current.folder = folder;
            current.name = temporary;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Renames the file in progress to `name` when `keep`, else removes it; false with errno
// when the rename fails (the file is then removed), or with `closed` set when the end of
// the process has removed it.
bool FinishTemporary(const std::string& name, bool keep, bool* closed) {
    InProgress& current = Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    *closed = current.closed;
    if (current.name.empty()) {
        return false;
    }
    const bool renamed =
        keep && renameat(current.folder, current.name.c_str(), current.folder, name.c_str()) == 0;
    const int cause = errno;
    if (!renamed) {
        unlinkat(current.folder, current.name.c_str(), 0);
    }
    current.name.clear();
    errno = cause;
    return renamed;
}

// Writes `bytes` as the snapshot `name` of `folder`: kFailed with `why` when it cannot.
// Once the process is ending nothing is written, and that is no failure.
SnapshotResult WriteSnapshot(int folder, const std::string& name, const std::string& bytes,
                             std::string* why) {
    bool closed = false;
    int fd = CreateTemporary(folder, name, &closed);
    if (fd < 0) {
        *why = strerror(errno);
        return closed ? SnapshotResult::kDropped : SnapshotResult::kFailed;
    }
    const WriteResult written = WriteAll(fd, bytes);
    int cause = errno;
    bool saved = written == WriteResult::kWritten;
    if (close(fd) != 0 && saved) {
        saved = false;
        cause = errno;
    }
    if (!FinishTemporary(name, saved, &closed) && saved) {
        saved = false;
        cause = errno;
    }
    *why = strerror(cause);
    if (saved) {
        return SnapshotResult::kSaved;
    }
    return closed || written == WriteResult::kAbandoned ? SnapshotResult::kDropped
                                                        : SnapshotResult::kFailed;
}

}  // namespace

SnapshotResult SaveSnapshot(SDL_Surface* screen, const Settings& settings, unsigned number,
                            std::string* why) {
    const std::string name = Format("%0*u.bmp", settings.snapshotDigits, number);
    std::string bytes;
    std::string cause;
    SnapshotResult result = SnapshotResult::kFailed;
    if (screen == nullptr) {
        cause = "no video mode is set";
    } else if (EncodeBmp(screen, &bytes, &cause)) {
        result = WriteSnapshot(settings.snapshotFolder, name, bytes, &cause);
    }
    if (result == SnapshotResult::kFailed) {
        *why = Format("cannot save snapshot %s: %s",
                      PrintablePath(settings.snapshotDir + "/" + name).c_str(), cause.c_str());
    }
    return result;
}

void DiscardSnapshotInProgress() {
    InProgress& current = Current();
    std::lock_guard<std::mutex> lock(current.mutex);
    current.closed = true;
    if (!current.name.empty()) {
        unlinkat(current.folder, current.name.c_str(), 0);
        current.name.clear();
    }
}

}  // namespace internal
}  // namespace psphost
