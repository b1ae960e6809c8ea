// SDL's drivers where the user chose none: never a text-mode video driver that draws into
// the terminal, and SDL's dummy audio driver where the machine has no sound device.
#include <X11/Xlib.h>
#include <glob.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "internal.h"
#include "psphost.h"

namespace psphost {
namespace {

// Whether the user chose a driver; an empty choice is none, and goes before SDL sees it.
bool Chosen(const char* name) {
    const char* value = getenv(name);
    const bool chosen = value != nullptr && value[0] != '\0';
    if (value != nullptr && !chosen) {
        unsetenv(name);
    }
    return chosen;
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

}  // namespace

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
    if (Display* display = XOpenDisplay(nullptr)) {
        XCloseDisplay(display);
        return true;
    }
    *error =
        "the X display DISPLAY=\"" + internal::Printable(name, 32) + "\" cannot be opened" + advice;
    return false;
}

bool HasSoundDevice(const std::string& devDir, const std::string& runtimeDir) {
    struct stat info;
    const char* pulse = getenv("PULSE_SERVER");
    return AnyMatch(devDir + "/snd/pcmC*D*p") || stat((devDir + "/dsp").c_str(), &info) == 0 ||
           (pulse != nullptr && pulse[0] != '\0') || IsSocket(runtimeDir + "/pulse/native") ||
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
