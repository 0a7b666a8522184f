#!/usr/bin/env bash
# Records with telvrin in a headless GNOME Shell (started as the gnome_*
# end-to-end scenarios start it, one 1920 x 1080 monitor), through the
# ScreenCast portal and PipeWire, at two areas, 554 x 376 and 1280 x 800,
# uncompressed, for S seconds each. Under the area ffplay shows a moving
# picture (testsrc2, 30 frames a second), so that the shell streams a new
# picture for every frame, as it does over a video. For each area it prints
# the frames saved per second, telvrin's CPU seconds per recorded second,
# and those of gnome-shell and Xwayland in the same time. Frames a second
# are over the recording's own time; for telvrin, "start s" is how long
# after Enter in the save dialog that began (the portal's stream catching
# up with the screen), and its summary follows its row.
#
# As a reference, measured in the same run on the same session and the same
# grant: GStreamer records the same portal stream, cropped to the same area
# and at the same 30 frames a second, into an uncompressed AVI
# (pipewiresrc ! videocrop ! videorate ! avimux), a small portal client
# handing it the PipeWire descriptor. A first row gives the shell's and
# Xwayland's CPU with the moving picture and nobody recording.
#
#   bash bench/platform/screen/wayland/gnome_portal.sh [BUILD_FOLDER (build/release)] [SECONDS (10)]
#
# Run as root on Debian 12: the session runs as the tests' ordinary user.
# Needs, besides GNOME's packages: ffmpeg (ffplay), gstreamer1.0-tools,
# gstreamer1.0-pipewire, gstreamer1.0-plugins-good, python3-dbus and
# python3-gi. Exits 2 when something it needs is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
build=${1:-$root/build/release}
seconds=${2:-10}
telvrin=$build/src/ui/qt/telvrin

source "$root/scripts/lib.sh"

missing() {
  echo "gnome_portal.sh: $*" >&2
  exit 2
}
((EUID == 0)) || missing "run it as root: the session runs as another user"
[[ -x $telvrin ]] || missing "no $telvrin (build the program first)"
for tool in gnome-shell ffplay ffprobe gst-launch-1.0 xdotool xwininfo /usr/bin/python3; do
  command -v "$tool" >/dev/null || missing "$tool is not installed"
done
for element in pipewiresrc videocrop avimux; do
  gst-inspect-1.0 "$element" >/dev/null 2>&1 || missing "GStreamer has no $element"
done
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || missing "python3-dbus and python3-gi are missing"

user=tlvr-e2e
useradd -m "$user" 2>/dev/null || id -u "$user" >/dev/null || missing "could not add user $user"
work=$(mktemp -d /tmp/tlvr-gnome-bench.XXXXXX)
tlvr_at_exit "rm -rf '$work'"
chown "$user" "$work"
chmod 755 "$work"
tlvr_start_gnome "$user" "$work/gnome" 1920x1080 || missing "the GNOME session did not start"
token_file=$work/gnome/home/.config/telvrin/portal-restore-token

# --- the session's helpers ---------------------------------------------------

# CPU seconds process $1 has used so far.
cpu_of() {
  awk -v hz="$(getconf CLK_TCK)" '{sub(/.*\) /, ""); print ($12 + $13) / hz}' "/proc/$1/stat"
}

now() {
  date +%s.%N
}

# The first visible X window whose name matches $1, waiting up to 30 s.
wait_window() {
  timeout 30 xdotool search --sync --onlyvisible --name "$1" | head -1
}

# Moves the window titled $1 so that its client area starts at $2, $3, as
# its user would (mutter keeps a window its program moves on one monitor).
move_window() {
  tlvr_gnome_eval "const Meta = imports.gi.Meta;
    const w = global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() === '$1');
    const f = w.client_rect_to_frame_rect(new Meta.Rectangle({x: $2, y: $3, width: 1, height: 1}));
    w.move_frame(true, f.x, f.y);" >/dev/null
}

close_window() {
  tlvr_gnome_eval "global.get_window_actors().map(a => a.meta_window)
    .filter(w => w.get_title() === '$1').forEach(w => w.delete(global.get_current_time()))" >/dev/null
}

# Waits until X window $1's client area is at $2, $3 and $4 x $5 big.
wait_geometry() {
  for _ in $(seq 100); do
    [[ $(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                                  /^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print x, y, w, h}') \
       == "$2 $3 $4 $5" ]] && return 0
    sleep 0.1
  done
  echo "gnome_portal.sh: window $1 is not at $2,$3 and $4x$5" >&2
  exit 1
}

xwayland=$(pgrep -P "$tlvr_gnome_shell_pid" -x Xwayland | head -1)

# Where the area starts: the program's client area is 2 pixels up and left.
ax=102 ay=102

# Shows testsrc2 moving at 30 frames a second under the area $1 x $2.
show_moving_picture() {
  ffplay -loglevel error -an -noborder -window_title moving \
    -f lavfi -i "testsrc2=s=$1x$2:r=30" >/dev/null 2>&1 &
  moving=$!
  local id
  id=$(wait_window '^moving$')
  move_window moving "$ax" "$ay"
  wait_geometry "$id" "$ax" "$ay" "$1" "$2"
}

# Prints one row: the recorder $1, the area $2, seconds $3, frames $4 (in
# those seconds), the CPU seconds of the recorder ($5, "-" for none),
# gnome-shell ($6) and Xwayland ($7), and the seconds before its first
# frame ($8, when known).
row() {
  awk -v who="$1" -v area="$2" -v s="$3" -v f="$4" -v own="$5" -v shell="$6" -v xw="$7" \
    -v start="${8:--}" 'BEGIN {
    printf "%-10s %-22s %8.2f %9s %11s %12.3f %12.3f %8s\n", area, who, s,
      (f == "-" ? "-" : sprintf("%.1f", f / s)), (own == "-" ? "-" : sprintf("%.3f", own / s)),
      shell / s, xw / s, (start == "-" ? "-" : sprintf("%.2f", start)) }'
}

# --- telvrin -----------------------------------------------------------------

# The text of telvrin's message box $1, as the end-to-end tests read it:
# a click on it, Ctrl+A, Ctrl+C, and the clipboard through the tests'
# helper (empty when that was not built).
clipboard_text=$build/tests/e2e/tlvr_clipboard_text
summary_of() {
  local bx by
  xdotool windowactivate --sync "$1"
  [[ -x $clipboard_text ]] || return 0
  read -r bx by < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF}
                                           /Absolute upper-left Y/ {y = $NF} END {print x, y}')
  xdotool mousemove --sync $((bx + 100)) $((by + 18)) click 1
  sleep 0.2
  xdotool key ctrl+a
  sleep 0.2
  xdotool key ctrl+c
  sleep 0.3
  QT_QPA_PLATFORM=xcb "$clipboard_text" 2>/dev/null || true
}

# Records area $1 x $2 for `seconds` with telvrin, uncompressed, as its user
# would: resize and place the window, uncheck "Compactado", "Iniciar", a
# name, "Parar". Prints the row.
record_with_telvrin() {
  local w=$1 h=$2 pid window t0 t1 own0 own1 shell0 shell1 xw0 xw1
  wait_grant_back
  cp "$telvrin" "$work/telvrin"
  (cd "$work" && exec "${tlvr_as_session_user[@]}" "$work/telvrin" >"$work/telvrin.log" 2>&1) &
  pid=$!
  tlvr_end_at_exit "$pid"
  window=$(wait_window '^TLVR$')
  # The capture area is the client area less the 86-pixel panel, the frame
  # (2 pixels each side) and 2 pixels on the right and bottom.
  xdotool windowsize "$window" $((w + 92)) $((h + 6))
  move_window TLVR $((ax - 2)) $((ay - 2))
  wait_geometry "$window" $((ax - 2)) $((ay - 2)) $((w + 92)) $((h + 6))
  local panel_x=$((ax - 2 + w + 6))
  xdotool mousemove --sync $((panel_x + 13)) $((ay - 2 + 78)) click 1  # "Compactado"
  xdotool mousemove --sync $((panel_x + 42)) $((ay - 2 + 20)) click 1  # "Iniciar"
  local dialog
  dialog=$(wait_window '^Save As$')
  if [[ -z $dialog ]]; then
    echo "gnome_portal.sh: no save dialog: $(cat "$work/telvrin.log")" >&2
    exit 1
  fi
  xdotool windowactivate --sync "$dialog"
  sleep 0.5
  xdotool type --delay 30 "movie-$w"
  xdotool key Return
  t0=$(now) own0=$(cpu_of "$pid") shell0=$(cpu_of "$tlvr_gnome_shell_pid") xw0=$(cpu_of "$xwayland")
  sleep "$seconds"
  t1=$(now) own1=$(cpu_of "$pid") shell1=$(cpu_of "$tlvr_gnome_shell_pid") xw1=$(cpu_of "$xwayland")
  xdotool mousemove --sync $((panel_x + 42)) $((ay - 2 + 51)) click 1  # "Parar"
  local box summary
  box=$(timeout 90 xdotool search --sync --onlyvisible --name '^telvrin$' | head -1)
  [[ -n $box ]] || { echo "gnome_portal.sh: no summary" >&2; exit 1; }
  summary=$(summary_of "$box")
  xdotool key Return
  close_window TLVR
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  # Frames over the movie's length, the program's own recorded time: it
  # starts once the portal's stream has caught up with the screen, which
  # the last column shows, from Enter in the dialog.
  local frames length
  frames=$(ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 "$work/movie-$w.avi")
  length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/movie-$w.avi")
  row telvrin "${w}x$h" "$(echo "$t1 - $t0" | bc)" "$(echo "$frames * ($t1 - $t0) / $length" | bc -l)" \
    "$(echo "$own1 - $own0" | bc)" "$(echo "$shell1 - $shell0" | bc)" "$(echo "$xw1 - $xw0" | bc)" \
    "$(echo "$t1 - $t0 - $length" | bc -l)"
  # Past its first line, the summary says what went wrong: frames skipped,
  # say.
  [[ -z $summary ]] || sed 's/^/           summary: /' <<<"$summary"
  rm -f "$work/movie-$w.avi"
}

# --- GStreamer, the reference ------------------------------------------------

# Asks the portal for the screen with the kept grant (the token in file $1,
# where the token the portal hands back replaces it), then runs
# gst-launch on the PipeWire descriptor it hands out: the stream of the
# monitor holding the area X Y W H ($2 to $5), cropped to it, at 30 frames a
# second, into the AVI $6. After a second for GStreamer to start, measures
# for $7 seconds: prints the seconds, the CPU seconds of gst-launch, of
# gnome-shell (process $8) and of Xwayland (process $9); then stops it
# (EOS), closes the session and prints the frames in the file.
cat >"$work/portal_record.py" <<'PYTHON'
import os, signal, subprocess, sys, time
import dbus, dbus.mainloop.glib
from gi.repository import GLib

token_file, x, y, w, h, out, seconds, shell, xwayland = sys.argv[1:10]
token = open(token_file).read().strip()
x, y, w, h, seconds = int(x), int(y), int(w), int(h), float(seconds)
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop')
cast = dbus.Interface(portal, 'org.freedesktop.portal.ScreenCast')
sender = bus.get_unique_name()[1:].replace('.', '_')
count = [0]


def request(method, args, options):
    """Calls a portal method that answers with a Response signal."""
    count[0] += 1
    handle = 'bench%d' % count[0]
    path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender, handle)
    answer = {}
    loop = GLib.MainLoop()

    def on_response(code, results):
        answer['code'], answer['results'] = int(code), results
        loop.quit()

    bus.add_signal_receiver(on_response, 'Response', 'org.freedesktop.portal.Request', None, path)
    options = dict(options, handle_token=handle)
    getattr(cast, method)(*args, dbus.Dictionary(options, signature='sv'))
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    if answer.get('code') != 0:
        sys.exit('%s: %s' % (method, answer.get('code', 'no answer in 30 s')))
    return answer['results']


def cpu(pid):
    fields = open('/proc/%s/stat' % pid).read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


session = request('CreateSession', [], {'session_handle_token': 'bench'})['session_handle']
request('SelectSources', [session], {'types': dbus.UInt32(1), 'multiple': True,
                                     'cursor_mode': dbus.UInt32(1), 'persist_mode': dbus.UInt32(2),
                                     'restore_token': token})
started = request('Start', [session, ''], {})
streams = started['streams']
if started.get('restore_token'):
    with open(token_file, 'w') as kept:
        kept.write(str(started['restore_token']) + '\n')
node = left = top = None
for stream_node, properties in streams:
    (sx, sy), (sw, sh) = properties['position'], properties['size']
    if sx <= x and sy <= y and x + w <= sx + sw and y + h <= sy + sh:
        node, left, top = int(stream_node), x - sx, y - sy
        right, bottom = sx + sw - x - w, sy + sh - y - h
if node is None:
    sys.exit('no shared monitor holds the area')
fd = cast.OpenPipeWireRemote(session, dbus.Dictionary({}, signature='sv')).take()
pipeline = ('pipewiresrc fd=%d path=%d always-copy=true ! videocrop left=%d top=%d right=%d bottom=%d'
            ' ! videorate ! video/x-raw,framerate=30/1 ! videoconvert ! video/x-raw,format=BGRx'
            ' ! avimux ! filesink location=%s' % (fd, node, left, top, right, bottom, out))
gst = subprocess.Popen(['gst-launch-1.0', '-q', '-e'] + pipeline.split(), pass_fds=(fd,),
                       stdout=subprocess.DEVNULL)
time.sleep(1)
start, own, shell0, xw0 = time.monotonic(), cpu(gst.pid), cpu(shell), cpu(xwayland)
time.sleep(seconds)
print(time.monotonic() - start, cpu(gst.pid) - own, cpu(shell) - shell0, cpu(xwayland) - xw0)
gst.send_signal(signal.SIGINT)
gst.wait(30)
dbus.Interface(bus.get_object('org.freedesktop.portal.Desktop', session),
               'org.freedesktop.portal.Session').Close()
PYTHON

# The portal keeps a grant out of its store while a session uses it and
# puts it back when that session closes: waits until the token in the
# program's file is back.
wait_grant_back() {
  local token
  for _ in $(seq 100); do
    token=$(cat "$token_file")
    "${tlvr_as_session_user[@]}" gdbus call --session \
      --dest org.freedesktop.impl.portal.PermissionStore \
      --object-path /org/freedesktop/impl/portal/PermissionStore \
      --method org.freedesktop.impl.portal.PermissionStore.Lookup screencast "$token" \
      >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "gnome_portal.sh: the grant did not come back to the permission store" >&2
  exit 1
}

# Records area $1 x $2 for `seconds` with GStreamer; prints the row.
record_with_gstreamer() {
  local w=$1 h=$2 measured
  wait_grant_back
  if ! measured=$("${tlvr_as_session_user[@]}" /usr/bin/python3 "$work/portal_record.py" \
      "$token_file" "$ax" "$ay" "$w" "$h" "$work/gst-$w.avi" "$seconds" \
      "$tlvr_gnome_shell_pid" "$xwayland"); then
    echo "gnome_portal.sh: GStreamer's recording failed" >&2
    exit 1
  fi
  local s own shell xw frames run
  read -r s own shell xw <<<"$measured"
  # Its whole run, start and stop included, made the file.
  frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 \
    "$work/gst-$w.avi")
  run=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/gst-$w.avi")
  row "gst pipewiresrc" "${w}x$h" "$s" "$(echo "$frames * $s / $run" | bc -l)" "$own" "$shell" "$xw"
  rm -f "$work/gst-$w.avi"
}

# --- the run -----------------------------------------------------------------

# The grant a user would have given at the first "Iniciar".
"${tlvr_as_session_user[@]}" sh -c 'mkdir -p "${1%/*}" && umask 077 && echo "$2" >"$1"' \
  sh "$token_file" "$(tlvr_gnome_grant 0)"

echo "GNOME Shell $(gnome-shell --version | awk '{print $NF}'), headless, drawn in software;" \
  "$(nproc) cores; $seconds s a recording, uncompressed, over a moving picture (30 frames/s)"
printf "%-10s %-22s %8s %9s %11s %12s %12s %8s\n" area recorder seconds "saved/s" "own CPU/s" \
  "shell CPU/s" "Xwayland/s" "start s"
for size in 554x376 1280x800; do
  w=${size%x*} h=${size#*x}
  show_moving_picture "$w" "$h"
  shell0=$(cpu_of "$tlvr_gnome_shell_pid") xw0=$(cpu_of "$xwayland") t0=$(now)
  sleep "$seconds"
  row "nobody" "$size" "$(echo "$(now) - $t0" | bc)" - - \
    "$(echo "$(cpu_of "$tlvr_gnome_shell_pid") - $shell0" | bc)" \
    "$(echo "$(cpu_of "$xwayland") - $xw0" | bc)"
  record_with_telvrin "$w" "$h"
  record_with_gstreamer "$w" "$h"
  tlvr_end_process "$moving"
  # The next picture's window is found by the same name.
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name '^moving$' >/dev/null 2>&1 || break
    sleep 0.1
  done
done
