# Scenarios of the window on X11: above others, and refused on a 16-bit
# screen.
# Sourced by drive_telvrin.sh.

stays_on_top() {
  start_telvrin
  local panel_before hole_before
  panel_before=$(screen_hash 86 382 $((ox + 560)) "$oy")
  hole_before=$(screen_hash 500 300 $((ox + 20)) $((oy + 20)))

  # Another program's window over the frame: ImageMagick showing a plain
  # picture, given the focus and raised.
  ffmpeg -v error -f lavfi -i color=c=0x3060c0:s=1000x800 -frames:v 1 "$work/other.png"
  display -title other -geometry +0+0 "$work/other.png" &
  tlvr_end_at_exit $!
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
  expect_pointer_only_on_panel "$(xwininfo -tree -id "$window" | awk '/Parent window id/ {print $4}')"

  close_telvrin
  expect_exit
}

# A screen the program cannot copy: "Iniciar" says so at once, with the
# reason, and no recording starts.
refused_at_16_bits() {
  start_telvrin
  expect_start_refused '16-bit colour' "the screen's depth"
}
