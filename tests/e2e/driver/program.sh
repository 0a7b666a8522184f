# The program driven as a person would: started, its controls pressed, the
# save dialog answered, closed.
# Sourced by drive_telvrin.sh.

# Copies the program into folder $1 (default: the test's folder), so that its
# frame folder, "temp" beside it, is this test's, and starts it in folder $2
# (default: the test's folder), where the save dialog opens.
start_telvrin() {
  local folder=${1:-$work}
  if [[ $session == wine ]]; then
    cp "$telvrin" "$folder/telvrin.exe"
    launch "$folder/telvrin.exe" "${2:-$work}" wine
    return
  fi
  cp "$telvrin" "$folder/telvrin"
  if [[ $session == wayland || $session == gnome ]]; then
    launch "$folder/telvrin" "${2:-$work}" "${tlvr_as_session_user[@]}" "${program_env[@]}"
  else
    launch "$folder/telvrin" "${2:-$work}"
  fi
}

# Variables set for the program only, as NAME=VALUE, in a Wayland session
# (sway's or GNOME's).
program_env=()

# Starts program $1 in folder $2, through the command given after them if
# any, and finds its window.
launch() {
  local program=$1 folder=$2
  shift 2
  (cd "$folder" && QT_SCALE_FACTOR=$scale exec "$@" "$program" >"$work/telvrin.log" 2>&1) &
  telvrin_pid=$!
  tlvr_end_at_exit "$telvrin_pid"
  window=$(wait_window '^TLVR$')
  # An odd position: at scale 2 it lies between two logical pixels. With
  # border windows the panel goes right of where the frame starts, so that
  # the frame is where the single window's would be.
  if [[ $borders == yes ]]; then
    wait_window '^TLVR frame left$' >/dev/null
    place_window $((151 + $(scaled 560))) 131
  else
    place_window 151 131
  fi
  sleep 0.5
  measure_window
}

uncheck_compactado() {
  click "${compactado[@]}"
}

check_cursor_box() {
  click "${cursor_box[@]}"
}

# Presses "Iniciar".
press_iniciar() {
  click "${iniciar[@]}"
}

# Types the movie's name $1 (no suffix: the dialog adds it) into the save
# dialog and presses Enter: the recording starts. Notes the time then.
save_as() {
  local dialog
  dialog=$(wait_window '^Save As$')
  xdotool windowactivate --sync "$dialog"
  sleep 0.5
  xdotool type --delay 30 "$1"
  xdotool key Return
  started_at=$(date +%s.%N)
  wait_window_gone '^Save As$'
}

start_recording() {
  press_iniciar
  if [[ $session == wine ]]; then
    # Wine's dialog opens where the last one was left: the whole path, in
    # the form Windows programs see it.
    save_as "Z:${work//\//\\}\\movie"
  else
    save_as movie
  fi
}

# Presses "Parar" and notes the time.
press_parar() {
  click "${parar[@]}"
  stopped_at=$(date +%s.%N)
}

close_telvrin() {
  if [[ $session == wayland ]]; then
    # Alt+F4 is the window manager's; sway asks the window to close.
    swaymsg "[title=\"^TLVR\$\"] kill" >/dev/null || fail "sway could not close the window"
  elif [[ $session == gnome ]]; then
    # Keys from xdotool reach the X client only, never mutter's Alt+F4.
    gnome_close_window TLVR
  else
    xdotool windowactivate --sync "$window" key alt+F4
  fi
}

# Waits for the program to end by itself; fails unless it ends cleanly.
expect_exit() {
  for _ in $(seq 300); do kill -0 "$telvrin_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$telvrin_pid" 2>/dev/null && fail "telvrin still runs after its window closed"
  local status=0
  wait "$telvrin_pid" || status=$?
  ((status == 0)) || fail "telvrin ended with status $status: $(cat "$work/telvrin.log")"
}
