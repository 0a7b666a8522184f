#!/usr/bin/env bash
# Installs what building and testing need (only what is missing), then
# builds and runs every test three ways:
#   1. a release build, all tests, against a private Xvfb;
#   2. clang with AddressSanitizer + UndefinedBehaviorSanitizer, all tests,
#      and the BMP loader's fuzzer for a bounded time;
#   3. clang with ThreadSanitizer, the recording tests.
# Exits non-zero on any failure or sanitizer report. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev
  libxcb1-dev libxcb-shm0-dev libx11-dev libxvidcore-dev libxvidcore4 qt6-base-dev qt6-qpa-plugins
  xvfb xauth openbox xdotool x11-utils ffmpeg imagemagick fonts-dejavu-core
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A private X server for the tests that need a screen.
xvfb_pid=""
cleanup() { [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; true; }
trap cleanup EXIT
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$display_file" ]] && break; sleep 0.1; done
[[ -s "$display_file" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$display_file")"
rm -f "$display_file"
echo "== tests use the X server on $DISPLAY"

jobs=$(nproc)
run_suite() {  # name, build folder, ctest arguments...
  local name=$1 folder=$2
  shift 2
  echo "== $name: tests"
  ctest --test-dir "$folder" --output-on-failure "$@"
}

echo "== release build"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" -j "$jobs"
run_suite release "$root/build/release"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
echo "== address and undefined-behaviour sanitizer build"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTLVR_SANITIZE=address,undefined -DTLVR_BUILD_FUZZ=ON -DTLVR_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/asan" -j "$jobs"
run_suite asan "$root/build/asan"
echo "== BMP loader fuzzing (bounded)"
corpus=$(mktemp -d)
cp "$root"/fuzz/corpus/bmp/* "$corpus"/
"$root/build/asan/fuzz/bmp_fuzzer" -max_total_time=60 -rss_limit_mb=1024 "$corpus" 2>&1 | tail -n 3
rm -rf "$corpus"

unset ASAN_OPTIONS LSAN_OPTIONS
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
echo "== thread sanitizer build (recording, and the build at stop with its reader thread)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTLVR_SANITIZE=thread -DTLVR_BUILD_UI=OFF -DTLVR_BUILD_BENCH=OFF >/dev/null
threaded=(platform_tests x11_screen_tests recording_tests capture_tests movie_build_tests)
cmake --build "$root/build/tsan" -j "$jobs" --target "${threaded[@]}"
run_suite tsan "$root/build/tsan" -R "^($(IFS='|'; echo "${threaded[*]}"))\$"

echo "== all tests passed"
