#!/usr/bin/env bash
# Runs record_bench on private Xvfb screens, 1920 x 1080 then 3840 x 2160,
# each showing in turn two backgrounds that the recorded area lies over:
#   flat      ffmpeg's testsrc2 pattern: flat colour areas, quick to encode
#   detailed  ImageMagick's plasma fractal (seed 1, the same every run)
#             with Gaussian noise over it: grain everywhere, as a photo or
#             a video, some 50 ms a frame for one Xvid encoder at 1822x1040
# On the 1920 x 1080 screen record_bench records its default areas, the
# designed window's and the largest; on the 3840 x 2160 one the largest
# only, unless areas are given.
#
#   bash bench/movie/record_bench.sh [BUILD_FOLDER (build/release)] [record_bench arguments...]
#
# SCREENS and BACKGROUNDS choose fewer, e.g. a quick look at today's figures:
#   SCREENS=1920x1080 bash bench/movie/record_bench.sh build/bench 5 0 --area 1822x1040 --compressed
# Needs Xvfb, xdpyinfo, ImageMagick and ffmpeg (with libxvid).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
shift || true
screens=${SCREENS:-1920x1080 3840x2160}
backgrounds=${BACKGROUNDS:-flat detailed}
# Some machines put a stand-in of their own first on the PATH.
convert=convert
[ -x /usr/bin/convert ] && convert=/usr/bin/convert

work=$(mktemp -d)
xvfb=
stop_xvfb() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  xvfb=
}
trap 'stop_xvfb; rm -rf "$work"' EXIT

# start_xvfb WxH: a new private X server on $display. -noreset: without it
# the server resets when its last client leaves, and the background with it.
start_xvfb() {
  display=:$((200 + RANDOM % 500))
  Xvfb "$display" -screen 0 "$1x24" -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && return; sleep 0.1; done
  echo "Xvfb $1 did not start" >&2
  exit 1
}

# show_background NAME WxH: the picture NAME of that size as the root window's background.
show_background() {
  local picture=$work/$1-$2.ppm
  case $1 in
    flat) ffmpeg -v error -y -f lavfi -i "testsrc2=s=$2" -frames:v 1 "$picture" ;;
    detailed) "$convert" -seed 1 -size "$2" plasma:fractal -attenuate 0.6 +noise Gaussian "$picture" ;;
    *) echo "no background $1" >&2; exit 2 ;;
  esac
  # display sets the background, then exits with 1 all the same.
  DISPLAY=$display display -window root "$picture" || true
}

cd "$work"
for screen in $screens; do
  start_xvfb "$screen"
  areas=()
  if [ "$screen" != 1920x1080 ] && [[ " $* " != *" --area "* ]]; then areas=(--area largest); fi
  for background in $backgrounds; do
    show_background "$background" "$screen"
    DISPLAY=$display "$build/bench/record_bench" --screen "$screen" --background "$background" \
      "${areas[@]}" "$@"
  done
  stop_xvfb
done
