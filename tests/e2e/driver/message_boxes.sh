# The program's message boxes, read and answered: the summary, its offers
# and questions, a refused start.
# Sourced by drive_telvrin.sh.

# The summary's first line; each problem adds a line after it.
summary_line='^Frames: [0-9]+ Tempo gasto:[0-9]+$'

# The summary's text, read as read_box reads it ($1 says what the box
# should be, for a failure's message). It must not say that the recording
# started late, which would have lost its first seconds.
read_summary() {
  local text
  text=$(read_box "$summary_line" "${1:-the summary}") || exit 1
  [[ $text != *"The recording started "*" s after the save dialog closed"* ]] ||
    fail "the recording started late: $text"
  printf '%s\n' "$text"
}

# Reads the summary the recording ends with into $summary and prints it,
# then closes the program and waits for it to end.
summary_then_close() {
  summary=$(read_summary)
  echo "summary: $summary"
  close_telvrin
  expect_exit
}

# Waits up to $3 s (90) for a message box titled "telvrin", copies all its
# text, answers it with the keys $4 (Return: its default button), and
# prints the text. Fails unless its first line matches the extended regular
# expression $1. $2 says what the box should be, for the failure's message.
read_box() {
  local box text bx by
  box=$(wait_window '^telvrin$' "${3:-90}") || fail "no message box appeared: expected ${2:-one}"
  date +%s.%N >"$work/box_shown_at"
  xdotool windowactivate --sync "$box"
  if [[ $session == wine ]]; then
    text=$(windows_box_text)
  else
    read -r bx by < <(client_origin "$box")
    # A click on the text, right of the icon, gives it the keyboard; Ctrl+A
    # then selects all of it (a triple click selects one line only).
    xdotool mousemove --sync $((bx + $(scaled 100))) $((by + $(scaled 18))) click 1
    sleep 0.2
    xdotool key ctrl+a
    sleep 0.2
    xdotool key ctrl+c
    sleep 0.3
    # The program's clipboard is XWayland's in a Wayland session.
    text=$(QT_QPA_PLATFORM=xcb "$clipboard_text" 2>/dev/null) || true
  fi
  head -n 1 <<<"$text" | grep -Eq "$1" ||
    fail "message box's text not readable, or its first line unlike /$1/: $text"
  xdotool key "${4:-Return}"
  wait_box_gone "$box"
  printf '%s\n' "$text"
}

# Waits until the message box $1 is no longer shown. Another box may come
# right after it (a summary after a question), so the look is for this one.
wait_box_gone() {
  local out
  for _ in $(seq 300); do
    out=$(xdotool search --onlyvisible --name '^telvrin$' 2>&1) || true
    if ! grep -q "X Error" <<<"$out" && ! grep -qx "$1" <<<"$out"; then return 0; fi
    sleep 0.1
  done
  fail "the message box $1 did not go away"
}

# The text of the Windows message box shown now, read by a Windows program
# of this build's tests (CLIPBOARD_TEXT in the Windows build).
windows_box_text() {
  wine "$clipboard_text" 2>/dev/null | tr -d '\r'
}

# N of the summary's "Frames: N".
summary_frames() {
  head -n 1 <<<"$1" | awk '{print $2}'
}

# Presses "Iniciar" and expects it to refuse at once: a message box that
# gives the reason, which must contain $1 ($2 says what that shows), no save
# dialog and no movie. Then closes the program.
expect_start_refused() {
  press_iniciar
  expect_refusal "$@"
}

# The refusal after "Iniciar": a message box that gives the reason, which
# must contain $1 ($2 says what that shows), answered with the keys $3
# (Return), then no save dialog and no movie. Then closes the program.
expect_refusal() {
  local message
  message=$(read_box '^Cannot start recording: ' "the reason no recording can start" 90 \
    "${3:-Return}")
  echo "message: $message"
  grep -q "$1" <<<"$message" || fail "the message does not say $2"
  sleep 1
  ! xdotool search --onlyvisible --name '^Save As$' >/dev/null 2>&1 ||
    fail "the save dialog opened although nothing can be recorded"
  [[ ! -e "$work/movie.avi" ]] || fail "a movie was made"
  close_telvrin
  expect_exit
}
