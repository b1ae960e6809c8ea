#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, where they are missing.
# Usage: scripts/install-deps.sh [extra packages...]
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    libsdl1.2-dev libsdl-image1.2-dev libsdl-ttf2.0-dev libsdl-mixer1.2-dev libx11-dev
    libgtest-dev
    xvfb xdotool imagemagick
    "$@"
)

# Installed: the status "WANT ok installed" (want: install, hold or deinstall); any other
# state (unpacked, half-configured, config-files only, unknown) is missing.
missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) || status=""
    case $status in
    *" ok installed") ;;
    *) missing+=("$package") ;;
    esac
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
