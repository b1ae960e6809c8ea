// Screen snapshots, each a whole BMP file or none: the picture is made in memory, written to
// a new temporary file beside its final name, then renamed into place.
#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "internal.h"

namespace psphost {
namespace internal {
namespace {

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

// With the output lock held: `bytes` as the file `name` of `dir`. The temporary file is
// created exclusively, so a link planted at its name is never written through; the rename
// replaces whatever stands at the final name, a link included.
bool WriteWhole(const std::string& dir, const std::string& name, const std::string& bytes,
                std::string* why) {
    const std::string path = dir + "/" + name;
    const std::string temporary = Format("%s/.%s.%d.part", dir.c_str(), name.c_str(), getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    bool saved = WriteAll(fd, bytes);
    int cause = errno;
    if (close(fd) != 0 && saved) {
        saved = false;
        cause = errno;
    }
    if (saved && rename(temporary.c_str(), path.c_str()) != 0) {
        saved = false;
        cause = errno;
    }
    if (!saved) {
        unlink(temporary.c_str());
        *why = strerror(cause);
    }
    return saved;
}

}  // namespace

bool SaveSnapshot(SDL_Surface* screen, const std::string& dir, const std::string& name) {
    std::string bytes;
    std::string why = "no video mode is set";
    const bool encoded = screen != nullptr && EncodeBmp(screen, &bytes, &why);
    auto lock = LockOutput();
    if (encoded && WriteWhole(dir, name, bytes, &why)) {
        return true;
    }
    ReportLostOutput(Format("cannot save snapshot %s/%s: %s (no further snapshots)",
                            Printable(dir).c_str(), name.c_str(), why.c_str()));
    return false;
}

}  // namespace internal
}  // namespace psphost
