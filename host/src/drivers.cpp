// SDL's drivers where the user chose none: never a text-mode video driver that draws into
// the terminal, and SDL's dummy audio driver where the machine has no sound device.
#include <X11/Xlib.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "internal.h"
#include "psphost.h"

namespace psphost {
namespace {

// The display check's child while it runs: the end of the process kills and reaps it, so
// that no child outlives the program.
std::atomic<pid_t> checkChild{0};

bool Chosen(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0';
}

bool IsSocket(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool AnyMatch(const std::string& pattern) {
    glob_t found;
    const bool any = glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any;
}

// How long an X display has to answer the check.
const int kDisplayWaitSeconds = 5;
// The longest refusal line, "psphost: " included.
const size_t kRefusalLimit = 200;
// The most of Xlib's messages kept.
const size_t kSaidLimit = 1024;

enum class DisplayCheck { kOpened, kRefused, kNoAnswer };

// The lines of `text` without their blanks, empty ones left out, joined by one space.
std::string OneLine(const std::string& text) {
    std::string joined;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        size_t first = start;
        size_t last = end;
        while (first < last && isspace(static_cast<unsigned char>(text[first]))) {
            ++first;
        }
        while (last > first && isspace(static_cast<unsigned char>(text[last - 1]))) {
            --last;
        }
        if (last > first) {
            joined += (joined.empty() ? "" : " ") + text.substr(first, last - first);
        }
        start = end + 1;
    }
    return joined;
}

// The child of the check: opens the display with its standard error on `said`; exit
// status 0 when the display opened. The exit signals stay blocked, so that Ctrl-C ends
// only the process that started it, as an exit request; the child dies with it.
[[noreturn]] void OpenDisplayInChild(pid_t parent, int said) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent || dup2(said, STDERR_FILENO) < 0) {
        _exit(1);
    }
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr) {
        XCloseDisplay(display);
    }
    _exit(display != nullptr ? 0 : 1);
}

// Opens the X display in a child process, so that a display that never answers holds the
// start up for kDisplayWaitSeconds at most, and what Xlib prints comes back in `said`
// instead of onto standard error. The child is killed at the deadline and always reaped.
DisplayCheck TryDisplay(std::string* said) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        *said = std::string("the check cannot start: ") + strerror(errno);
        return DisplayCheck::kRefused;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        OpenDisplayInChild(parent, ends[1]);
    }
    const int cause = errno;
    if (child > 0) {
        checkChild = child;
    }
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        *said = std::string("the check cannot start: ") + strerror(cause);
        return DisplayCheck::kRefused;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kDisplayWaitSeconds);
    auto msLeft = [&deadline] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    };
    std::string text;
    bool ended = false;  // the pipe's end: the child is gone or going
    for (int wait = msLeft(); !ended && wait > 0; wait = msLeft()) {
        pollfd ready{ends[0], POLLIN, 0};
        if (poll(&ready, 1, wait) <= 0) {
            continue;  // EINTR, or the deadline
        }
        char buffer[512];
        const ssize_t length = read(ends[0], buffer, sizeof buffer);
        if (length > 0 && text.size() < kSaidLimit) {
            text.append(buffer, static_cast<size_t>(length));
        }
        ended = length == 0 || (length < 0 && errno != EINTR);
    }
    close(ends[0]);
    if (checkChild.exchange(0) != child) {
        for (;;) {
            pause();  // the end of the process has taken the child: it ends the process
        }
    }
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && msLeft() > 0) {
        usleep(10000);
    }
    if (reaped == 0) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return DisplayCheck::kNoAnswer;
    }
    *said = OneLine(text);
    return reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? DisplayCheck::kOpened
               : DisplayCheck::kRefused;
}

}  // namespace

namespace internal {

void EndDisplayCheck() {
    const pid_t child = checkChild.exchange(0);
    if (child > 0) {
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace internal

bool CheckDisplay(std::string* error) {
    if (Chosen("SDL_VIDEODRIVER")) {
        return true;
    }
    const char* name = getenv("DISPLAY");
    const std::string advice = "; set DISPLAY, or SDL_VIDEODRIVER=dummy to run without a window";
    if (name == nullptr || name[0] == '\0') {
        *error = "DISPLAY is not set" + advice;
        return false;
    }
    // An ignored SIGCHLD (inherited through exec) would reap the child before its status
    // is read.
    struct sigaction defaultAction {};
    struct sigaction before {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &defaultAction, &before);
    std::string said;
    const DisplayCheck check = TryDisplay(&said);
    sigaction(SIGCHLD, &before, nullptr);
    if (check == DisplayCheck::kOpened) {
        return true;
    }
    std::string which = "the X display DISPLAY=\"" + internal::Printable(name, 32) + "\"";
    which += check == DisplayCheck::kNoAnswer
                 ? internal::Format(" does not answer within %d seconds", kDisplayWaitSeconds)
                 : std::string(" cannot be opened");
    // What Xlib said, in the room the refusal's 200 bytes leave.
    const std::string quote = " (Xlib: \"\")";
    const size_t used = strlen("psphost: ") + which.size() + quote.size() + advice.size();
    if (!said.empty() && used + 16 <= kRefusalLimit) {
        which += " (Xlib: \"" + internal::Printable(said, kRefusalLimit - used) + "\")";
    }
    *error = which + advice;
    return false;
}

bool HasSoundDevice(const std::string& devDir, const std::string& runtimeDir) {
    struct stat info;
    return AnyMatch(devDir + "/snd/pcmC*D*p") || stat((devDir + "/dsp").c_str(), &info) == 0 ||
           Chosen("PULSE_SERVER") || IsSocket(runtimeDir + "/pulse/native") ||
           IsSocket(runtimeDir + "/pipewire-0");
}

void ChooseAudioDriver(const std::string& devDir, const std::string& userRuntimeDirs) {
    if (Chosen("SDL_AUDIODRIVER")) {
        return;
    }
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const std::string runtimeDir = runtime != nullptr && runtime[0] != '\0'
                                       ? runtime
                                       : userRuntimeDirs + "/" + std::to_string(getuid());
    if (HasSoundDevice(devDir, runtimeDir)) {
        return;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    internal::HostMessage(
        "no sound device found: SDL's dummy audio driver, no sound (set SDL_AUDIODRIVER to "
        "choose another)");
}

}  // namespace psphost
