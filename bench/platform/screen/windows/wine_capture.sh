#!/usr/bin/env bash
# The capture rate of the Windows build under Wine beside the Linux build's,
# measured in one run against one X server: the Linux capture_bench (X11,
# MIT-SHM) and the Windows gdi_capture_bench (GDI, through Wine's X11
# driver) record 554x376 and 1920x1080 through the recording loop in turn.
# Each prints its own report; a table of both follows, row by row.
#
# Wine's copies of the screen go through Xlib, which takes fresh memory
# for every image. Where first touching fresh memory is dear (virtual
# machines), that is most of their cost; a third run, marked "malloc kept",
# has glibc keep large blocks for reuse (GLIBC_TUNABLES) to show how much.
#
# Usage: bench/platform/screen/windows/wine_capture.sh [--seconds S] [--display :N]
#          [--linux-build DIR] [--windows-build DIR]
#   --display: a running X server of 1920x1080 to use (default: a private
#     Xvfb of 1920x1080x24, so that both benchmarks' whole screen is
#     1920x1080);
#   builds (default build/release and build/windows) must hold
#     bench/capture_bench and bench/gdi_capture_bench.exe.
# Wine uses $WINEPREFIX, by default the Windows build's wine-prefix folder,
# as the test command does. Exits non-zero when a benchmark failed.
set -euo pipefail
cd "$(dirname "$0")/../../../.."
root=$(pwd)
source "$root/scripts/lib.sh"

seconds=10
display=
linux_build=$root/build/release
windows_build=$root/build/windows
while (($#)); do
  case $1 in
    --seconds) seconds=$2 ;;
    --display) display=$2 ;;
    --linux-build) linux_build=$2 ;;
    --windows-build) windows_build=$2 ;;
    *)
      echo "usage: $0 [--seconds S] [--display :N] [--linux-build DIR] [--windows-build DIR]" >&2
      exit 2
      ;;
  esac
  shift 2
done
linux_bench=$linux_build/bench/capture_bench
windows_bench=$windows_build/bench/gdi_capture_bench.exe
for program in "$linux_bench" "$windows_bench"; do
  [[ -x $program || -f $program ]] || { echo "$program is missing: build it first" >&2; exit 2; }
done

if [[ -n $display ]]; then
  export DISPLAY=$display
else
  tlvr_start_xvfb 1920x1080 || { echo "Xvfb did not start" >&2; exit 1; }
fi
# The X server's process, for its CPU time: X servers note it in their lock
# file; without one, the newest Xvfb.
xvfb_pid=$(tr -d ' \n' <"/tmp/.X${DISPLAY#:}-lock" 2>/dev/null || pgrep -n -x Xvfb)

export WINEPREFIX=${WINEPREFIX:-$windows_build/wine-prefix} WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
mkdir -p "$WINEPREFIX"
# Our own wineserver, so that its CPU time can be read; when one already
# serves this prefix, that one is used and its time is not counted.
wineserver -f -p &
wineserver_pid=$!
sleep 1
if kill -0 "$wineserver_pid" 2>/dev/null; then
  tlvr_end_at_exit "$wineserver_pid"
  # Ending the server alone would leave the prefix's services behind: -k ends
  # every Wine process of the prefix, then the server.
  tlvr_at_exit 'wineserver -k 2>/dev/null || true'
  server_pids=$xvfb_pid,$wineserver_pid
else
  echo "(a wineserver was running already for $WINEPREFIX: its CPU time is not counted)"
  server_pids=$xvfb_pid
fi
wineboot -i >/dev/null 2>&1 || true # a new prefix is made here, not during the measurement

outputs=$(mktemp -d)
tlvr_at_exit "rm -rf '$outputs'"
status=0
echo "== Linux, X11: capture_bench on $DISPLAY"
"$linux_bench" --seconds "$seconds" --display "$DISPLAY" --server-pid "$xvfb_pid" |
  tee "$outputs/linux" || status=1
echo
echo "== Wine, GDI: gdi_capture_bench on $DISPLAY"
wine "$windows_bench" --seconds "$seconds" --server-pids "$server_pids" |
  tr -d '\r' | tee "$outputs/wine" || status=1
echo
echo "== Wine, GDI, malloc kept: gdi_capture_bench with glibc keeping large blocks"
GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864 \
  wine "$windows_bench" --seconds "$seconds" --server-pids "$server_pids" |
  tr -d '\r' | tee "$outputs/wine-kept" || status=1

# The rows of "recording through the loop", each program's in the same format.
rows() {
  awk '/^recording through the loop/ { on = 1; next }
       on && /^area / { next }
       on && NF == 0 { on = 0 }
       on { print }' "$1"
}
header=$(awk '/^recording through the loop/ { getline; print; exit }' "$outputs/linux")
echo
echo "== side by side: recording through the loop, $seconds s per area, X server $DISPLAY"
echo "   (CPU s/s: the recorder's; server: the X server's, and wineserver's for Wine)"
printf '%-22s %s\n' source "$header"
for area in $(rows "$outputs/linux" | awk '{ print $1 }'); do
  for run in "linux:Linux X11" "wine:Wine GDI" "wine-kept:Wine GDI, malloc kept"; do
    rows "$outputs/${run%%:*}" | awk -v area="$area" -v label="${run#*:}" \
      '$1 == area { printf "%-22s %s\n", label, $0 }'
  done
done
exit $status
