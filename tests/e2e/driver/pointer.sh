# The compositor's own pointer, moved and clicked as a mouse is: GNOME
# Shell's virtual pointer, sway's virtual pointer device.
# Sourced by drive_telvrin.sh.

# Moves the shell's pointer to $1, $2 on the screen, as a mouse would
# (xdotool moves only Xwayland's), and waits until the shell has it there.
gnome_point_at() {
  tlvr_gnome_eval "const Clutter = imports.gi.Clutter;
    if (!global.tlvrPointer)
      global.tlvrPointer = Clutter.get_default_backend().get_default_seat()
        .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    global.tlvrPointer.notify_absolute_motion(GLib.get_monotonic_time(), $1, $2);" \
    >/dev/null || fail "GNOME Shell could not move its pointer to $1,$2"
  for _ in $(seq 50); do
    [[ $(tlvr_gnome_eval 'global.get_pointer().slice(0, 2).join(" ")') == "\"$1 $2\"" ]] &&
      return 0
    sleep 0.1
  done
  fail "GNOME Shell's pointer is at $(tlvr_gnome_eval 'global.get_pointer()'), not $1,$2"
}

# Fails unless the shell's pointer is at $1, $2, as it was put before what
# $3 names.
expect_shell_pointer_at() {
  local at
  at=$(tlvr_gnome_eval 'global.get_pointer().slice(0, 2).join(" ")')
  [[ $at == "\"$1 $2\"" ]] || fail "GNOME Shell's pointer moved during $3: it is at $at, not $1 $2"
}

# Moves the shell's pointer to $1, $2 and clicks there at once, as a hand
# that clicks as soon as it gets there (mouse_click waits in between).
gnome_click_now() {
  tlvr_gnome_eval "const Clutter = imports.gi.Clutter;
    const p = global.tlvrPointer, t = GLib.get_monotonic_time();
    p.notify_absolute_motion(t, $1, $2);
    p.notify_button(t, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
    p.notify_button(t, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);" >/dev/null ||
    fail "GNOME Shell's pointer could not click at $1,$2"
}

# Under sway: the compositor's own pointer, as a mouse plugged in and moved
# to $1, $2 (xdotool moves only XWayland's, which sway neither shows nor
# copies). It stays there until end_compositor_pointer.
compositor_pointer_at() {
  local tool=$build_folder/tests/e2e/tlvr_virtual_pointer
  [[ -x $tool ]] || fail "no $tool"
  mkfifo "$work/pointer-in"
  "$tool" "$1" "$2" "${screen_size%x*}" "${screen_size#*x}" <"$work/pointer-in" \
    >"$work/pointer-out" 2>&1 &
  pointer_pid=$!
  exec {pointer_fd}>"$work/pointer-in"
  tlvr_at_exit "kill $pointer_pid 2>/dev/null || true"
  for _ in $(seq 50); do
    grep -q ready "$work/pointer-out" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no virtual pointer: $(cat "$work/pointer-out")"
}

# Sends sway's virtual pointer (compositor_pointer_at) the command $1 and
# waits until it answers that the compositor took it in.
pointer_command() {
  local answered
  answered=$(grep -c '^ok$' "$work/pointer-out" || true)
  echo "$1" >&"$pointer_fd"
  for _ in $(seq 100); do
    (($(grep -c '^ok$' "$work/pointer-out" || true) > answered)) && return 0
    sleep 0.05
  done
  fail "the virtual pointer did not answer \"$1\": $(cat "$work/pointer-out")"
}

# The compositor's own pointer, moved and pressed as a mouse is: under sway
# a virtual pointer device, under GNOME Shell a virtual pointer of the
# shell's (Clutter). Clicks from xdotool never reach the compositor:
# XWayland hands them to its X clients itself.
mouse_to() {
  if [[ $session == gnome ]]; then
    gnome_point_at "$1" "$2"
  elif [[ -z ${pointer_pid:-} ]]; then
    compositor_pointer_at "$1" "$2"
  else
    pointer_command "move $1 $2"
  fi
}

# Presses (press) or lets go of (release) the left button where the pointer is.
mouse_button() {
  if [[ $session == gnome ]]; then
    local state=PRESSED
    [[ $1 == release ]] && state=RELEASED
    tlvr_gnome_eval "const Clutter = imports.gi.Clutter;
      global.tlvrPointer.notify_button(GLib.get_monotonic_time(), Clutter.BUTTON_PRIMARY,
                                       Clutter.ButtonState.$state);" >/dev/null ||
      fail "GNOME Shell's pointer could not $1 its button"
  else
    pointer_command "$1"
  fi
  sleep 0.1
}

mouse_click() {
  mouse_to "$1" "$2"
  mouse_button press
  mouse_button release
}

# Drags with the left button from $1, $2 to $3, $4, in steps as a hand does.
mouse_drag() {
  local step
  mouse_to "$1" "$2"
  mouse_button press
  for step in 1 2 3 4 5 6 7 8; do
    mouse_to $(($1 + ($3 - $1) * step / 8)) $(($2 + ($4 - $2) * step / 8))
    sleep 0.05
  done
  mouse_button release
}

# Takes the pointer device away: a headless output draws its pointer into
# every copy, the compositor's copies of the area too.
end_compositor_pointer() {
  exec {pointer_fd}>&-
  wait "$pointer_pid" || true
  pointer_pid=
  sleep 0.5
}
