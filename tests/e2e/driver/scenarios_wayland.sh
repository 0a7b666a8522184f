# Scenarios of sway's session: see-through, no screen copy offered, no
# XWayland.
# Sourced by drive_telvrin.sh.

# The inside of the frame shows the picture beneath, exactly as the
# compositor shows the screen; the frame is black; the panel is the
# program's own: plain, nothing of the picture. Outside the panel and frame
# the X server sees no window of ours, so clicks go past it.
wayland_see_through() {
  start_telvrin
  expect_see_through
  expect_pointer_only_on_panel "$window"
  close_telvrin
  expect_exit
}

# The program asks a compositor that offers no screen copy (bare_compositor.py:
# only a compositor and shared memory) while its window lives on sway's
# XWayland, and finds no session bus, so no desktop portal either. "Iniciar"
# says at once that nothing can be recorded, and why.
wayland_no_source() {
  local bare=wayland-bare
  python3 "$e2e_folder/bare_compositor.py" "$XDG_RUNTIME_DIR/$bare" \
    2>"$work/bare.log" &
  tlvr_end_at_exit $!
  for _ in $(seq 50); do [[ -S "$XDG_RUNTIME_DIR/$bare" ]] && break; sleep 0.1; done
  [[ -S "$XDG_RUNTIME_DIR/$bare" ]] || fail "the bare compositor did not start: $(cat "$work/bare.log")"
  program_env=(WAYLAND_DISPLAY="$bare" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus")
  start_telvrin
  expect_start_refused 'Wayland' "that the Wayland session is why"
}

# The Wayland session without XWayland (DISPLAY empty): the program cannot
# learn where its window would be, so it says why and ends with status 1
# before showing anything.
wayland_without_xwayland() {
  cp "$telvrin" "$work/telvrin"
  local status=0
  (cd "$work" && exec "${tlvr_as_session_user[@]}" DISPLAY= timeout 30 "$work/telvrin") \
    >"$work/telvrin.log" 2>&1 || status=$?
  ((status == 1)) || fail "telvrin ended with status $status, not 1"
  grep -q 'XWayland' "$work/telvrin.log" || fail "telvrin did not say it needs XWayland"
  ! xdotool search --name '^TLVR$' >/dev/null 2>&1 || fail "a window was shown"
  echo "telvrin said: $(cat "$work/telvrin.log")"
}
