# The program's window and others, as the X server and the compositor show
# them: found, moved, resized and measured (the capture area, the panel's
# controls).
# Sourced by drive_telvrin.sh.

# Waits until the window titled $1 has the focus, after what $2 says.
wait_focus() {
  local focused
  for _ in $(seq 50); do
    if [[ $session == gnome ]]; then
      focused=$(gnome_focus)
    else
      focused=$(swaymsg -t get_tree | python3 -c 'import json, sys
def walk(n):
    if n.get("focused"): print(n.get("name") or "")
    for c in n.get("nodes", []) + n.get("floating_nodes", []): walk(c)
walk(json.load(sys.stdin))')
    fi
    [[ $focused == "$1" ]] && return 0
    sleep 0.1
  done
  fail "after $2 the focus is on ${focused:-nothing}, not $1"
}

# The first visible window whose name matches $1, waiting up to $2 s (30).
# One look for a shown window named like $1: its id, or nothing; fails
# (status 2) when the look itself failed. xdotool walks the window tree,
# and a window that goes away meanwhile ends it with an X error: that
# says nothing of the window looked for.
find_window() {
  local out status=0
  out=$(xdotool search --onlyvisible --name "$1" 2>&1) || status=$?
  if grep -q "X Error" <<<"$out"; then return 2; fi
  ((status == 0)) && grep -m1 -E '^[0-9]+$' <<<"$out"
  return 0
}

# Waits up to $2 s (30) for a shown window named like $1; prints its id.
wait_window() {
  local id="" end=$((SECONDS + ${2:-30}))
  while ((SECONDS < end)); do
    id=$(find_window "$1") && [[ -n "$id" ]] && break
    sleep 0.1
  done
  [[ -n "$id" ]] || fail "no window named $1 appeared"
  echo "$id"
}

wait_window_gone() {
  local id
  for _ in $(seq 300); do
    id=$(find_window "$1") && [[ -z "$id" ]] && return 0
    sleep 0.1
  done
  fail "window $1 did not go away"
}

# Positions inside the window are in its own pixels; on the screen they are
# `scale` times that, rounded.
scaled() {
  awk -v v="$1" -v s="$scale" 'BEGIN {printf "%d\n", v * s + 0.5}'
}

# Absolute screen position of a window's client area: "X Y".
client_origin() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                           END {print x, y}'
}

click() {
  xdotool mousemove --sync "$1" "$2" click 1
}

# Moves the window's client area to $1, $2. Sway moves its windows itself:
# it answers an X client's request to move by centring the window. Mutter
# follows such a request, but keeps the window on one monitor: there the
# window is moved as its user would move it.
place_window() {
  if [[ $session == gnome ]]; then
    gnome_move_window TLVR "$1" "$2"
    wait_client_origin "$window" "$1" "$2"
    return
  elif [[ $session != wayland ]]; then
    xdotool windowmove --sync "$window" "$1" "$2"
    return
  fi
  # The X11 window can be mapped before sway has it as a window with that
  # title ("No matching node"): ask again for a while.
  local said moved=no
  for _ in $(seq 50); do
    if said=$(swaymsg "[title=\"^TLVR\$\"] move position $1 $2" 2>&1); then
      moved=yes
      break
    fi
    sleep 0.1
  done
  [[ $moved == yes ]] || fail "sway could not move the window: $said"
  wait_client_origin "$window" "$1" "$2"
}

# Waits until window $1's client area is at $2, $3.
wait_client_origin() {
  for _ in $(seq 50); do
    [[ $(client_origin "$1") == "$2 $3" ]] && return 0
    sleep 0.1
  done
  fail "window $1 is at $(client_origin "$1"), not $2 $3"
}

# Reads where the window is and works out the capture area and where the
# panel's controls are.
measure_window() {
  local panel
  panel=$(scaled 86)
  if [[ $borders == yes ]]; then
    measure_border_frame
  else
    measure_single_window
  fi
  # The capture area: the client area left of the panel, less the frame on
  # the left and top and the frame plus 2 pixels on the right and bottom
  # (554 x 376 at scale 1).
  inset=$(scaled 2)
  area_width=$((width - panel - 2 * inset - 2))
  area_height=$((height - 2 * inset - 2))
  # The panel's controls, in screen coordinates (centres).
  iniciar=($((px + $(scaled 42))) $((py + $(scaled 20))))
  parar=($((px + $(scaled 42))) $((py + $(scaled 51))))
  compactado=($((px + $(scaled 13))) $((py + $(scaled 78))))
  cursor_box=($((px + $(scaled 13))) $((py + $(scaled 101))))
}

# The screen rectangle "X Y W H" of X window $1.
window_rect() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                          /^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print x, y, w, h}'
}

# The frame as border windows: "ox oy" is the frame line's outer corner,
# "width height" what a single window with the frame and the panel would
# measure, "px py" the panel's corner. The left border is the grip and
# the line, the right one the line alone.
measure_border_frame() {
  local line lx ly lw lh rx ry rw rh
  line=$(scaled 2)
  read -r px py < <(client_origin "$window")
  read -r lx ly lw lh < <(window_rect "$(wait_window '^TLVR frame left$')")
  read -r rx ry rw rh < <(window_rect "$(wait_window '^TLVR frame right$')")
  ox=$((lx + lw - line)) oy=$((ry - line))
  width=$((rx + line - ox + panel)) height=$((rh + 2 * line))
}

# The single window: "ox oy" its client area's corner, "width height" its
# size, "px py" the panel's corner.
measure_single_window() {
  read -r ox oy < <(client_origin "$window")
  read -r width height < <(xwininfo -id "$window" | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2}
                                                          END {print w, h}')
  if [[ $session == wine ]]; then
    # A window with a region gets no decorations from the window manager:
    # Wine draws its border and caption inside the X window itself, in the
    # metrics of its default theme.
    local border=4 caption=19
    ox=$((ox + border)) oy=$((oy + border + caption))
    width=$((width - 2 * border)) height=$((height - 2 * border - caption))
  fi
  px=$((ox + width - panel)) py=$oy
}

# Resizes the window's client area to $1 x $2 screen pixels.
resize_window() {
  xdotool windowsize --sync "$window" "$1" "$2"
  sleep 0.5
  measure_window
  [[ "$width $height" == "$1 $2" ]] || fail "the window is ${width}x$height after resizing it to $1x$2"
}
