# The X11 session: a private Xvfb with openbox, the picture as the root
# window's background.
# Sourced by drive_telvrin.sh.

start_x11_screen() {
  tlvr_start_xvfb "$screen_size" "$work/xvfb.log" "$screen_depth" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  tlvr_start_openbox "$work/openbox.log" ||
    fail "openbox did not start: $(cat "$work/openbox.log")"$'\n'"Xvfb: $(cat "$work/xvfb.log")"

  # A detailed, fixed picture over the whole screen, as the root window's
  # background: whatever lies under the frame is a known crop of it.
  make_picture "$screen_size" "$work/picture.png"
  display -window root "$work/picture.png" || true  # sets the background, then exits non-zero
}
