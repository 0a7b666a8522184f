# Scenarios under sway and GNOME Shell with the compositor's pointer: clicks
# through the frame to a native Wayland window, the panel and the grips
# dragged (the steps record --arrange names).
# Sourced by drive_telvrin.sh.

# A native Wayland window that logs each click it gets (tlvr_clicks_window),
# beneath where the frame goes: under sway tiled over the whole screen,
# under GNOME Shell at 100, 100. Sets clicks_x, clicks_y to its corner.
start_clicks_window() {
  local tool=$build_folder/tests/e2e/tlvr_clicks_window
  [[ -x $tool ]] || fail "no $tool"
  mkfifo "$work/clicks-in"
  "$tool" beneath 900 600 <"$work/clicks-in" >"$work/clicks-out" 2>"$work/clicks-err" &
  clicks_pid=$!
  exec {clicks_fd}>"$work/clicks-in"
  tlvr_at_exit "kill $clicks_pid 2>/dev/null || true"
  for _ in $(seq 100); do
    grep -q '^ready$' "$work/clicks-out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^ready$' "$work/clicks-out" || fail "no Wayland window: $(cat "$work/clicks-err")"
  if [[ $session == gnome ]]; then
    clicks_x=100 clicks_y=100
    gnome_move_window beneath "$clicks_x" "$clicks_y"
    for _ in $(seq 50); do
      [[ $(tlvr_gnome_eval 'const r = global.get_window_actors().map(a => a.meta_window)
             .find(w => w.get_title() === "beneath").get_frame_rect(); r.x + " " + r.y') == \
         "\"$clicks_x $clicks_y\"" ]] && return 0
      sleep 0.1
    done
    fail "GNOME Shell did not move the Wayland window to $clicks_x,$clicks_y"
  fi
  # Tiled, as sway shows a window by default: the floating windows (ours)
  # stay above it.
  clicks_x=0 clicks_y=0
  swaymsg '[app_id="tlvr-clicks"] floating disable' >/dev/null ||
    fail "sway could not tile the Wayland window"
  for _ in $(seq 50); do
    grep -q "drawn at ${screen_size/x/ x }" "$work/clicks-err" && return 0
    sleep 0.1
  done
  fail "the Wayland window was not drawn over the screen: $(cat "$work/clicks-err")"
}

# Clicks at $1, $2 with the compositor's pointer and expects the Wayland
# window beneath to get the click there.
expect_click_beneath() {
  local before want="press $(($1 - clicks_x)) $(($2 - clicks_y))"
  before=$(grep -c '^press' "$work/clicks-out" || true)
  mouse_click "$1" "$2"
  for _ in $(seq 50); do
    (($(grep -c '^press' "$work/clicks-out" || true) > before)) && break
    sleep 0.1
  done
  local got
  got=$(grep '^press' "$work/clicks-out" | tail -n +$((before + 1)) | head -1) || true
  [[ $got == "$want" ]] ||
    fail "a click inside the frame at $1,$2 did not reach the window beneath (it logged: ${got:-nothing})"
}

# A click inside the frame reaches the native Wayland window beneath, as a
# mouse's click; the frame and the panel stay on top of that window once it
# has the focus; a click on the panel is ours and not the window's.
click_through() {
  start_clicks_window
  start_telvrin
  expect_click_beneath $((ox + 200)) $((oy + 150))
  expect_click_beneath $((ox + inset + 3)) $((oy + height - inset - 4))
  sleep 0.5
  [[ $(plain_colour $((ox + 20)) $((oy + 20)) 100 100 inside) == '#3060A0' ]] ||
    fail "the inside of the frame does not show the window beneath ($work/inside.png)"
  [[ $(plain_colour "$ox" "$oy" "$inset" "$height" left-line) == '#000000' ]] ||
    fail "the frame's left line is not on top ($work/left-line.png)"
  [[ $(plain_colour "$ox" "$oy" $((width - 86)) "$inset" top-line) == '#000000' ]] ||
    fail "the frame's top line is not on top ($work/top-line.png)"
  [[ $(plain_colour $((px + 4)) $((py + 120)) 78 200 panel) != '#3060A0' ]] ||
    fail "the panel is not on top ($work/panel.png)"

  local presses dialog
  presses=$(grep -c '^press' "$work/clicks-out" || true)
  mouse_click "${iniciar[@]}"
  dialog=$(wait_window '^Save As$' 20)
  (($(grep -c '^press' "$work/clicks-out" || true) == presses)) ||
    fail "a click on the panel reached the window beneath"
  xdotool windowactivate --sync "$dialog" key Escape
  wait_window_gone '^Save As$'
  if [[ $session == gnome ]]; then
    # A grip takes a drag after the panel was clicked (under sway it does
    # not: see the README).
    drag_left_grip
  fi
  [[ -z ${pointer_pid:-} ]] || end_compositor_pointer
  close_telvrin
  expect_exit
}

# Waits until the frame, as measure_window reads it, is "ox oy width height"
# $1, after what $2 says.
wait_frame() {
  for _ in $(seq 50); do
    measure_window
    [[ "$ox $oy $width $height" == "$1" ]] && return 0
    sleep 0.1
  done
  fail "after $2 the frame is at $ox $oy, ${width}x$height, not $1"
}

# Drags the panel by its background, then the frame's left grip outwards
# and its bottom grip down, with the compositor's pointer as a mouse's; the
# frame follows each drag exactly.
drag_and_resize_frame() {
  drag_panel
  drag_left_grip
  drag_bottom_grip
  mouse_to $((px + 43)) $((py + 300))
}

# Drags the panel by its background by 120, 70; the frame follows.
drag_panel() {
  local px0=$px py0=$py ox0=$ox oy0=$oy w0=$width h0=$height
  local gx=$((px + 43)) gy=$((py + 200))
  mouse_drag "$gx" "$gy" $((gx + 120)) $((gy + 70))
  wait_client_origin "$window" $((px0 + 120)) $((py0 + 70))
  wait_frame "$((ox0 + 120)) $((oy0 + 70)) $w0 $h0" "a drag of the panel"
}

# Drags the left grip 50 pixels out.
drag_left_grip() {
  local ox0=$ox oy0=$oy w0=$width h0=$height
  mouse_drag $((ox - 4)) $((oy + 100)) $((ox - 54)) $((oy + 100))
  wait_frame "$((ox0 - 50)) $oy0 $((w0 + 50)) $h0" "a drag of the left grip"
  # Off the frame line, as a hand leaves the mouse: a headless sway draws
  # its pointer into the copies that look for the start mark there.
  mouse_to $((px + 43)) $((py + 300))
}

# Drags the bottom grip 40 pixels down.
drag_bottom_grip() {
  local ox0=$ox oy0=$oy w0=$width h0=$height
  mouse_drag $((ox + 200)) $((oy + height + 4)) $((ox + 200)) $((oy + height + 44))
  wait_frame "$ox0 $oy0 $w0 $((h0 + 40))" "a drag of the bottom grip"
}
