#!/usr/bin/env bash
# Drives the built telvrin as a person would: a private Xvfb with openbox, a
# known picture on the screen (the root window's background), clicks and
# keys from xdotool; then checks the movie with ffprobe and ffmpeg.
#
#   drive_telvrin.sh TELVRIN CLIPBOARD_TEXT SCENARIO
#
# Scenarios:
#   compressed             record with "Compactado" checked: an mpeg4 movie
#                          close to the picture under the frame (PSNR floor)
#   uncompressed           record with it unchecked: a rawvideo movie whose
#                          every frame is exactly the picture under the frame
#   close_while_recording  close the window instead of pressing "Parar": the
#                          movie is built, then the program ends by itself
#   stays_on_top           another window raised over the frame leaves the
#                          frame on top, still see-through
#   uncompressed_at_scale_2, uncompressed_at_scale_1.5
#                          "uncompressed" with Qt scaling the window by 2 or
#                          1.5: the frame is 4 or 3 screen pixels wide, and
#                          the movie is the exact picture inside it
# Exits 77 (skipped) when a tool it needs is missing.
set -euo pipefail

telvrin=$1
clipboard_text=$2
scenario=$3

# Positions inside the window are in its own pixels; on the screen they are
# `scale` times that, rounded.
scale=1
[[ $scenario == *_at_scale_* ]] && scale=${scenario##*_at_scale_}
screen_size=1280x1024
[[ $scale == 1 ]] || screen_size=1600x1200

for tool in Xvfb openbox xdotool xprop xwininfo ffmpeg ffprobe display import; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d /tmp/tlvr-e2e.XXXXXX)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [[ -n "${KEEP_E2E:-}" ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL ($scenario): $*" >&2
  if [[ -n "${DISPLAY:-}" ]]; then
    echo "windows shown:" $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null) >&2
    import -window root "$work/failure.png" 2>/dev/null &&
      echo "screen at the failure: $work/failure.png (kept when KEEP_E2E=1)" >&2
  fi
  [[ -f "$work/telvrin.log" ]] && sed 's/^/telvrin: /' "$work/telvrin.log" >&2
  exit 1
}

# --- the screen --------------------------------------------------------------

start_screen() {
  Xvfb -displayfd 3 -screen 0 "${screen_size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 300); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  [[ -s "$work/display" ]] || fail "Xvfb did not start"
  export DISPLAY=":$(tr -d '\n' <"$work/display")"

  start_window_manager || start_window_manager || fail "openbox did not start: $(cat "$work/openbox.log")"

  # A detailed, fixed picture over the whole screen, as the root window's
  # background: whatever lies under the frame is a known crop of it.
  ffmpeg -v error -f lavfi -i "testsrc2=s=$screen_size" -frames:v 1 "$work/picture.png"
  display -window root "$work/picture.png" || true  # sets the background, then exits non-zero
}

# Starts openbox and waits until it manages the screen.
start_window_manager() {
  openbox --sm-disable >>"$work/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "openbox did not start; trying again" >&2
  kill "${pids[-1]}" 2>/dev/null || true
  return 1
}

# The first visible window whose name matches $1, waiting up to 30 s.
wait_window() {
  local id
  id=$(timeout 30 xdotool search --sync --onlyvisible --name "$1" | head -1) || true
  [[ -n "$id" ]] || fail "no window named $1 appeared"
  echo "$id"
}

wait_window_gone() {
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "window $1 did not go away"
}

# Absolute screen position of a window's client area: "X Y".
# $1 times the scale factor, rounded.
scaled() {
  awk -v v="$1" -v s="$scale" 'BEGIN {printf "%d\n", v * s + 0.5}'
}

client_origin() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                           END {print x, y}'
}

click() {
  xdotool mousemove --sync "$1" "$2" click 1
}

# --- the program -------------------------------------------------------------

start_telvrin() {
  # A copy of its own, so that the frame folder beside it is this test's.
  cp "$telvrin" "$work/telvrin"
  (cd "$work" && QT_SCALE_FACTOR=$scale exec ./telvrin >"$work/telvrin.log" 2>&1) &
  telvrin_pid=$!
  pids+=("$telvrin_pid")
  window=$(wait_window '^TLVR$')
  # An odd position: at scale 2 it lies between two logical pixels.
  xdotool windowmove --sync "$window" 151 131
  sleep 0.5
  read -r ox oy < <(client_origin "$window")
  local width height panel
  read -r width height < <(xwininfo -id "$window" | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2}
                                                          END {print w, h}')
  panel=$(scaled 86)
  # The capture area: the client area left of the panel, less the frame on
  # the left and top and the frame plus 2 pixels on the right and bottom
  # (554 x 376 at scale 1).
  inset=$(scaled 2)
  area_width=$((width - panel - 2 * inset - 2))
  area_height=$((height - 2 * inset - 2))
  # The panel's controls, in screen coordinates (centres).
  iniciar=($((ox + width - panel + $(scaled 42))) $((oy + $(scaled 20))))
  parar=($((ox + width - panel + $(scaled 42))) $((oy + $(scaled 51))))
  compactado=($((ox + width - panel + $(scaled 13))) $((oy + $(scaled 78))))
}

# Presses "Iniciar", types the movie's name (no suffix: the dialog adds it)
# and presses Enter.
start_recording() {
  click "${iniciar[@]}"
  local dialog
  dialog=$(wait_window '^Save As$')
  xdotool windowactivate --sync "$dialog"
  sleep 0.5
  xdotool type --delay 30 movie
  xdotool key Return
  wait_window_gone '^Save As$'
}

# Waits for the summary, selects its text with a triple click and copies it
# with Ctrl+C, then accepts it with Enter; prints the text.
accept_summary() {
  local box text bx by
  box=$(timeout 90 xdotool search --sync --onlyvisible --name '^telvrin$' | head -1) || true
  [[ -n "$box" ]] || fail "no summary message appeared"
  xdotool windowactivate --sync "$box"
  read -r bx by < <(client_origin "$box")
  # The text's first line, right of the icon.
  xdotool mousemove --sync $((bx + $(scaled 100))) $((by + $(scaled 18)))
  sleep 0.2
  xdotool click --repeat 3 --delay 80 1
  sleep 0.2
  xdotool key ctrl+c
  sleep 0.3
  text=$("$clipboard_text" 2>/dev/null | grep -o 'Frames: [0-9]* Tempo gasto:[0-9]*' || true)
  [[ -n "$text" ]] || fail "summary text not readable"
  xdotool key Return
  wait_window_gone '^telvrin$'
  echo "$text"
}

close_telvrin() {
  xdotool windowactivate --sync "$window" key alt+F4
}

# Waits for the program to end by itself; fails unless it ends cleanly.
expect_exit() {
  for _ in $(seq 300); do kill -0 "$telvrin_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$telvrin_pid" 2>/dev/null && fail "telvrin still runs after its window closed"
  local status=0
  wait "$telvrin_pid" || status=$?
  ((status == 0)) || fail "telvrin ended with status $status: $(cat "$work/telvrin.log")"
}

# --- the movie ---------------------------------------------------------------

probe() {  # field: value of that field of the movie's streams
  ffprobe -v error -count_frames -show_entries "stream=$1" -of csv=p=0 "$work/movie.avi"
}

# The picture under the capture area. $1, $2: an extra offset (0 0 for the
# real place); $3: the file to write.
crop_picture() {
  ffmpeg -v error -y -i "$work/picture.png" \
    -vf "crop=$area_width:$area_height:$((ox + inset + $1)):$((oy + inset + $2))" "$3"
}

check_movie() {  # codec, frames the summary reported
  local codec=$1 frames=$2
  [[ -f "$work/movie.avi" ]] || fail "no movie.avi (files: $(ls "$work"))"
  [[ $(probe index | wc -l) == 1 ]] || fail "expected one stream: $(probe index)"
  [[ $(probe codec_type) == video ]] || fail "not a video stream"
  [[ $(probe codec_name) == "$codec" ]] || fail "codec $(probe codec_name), expected $codec"
  [[ $(probe width) == "$area_width" && $(probe height) == "$area_height" ]] ||
    fail "size $(probe width)x$(probe height), expected ${area_width}x$area_height"
  [[ $(probe nb_read_frames) == "$frames" ]] ||
    fail "$(probe nb_read_frames) frames decoded, the summary said $frames"
  ((frames > 0)) || fail "no frames recorded"
  compgen -G "$work/temp/*.bmp" >/dev/null && fail "frame files left in temp/"
  true
}

# Every decoded frame is exactly the picture under the frame.
check_exact() {
  crop_picture 0 0 "$work/under.png"
  local want
  want=$(ffmpeg -v error -i "$work/under.png" -pix_fmt rgb24 -f framemd5 - | awk -F, '!/^#/ {gsub(/ /, "", $6); print $6}')
  local got
  got=$(ffmpeg -v error -i "$work/movie.avi" -pix_fmt rgb24 -f framemd5 - |
    awk -F, '!/^#/ {gsub(/ /, "", $6); print $6}' | sort | uniq -c)
  [[ $(wc -l <<<"$got") == 1 && $(awk '{print $2}' <<<"$got") == "$want" ]] ||
    fail "decoded frames differ from the picture under the frame: $got (want $want)"
}

# The lowest PSNR (dB, over Y, U and V) of the movie's frames against a
# picture.
lowest_psnr() {
  ffmpeg -v error -i "$work/movie.avi" -loop 1 -i "$1" -lavfi \
    "[0:v]format=yuv420p[m];[1:v]format=yuv420p[p];[m][p]psnr=stats_file=$work/psnr.log:shortest=1" \
    -f null - </dev/null
  awk '{for (i = 1; i <= NF; i++) if ($i ~ /^psnr_avg:/) {split($i, v, ":"); print v[2]}}' \
    "$work/psnr.log" | sort -g | head -1
}

# Every decoded frame is close to the picture under the frame, and closer to
# it than to the picture 3 pixels off (so the place is right too).
check_close() {
  local floor=40
  crop_picture 0 0 "$work/under.png"
  crop_picture 3 3 "$work/off.png"
  local right off
  right=$(lowest_psnr "$work/under.png")
  off=$(lowest_psnr "$work/off.png")
  echo "lowest PSNR: $right dB against the picture under the frame, $off dB 3 pixels off"
  awk -v r="$right" -v o="$off" -v f="$floor" \
    'BEGIN { if (r == "inf") exit 0; exit !(r + 0 >= f && (o == "inf" || r + 0 > o + 0)) }' ||
    fail "frames do not match the picture under the frame (PSNR $right dB, floor $floor, 3 px off $off)"
}

# --- scenarios ---------------------------------------------------------------

record_and_check() {  # compress: yes|no
  [[ $1 == no ]] && click "${compactado[@]}"
  start_recording
  sleep 3
  click "${parar[@]}"
  local summary frames
  summary=$(accept_summary)
  echo "summary: $summary"
  frames=$(awk '{print $2}' <<<"$summary")
  close_telvrin
  expect_exit
  if [[ $1 == yes ]]; then
    check_movie mpeg4 "$frames"
    check_close
  else
    check_movie rawvideo "$frames"
    check_exact
  fi
}

close_while_recording() {
  start_recording
  sleep 2
  close_telvrin
  local summary
  summary=$(accept_summary)
  echo "summary: $summary"
  expect_exit
  check_movie mpeg4 "$(awk '{print $2}' <<<"$summary")"
}

# Raw RGB bytes of a screen rectangle, hashed: "W H X Y".
screen_hash() {
  import -window root -crop "$1x$2+$3+$4" -depth 8 rgb:- | md5sum | cut -d' ' -f1
}

stays_on_top() {
  local panel_before hole_before
  panel_before=$(screen_hash 86 382 $((ox + 560)) "$oy")
  hole_before=$(screen_hash 500 300 $((ox + 20)) $((oy + 20)))

  # Another program's window over the frame: ImageMagick showing a plain
  # picture, given the focus and raised.
  ffmpeg -v error -f lavfi -i color=c=0x3060c0:s=1000x800 -frames:v 1 "$work/other.png"
  display -title other -geometry +0+0 "$work/other.png" &
  pids+=($!)
  local other
  other=$(wait_window '^other$')
  xdotool windowactivate --sync "$other"
  xdotool windowraise "$other"
  sleep 1

  local top
  top=$(xprop -root _NET_CLIENT_LIST_STACKING | awk '{print $NF}')
  ((top == window)) || fail "top of the stacking order is $top, not the frame ($window)"
  [[ $(screen_hash 86 382 $((ox + 560)) "$oy") == "$panel_before" ]] ||
    fail "the panel no longer shows on top"
  [[ $(screen_hash 500 300 $((ox + 20)) $((oy + 20))) != "$hole_before" ]] ||
    fail "the see-through part does not show the window below"

  # Clicks inside the frame reach the window below; over the panel, ours.
  # The pointer is reported on the window manager's frame around a window.
  local ours under
  ours=$(xwininfo -tree -id "$window" | awk '/Parent window id/ {print $4}')
  xdotool mousemove --sync $((ox + 200)) $((oy + 200))
  under=$(xdotool getmouselocation --shell | awk -F= '/^WINDOW=/ {print $2}')
  ((under != ours)) || fail "the see-through part takes the pointer"
  xdotool mousemove --sync $((ox + 600)) $((oy + 200))
  under=$(xdotool getmouselocation --shell | awk -F= '/^WINDOW=/ {print $2}')
  ((under == ours)) || fail "the panel does not take the pointer (window $under, ours $ours)"

  close_telvrin
  expect_exit
}

start_screen
start_telvrin
case $scenario in
  compressed) record_and_check yes ;;
  uncompressed | uncompressed_at_scale_*) record_and_check no ;;
  close_while_recording) close_while_recording ;;
  stays_on_top) stays_on_top ;;
  *) fail "unknown scenario" ;;
esac
echo "PASS ($scenario)"
