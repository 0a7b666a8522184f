#!/usr/bin/env bash
# Installs what building and testing need (only what is missing), then
# builds and runs every test:
#   1. a release build, all tests, against a private Xvfb (the end-to-end
#      tests start their own Xvfb, or a headless sway or GNOME Shell run by
#      an ordinary user, and the portal tests their own D-Bus and PipeWire);
#      then its Debian package, linted, installed, its program run by an
#      ordinary user, and removed;
#   2. the Windows build, cross-compiled with mingw-w64: its unit tests and
#      end-to-end scenarios under Wine, its archive unpacked and its program
#      recording under Wine from there, then the movie writer built against
#      the system's own AVIFile library (Wine's), its movies read by ffprobe;
#   3. clang with AddressSanitizer + UndefinedBehaviorSanitizer: every test
#      but the end-to-end scenarios, and those scenarios that reach code no
#      other test does (labelled "sanitize"); and the BMP loader's fuzzer for
#      a bounded time;
#   4. clang with ThreadSanitizer, the recording tests.
# Tests run side by side, as many as there are cores; those that share
# something (the X server started here, the Wine folder) or time the
# program wait for each other (see tests/CMakeLists.txt and
# tests/e2e/CMakeLists.txt). Prints each stage's time at the end, also when
# a stage fails. Exits non-zero on any failure or sanitizer report. Run as
# root on Debian 12, from a checkout anywhere (one only root may enter, too).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

source "$root/scripts/lib.sh"

# Each stage's name and the seconds it took, printed last when this script
# ends, however it ends.
stage_names=() stage_seconds=() stage_started=$SECONDS
stage() {
  local now=$SECONDS
  ((${#stage_names[@]} == 0)) || stage_seconds+=($((now - stage_started)))
  stage_names+=("$1")
  stage_started=$now
}
print_stage_times() {
  ((${#stage_names[@]})) || return 0
  stage_seconds+=($((SECONDS - stage_started)))
  echo "== time of each stage"
  local i
  for i in "${!stage_names[@]}"; do
    printf '%6s  %s\n' "$((stage_seconds[i] / 60)):$(printf '%02d' $((stage_seconds[i] % 60)))" \
      "${stage_names[i]}"
  done
  printf '%6s  %s\n' "$((SECONDS / 60)):$(printf '%02d' $((SECONDS % 60)))" "in all"
}
tlvr_at_exit print_stage_times

stage "packages"
tlvr_install_missing \
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev \
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libx11-dev libxvidcore-dev libxvidcore4 qt6-base-dev qt6-qpa-plugins \
  libwayland-dev wayland-protocols libglib2.0-dev libpipewire-0.3-dev \
  xvfb xauth openbox xdotool x11-utils x11-xserver-utils ffmpeg imagemagick fonts-dejavu-core \
  sway swaybg grim xwayland qt6-wayland pipewire-bin wireplumber dbus-daemon python3 \
  xdg-desktop-portal xdg-desktop-portal-gnome gnome-shell mutter dbus-bin libglib2.0-bin procps \
  pipewire lintian unzip \
  g++-mingw-w64-x86-64-posix googletest wine wine64 fonts-wine

# The source folders include each other downward only.
python3 "$root/scripts/include_layers.py"

# A private X server for the tests that need a screen. The end-to-end tests
# start their own.
tlvr_start_xvfb 1280x1024 || { echo "Xvfb did not start" >&2; exit 1; }
echo "== tests use the X server on $DISPLAY"

jobs=$(nproc)
run_suite() {  # name, build folder, ctest arguments...
  local name=$1 folder=$2
  shift 2
  echo "== $name: tests"
  ctest --test-dir "$folder" --output-on-failure -j "$jobs" "$@"
}

stage "release build"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" -j "$jobs"
stage "release tests"
run_suite release "$root/build/release"

stage "Debian package"
echo "== the Debian package: lint, install, run as a user, remove"
# The package's dependencies (and what it recommends) are installed above,
# so installing and removing it leaves the system as it was.
rm -rf "$root/build/package"
(cd "$root/build/release" && cpack -G DEB -B "$root/build/package" >/dev/null)
deb=$(echo "$root"/build/package/tlvr_*_amd64.deb)
# Informational notes do not fail; every warning and error does.
lintian --fail-on error,warning "$deb"
bash "$root/tests/package/deb_package.sh" "$deb" "$root/build/release"

stage "Windows build"
echo "== Windows build (mingw-w64)"
# Wine's folder for this build; its first start is part of the first test.
export WINEPREFIX="$root/build/windows/wine-prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export TLVR_WINEPREFIX="$WINEPREFIX"
cmake -S "$root" -B "$root/build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$root/build/windows" -j "$jobs"
stage "Windows tests, under Wine"
mkdir -p "$WINEPREFIX"
tlvr_at_exit 'wineserver -k 2>/dev/null || true'
run_suite windows "$root/build/windows"
echo "== the Windows archive, unpacked into a fresh folder, its program under Wine"
(cd "$root/build/windows" && cpack -G ZIP -B "$root/build/package" >/dev/null)
unpacked=$(mktemp -d)
tlvr_at_exit "rm -rf '$unpacked'"
unzip -q "$root"/build/package/tlvr-*-win64.zip -d "$unpacked"
bash "$root/tests/e2e/drive_telvrin.sh" "$(echo "$unpacked"/tlvr-*-win64/telvrin.exe)" \
  "$root/build/windows/tests/e2e/tlvr_box_text.exe" "$root/build/windows" windows_uncompressed
stage "the system's AVIFile library, under Wine"
echo "== the movie writer against the system's AVIFile library, under Wine"
cmake -S "$root" -B "$root/build/windows-vfw" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTLVR_SYSTEM_VFW=ON \
  -DTLVR_BUILD_UI=OFF -DTLVR_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/windows-vfw" -j "$jobs"
run_suite windows-vfw "$root/build/windows-vfw"
wineserver -k 2>/dev/null || true
unset WINEPREFIX TLVR_WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

stage "sanitizer build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The scenarios run the program as another user too, who may not enter
# this checkout (a clone in /root, say): the suppressions go where anyone
# may read them.
shared=$(mktemp -d)
tlvr_at_exit "rm -rf '$shared'"
chmod 755 "$shared"
install -m 644 "$root/scripts/lsan.supp" "$shared/lsan.supp"
export LSAN_OPTIONS="suppressions=$shared/lsan.supp:print_suppressions=0"
echo "== address and undefined-behaviour sanitizer build"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTLVR_SANITIZE=address,undefined -DTLVR_BUILD_FUZZ=ON -DTLVR_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/asan" -j "$jobs"
stage "sanitizer tests"
# Every scenario ran above; here those that reach code no other test does.
run_suite asan "$root/build/asan" -LE e2e
run_suite "asan, end to end" "$root/build/asan" -L sanitize --no-tests=error
stage "BMP loader fuzzing"
echo "== BMP loader fuzzing (bounded)"
fuzz_dir=$(mktemp -d)
tlvr_at_exit "rm -rf '$fuzz_dir'"
mkdir "$fuzz_dir/corpus"
cp "$root"/fuzz/corpus/bmp/* "$fuzz_dir/corpus"/
# The last lines when it passes; all of it, and the input that failed, when
# it does not.
artifacts="$root/build/asan/fuzz/artifacts"
mkdir -p "$artifacts"
fuzz_status=0
"$root/build/asan/fuzz/bmp_fuzzer" -max_total_time=60 -rss_limit_mb=1024 \
  -artifact_prefix="$artifacts/" "$fuzz_dir/corpus" >"$fuzz_dir/log" 2>&1 || fuzz_status=$?
if ((fuzz_status != 0)); then
  cat "$fuzz_dir/log"
  echo "== BMP loader fuzzing failed (status $fuzz_status); inputs kept in $artifacts" >&2
  exit 1
fi
tail -n 3 "$fuzz_dir/log"

stage "thread sanitizer"
unset ASAN_OPTIONS LSAN_OPTIONS
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
echo "== thread sanitizer build (recording, and the build at stop with its reader thread)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTLVR_SANITIZE=thread -DTLVR_BUILD_UI=OFF -DTLVR_BUILD_BENCH=OFF >/dev/null
threaded=(os_tests image_tests x11_screen_tests recording_tests capture_tests movie_build_tests live_movie_tests)
cmake --build "$root/build/tsan" -j "$jobs" --target "${threaded[@]}"
run_suite tsan "$root/build/tsan" -R "^($(IFS='|'; echo "${threaded[*]}"))\$"

echo "== all tests passed"
