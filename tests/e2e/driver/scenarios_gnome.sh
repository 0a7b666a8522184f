# Scenarios of GNOME Shell's session: see-through, the portal's grants and
# dialog, two monitors, the pointer.
# Sourced by drive_telvrin.sh.

# Under GNOME Shell the inside of the frame shows the window beneath,
# exactly (as expect_see_through checks). That window, given the focus,
# stays below ours. A click inside the frame, made as a mouse's through the
# compositor, is ours, not the window's beneath: mutter hands pointer events
# to an Xwayland window over its whole rectangle, the X input shape that
# lets them through on X11 notwithstanding.
gnome_see_through() {
  start_telvrin
  expect_see_through
  local panel
  compositor_copy "$px" "$py" 86 382 "$work/panel-before.png"
  panel=$(frame_md5s -i "$work/panel-before.png")

  xdotool windowactivate --sync "$picture_window"
  [[ $(gnome_focus) == picture ]] || fail "the picture's window did not get the focus"
  [[ $(tlvr_gnome_eval 'const titles = global.display.sort_windows_by_stacking(
         global.display.list_all_windows()).map(w => w.get_title());
       titles.indexOf("TLVR") > titles.indexOf("picture")') == true ]] ||
    fail "the focused window went above ours"
  compositor_copy "$px" "$py" 86 382 "$work/panel-after.png"
  [[ $(frame_md5s -i "$work/panel-after.png") == "$panel" ]] ||
    fail "the panel no longer shows as before ($work/panel-after.png)"
  expect_see_through

  # A click on the panel gives it the focus; one inside the frame then
  # reaches the window beneath, which takes it.
  mouse_click $((px + 43)) $((py + 200))
  wait_focus TLVR "a click on the panel"
  mouse_click $((ox + 200)) $((oy + 200))
  # ImageMagick's display, the picture's window, opens its menu of commands
  # on a click.
  wait_focus Commands "a click inside the frame"

  close_telvrin
  expect_exit
}

# A grant kept from before (as the portal keeps one) serves "Iniciar" at
# once, with no dialog; the program replaces its token file with the token
# the portal hands back. That grant serves a second "Iniciar" in the same
# run and the first after a restart.
gnome_kept_permission() {
  grant_monitors 0
  local seeded match
  seeded=$(stat -c %i "$token_file")
  match=$(tlvr_gnome_monitors | awk 'NR == 1 {print $2}')
  start_telvrin
  uncheck_compactado
  record_granted first
  [[ $(stat -c %i "$token_file") != "$seeded" ]] ||
    fail "the program did not keep the token the portal handed back"
  record_granted second
  close_telvrin
  expect_exit
  # The portal stores the grant again once the program's session is gone.
  wait_grant_kept "$match"
  start_telvrin
  uncheck_compactado
  record_granted third
  close_telvrin
  expect_exit
  [[ $(stat -c %a "$token_file") == 600 ]] ||
    fail "others may read $token_file: mode $(stat -c %a "$token_file")"
  wait_grant_kept "$match"
}

# Presses "Iniciar" where the monitor is granted: the save dialog comes, the
# portal's dialog does not. Records 2 s, uncompressed, into $1.avi and
# checks the movie.
record_granted() {
  press_iniciar
  wait_window '^Save As$' >/dev/null
  expect_no_portal_dialog
  save_as "$1"
  sleep 2
  press_parar
  local summary
  summary=$(read_summary)
  echo "$1: $summary"
  keep_compositor_copies
  check_recorded_movie "$work/$1.avi" uncompressed "$(summary_frames "$summary")"
  expect_no_frame_files "$work/temp"
}

# No grant: "Iniciar" brings the portal's dialog, which asks what to share.
# While it waits for an answer the program's window answers too: a click on
# "Compactado" shows. Closing the dialog cancels: the program says it cannot
# record, asks for no name, and keeps no token.
gnome_cancelled_permission() {
  start_telvrin
  press_iniciar
  local shown=no
  for _ in $(seq 300); do
    gnome_shows_window 'Screen Share' && { shown=yes; break; }
    sleep 0.1
  done
  [[ $shown == yes ]] || fail "the portal's dialog did not open"

  local box=($((compactado[0] - 10)) $((compactado[1] - 10)) 20 20) before answered=no
  compositor_copy "${box[@]}" "$work/checkbox-before.png"
  before=$(frame_md5s -i "$work/checkbox-before.png")
  uncheck_compactado
  for _ in $(seq 50); do
    compositor_copy "${box[@]}" "$work/checkbox-after.png"
    [[ $(frame_md5s -i "$work/checkbox-after.png") != "$before" ]] && { answered=yes; break; }
    sleep 0.1
  done
  [[ $answered == yes ]] ||
    fail "the window does not answer while the portal's dialog is open (\"Compactado\" unchanged)"

  gnome_close_window 'Screen Share'
  expect_refusal 'refused\|cancelled' "that the dialog was cancelled"
  [[ ! -e $token_file ]] || fail "a token was kept although nothing was granted"
}

# Two monitors, both granted: an area on the second monitor is recorded
# exactly; so is one across both, its left part on the first monitor.
gnome_two_monitors() {
  grant_monitors 0 1
  local second_x=${gnome_monitors[0]%x*}
  record --at $((second_x + 151)) 131 uncompressed
  local matches
  mapfile -t matches < <(tlvr_gnome_monitors | awk '{print $2}')
  wait_grant_kept "${matches[@]}"
  rm "$work/movie.avi"
  record --at $((second_x - 300)) 131 uncompressed
}

# Two monitors, only the first granted: "Iniciar" with the area on the
# second one refuses, naming that monitor as Wayland names its output, and
# offers to choose the monitors to share again. Declined, no dialog opens
# and nothing is recorded.
gnome_unshared_monitor() {
  grant_monitors 0
  local name message
  name=$(tlvr_gnome_monitors | awk 'NR == 2 {print $1}')
  start_telvrin
  place_window $((${gnome_monitors[0]%x*} + 151)) 131
  measure_window
  press_iniciar
  message=$(read_box '^Cannot start recording: ' "that the area is on a monitor not shared" 90 \
    alt+n)
  echo "message: $message"
  grep -q 'not shared' <<<"$message" || fail "the message does not say the monitor is not shared"
  grep -qF "$name" <<<"$message" || fail "the message does not name the monitor, $name"
  grep -qF 'Choose the monitors to share again?' <<<"$message" ||
    fail "the message does not offer to choose the monitors again"
  sleep 1
  ! xdotool search --onlyvisible --name '^Save As$' >/dev/null 2>&1 ||
    fail "the save dialog opened although nothing can be recorded"
  expect_no_portal_dialog
  [[ ! -e "$work/movie.avi" ]] || fail "a movie was made"
  close_telvrin
  expect_exit
}

# The mouse pointer in the movie. A grant kept from before serves a first
# "Iniciar" without the pointer (the save dialog is cancelled); then, with
# "Cursor" checked and the shell's pointer inside the area, the portal is
# asked again for the pointer, which the kept grant serves too, with no
# dialog. Every frame of the movie is the picture under the frame but near
# the pointer, where it differs: the pointer is drawn there.
#
# Every click here is the shell's pointer's, as a mouse's. xdotool puts
# Xwayland's pointer on a button by warping it, and Xwayland at times hands
# such a warp on to the shell (as a pointer lock with a position hint): the
# shell's pointer then jumps to the button, out of the area, and the movie
# rightly shows no pointer.
gnome_pointer() {
  grant_monitors 0
  start_telvrin
  mouse_click "${compactado[@]}"
  mouse_click "${iniciar[@]}"
  local dialog
  dialog=$(wait_window '^Save As$')
  expect_no_portal_dialog
  xdotool windowactivate --sync "$dialog" key Escape
  wait_window_gone '^Save As$'
  mouse_click "${cursor_box[@]}"
  mouse_click "${iniciar[@]}"
  dialog=$(wait_window '^Save As$')
  expect_no_portal_dialog
  # Inside the area, well away from its edges, before the dialog closes.
  local px=200 py=150
  mouse_to $((ox + inset + px)) $((oy + inset + py))
  save_as movie
  sleep 3
  expect_shell_pointer_at $((ox + inset + px)) $((oy + inset + py)) "the recording"
  gnome_click_now "${parar[@]}"
  stopped_at=$(date +%s.%N)
  local summary
  summary_then_close
  check_stream "$work/movie.avi" rawvideo "$(summary_frames "$summary")"
  picture_under $((ox + inset)) $((oy + inset)) "$area_width" "$area_height" "$work/under.png"
  check_pointer_frames "$work/movie.avi" "$work/under.png" "$px" "$py" until_parar
}
