# The sway session: a headless sway run by an ordinary user, the picture as
# its background.
# Sourced by drive_telvrin.sh.

# A headless sway run by an ordinary user, the same detailed picture as its
# background.
start_wayland_screen() {
  ((EUID == 0)) || skip "sway refuses to run as root, and becoming another user needs root"
  hand_work_to_session_user
  make_picture "$screen_size" "$work/picture.png"
  chmod 644 "$work/picture.png"
  tlvr_start_sway "$session_user" "$work/sway" "$screen_size" "$work/picture.png" ||
    fail "sway did not start"
  # The background is drawn once swaybg is up: wait until the compositor's
  # own copy of the screen is the picture, pixel for pixel.
  local want
  want=$(frame_md5s -i "$work/picture.png")
  for _ in $(seq 100); do
    grim "$work/screen.png" 2>/dev/null && [[ $(frame_md5s -i "$work/screen.png") == "$want" ]] &&
      return 0
    sleep 0.2
  done
  fail "the screen does not show the picture (as copied by grim: $work/screen.png)"
}
