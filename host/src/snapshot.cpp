// Screen snapshots: each a whole BMP file or none. The picture is made in memory, written
// under a temporary name created exclusively in the folder opened at start (no link is
// followed), then renamed over whatever stands at its final name.
#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "internal.h"

namespace psphost {
namespace internal {
namespace {

// The temporary file being written, for the end of the process to remove.
struct InProgress {
    std::atomic<bool> active{false};
    int folder = -1;
    char name[64] = "";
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

// Creates a new temporary file in `folder` for the snapshot `name`; -1 with errno.
int CreateTemporary(int folder, const std::string& name, std::string* temporary) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        *temporary = Format(".%s.%d.%u.part", name.c_str(), static_cast<int>(getpid()), attempt);
        int fd = openat(folder, temporary->c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool WriteTemporary(int folder, const std::string& name, const std::string& bytes,
                    std::string* why) {
    InProgress& current = Current();
    std::string temporary;
    int fd = CreateTemporary(folder, name, &temporary);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    current.folder = folder;
    snprintf(current.name, sizeof current.name, "%s", temporary.c_str());
    current.active = true;
    bool saved = WriteAll(fd, bytes) == WriteResult::kWritten;
    int cause = saved ? 0 : errno;
    if (close(fd) != 0 && saved) {
        saved = false;
        cause = errno;
    }
    if (saved && renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        saved = false;
        cause = errno;
    }
    current.active = false;
    if (!saved) {
        unlinkat(folder, temporary.c_str(), 0);
        *why = strerror(cause);
    }
    return saved;
}

}  // namespace

bool SaveSnapshot(const Settings& settings, unsigned number, std::string* why) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (screen == nullptr) {
        *why = "no video mode is set";
        return false;
    }
    const std::string name = Format("%0*u.bmp", settings.snapshotDigits, number);
    std::string bytes;
    std::string cause;
    if (EncodeBmp(screen, &bytes, &cause) &&
        WriteTemporary(settings.snapshotFolder, name, bytes, &cause)) {
        return true;
    }
    *why = Format("cannot save snapshot %s: %s",
                  PrintablePath(settings.snapshotDir + "/" + name).c_str(), cause.c_str());
    return false;
}

void DiscardSnapshotInProgress() {
    InProgress& current = Current();
    if (current.active) {
        unlinkat(current.folder, current.name, 0);
    }
}

}  // namespace internal
}  // namespace psphost
