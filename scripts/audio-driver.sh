# Sourced by scripts/run.sh: choose_audio_driver picks SDL's dummy audio driver where this
# machine has no sound device and the user has chosen no SDL audio driver, and says so in
# one line on standard error; otherwise it changes nothing and says nothing.
#
# "A sound device" is any one of what SDL 1.2's Linux audio drivers open:
#   - an ALSA playback device: a file /dev/snd/pcmC*D*p;
#   - an OSS device: /dev/dsp;
#   - a PulseAudio server: PULSE_SERVER set, or the socket $XDG_RUNTIME_DIR/pulse/native
#     (PipeWire serves PulseAudio clients on that socket too; its own socket
#     $XDG_RUNTIME_DIR/pipewire-0 counts as well).
# The places looked at can be moved for tests: AUDIO_DEV_DIR (default /dev) and
# XDG_RUNTIME_DIR (default /run/user/UID).

# True when one of the sound devices above exists.
has_sound_device() {
    local dev=${AUDIO_DEV_DIR:-/dev}
    local runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
    local pcm
    for pcm in "$dev"/snd/pcmC*D*p; do
        [ -e "$pcm" ] && return 0
    done
    [ -e "$dev/dsp" ] && return 0
    [ -n "${PULSE_SERVER:-}" ] && return 0
    [ -S "$runtime/pulse/native" ] && return 0
    [ -S "$runtime/pipewire-0" ] && return 0
    return 1
}

# Exports SDL_AUDIODRIVER=dummy when no sound device exists and SDL_AUDIODRIVER is unset
# or empty, with one line on standard error.
choose_audio_driver() {
    if [ -n "${SDL_AUDIODRIVER:-}" ] || has_sound_device; then
        return 0
    fi
    export SDL_AUDIODRIVER=dummy
    echo "no sound device found: SDL's dummy audio driver, no sound" \
        "(set SDL_AUDIODRIVER to choose another)" >&2
}
