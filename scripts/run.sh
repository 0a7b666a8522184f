#!/usr/bin/env bash
# Builds telvrin and starts it on the current X display.
#
# Installs the Debian packages that building and running need, only those
# that are missing (as root, or through sudo). Needs DISPLAY: without one it
# says so and exits with status 1 before doing anything else.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [[ -z "${DISPLAY:-}" ]]; then
  echo "telvrin needs an X display, and DISPLAY is not set." >&2
  echo "Run this from a desktop session (X11), or start one, e.g.:" >&2
  echo "  Xvfb :1 -screen 0 1280x1024x24 &  DISPLAY=:1 bash scripts/run.sh" >&2
  exit 1
fi

source "$root/scripts/lib.sh"
tlvr_install_missing \
  cmake ninja-build g++ pkg-config \
  libxcb1-dev libxcb-shm0-dev libxvidcore-dev libxvidcore4 \
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core

build="$root/build/run"
echo "== building telvrin in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTLVR_BUILD_UI=ON -DTLVR_BUILD_TESTS=OFF -DTLVR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target telvrin -j "$(nproc)"

echo "== starting telvrin on $DISPLAY (frames go to $build/src/ui/temp)"
exec "$build/src/ui/telvrin"
