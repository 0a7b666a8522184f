#!/usr/bin/env bash
# Runs record_bench on a private 1920 x 1080 Xvfb showing a detailed picture
# (testsrc2) as its background, so that the frames are like a busy screen.
#
#   bash bench/movie/record_bench.sh [BUILD_FOLDER (build/release)] [record_bench arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
shift || true
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
display=:$((200 + RANDOM % 500))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
ffmpeg -v error -f lavfi -i testsrc2=s=1920x1080 -frames:v 1 "$work/picture.png"
DISPLAY=$display display -window root "$work/picture.png" || true
cd "$work"
DISPLAY=$display "$build/bench/record_bench" "$@"
