#!/usr/bin/env bash
# Builds telvrin and starts it in the current desktop session: X11, or
# Wayland, where the window is an X11 client of the compositor's XWayland.
#
# Installs the Debian packages that building and running need, only those
# that are missing (as root, or through sudo). Needs DISPLAY or
# WAYLAND_DISPLAY: without either it says so and exits with status 1 before
# doing anything else.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "telvrin needs a desktop session, and neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Run this from a desktop session (X11 or Wayland), or start one, e.g.:" >&2
  echo "  Xvfb :1 -screen 0 1280x1024x24 &  DISPLAY=:1 bash scripts/run.sh" >&2
  exit 1
fi

source "$root/scripts/lib.sh"
tlvr_install_missing \
  cmake ninja-build g++ pkg-config \
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxvidcore-dev libxvidcore4 \
  libwayland-dev wayland-protocols libglib2.0-dev libpipewire-0.3-dev \
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core

build="$root/build/run"
echo "== building telvrin in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTLVR_BUILD_UI=ON -DTLVR_BUILD_TESTS=OFF -DTLVR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target telvrin -j "$(nproc)"

if [[ -n "${WAYLAND_DISPLAY:-}" ]]; then
  echo "== starting telvrin in the Wayland session $WAYLAND_DISPLAY (under XWayland:" \
    "${DISPLAY:-no DISPLAY}; frames go to $build/src/ui/qt/temp)"
else
  echo "== starting telvrin on $DISPLAY (frames go to $build/src/ui/qt/temp)"
fi
exec "$build/src/ui/qt/telvrin"
