# Scenarios: the program killed while recording, then while repairing, and
# the repair that completes the movie.
# Sourced by drive_telvrin.sh.

# Killed in the middle of a recording: the movie reads up to its last
# flush, its header counting those frames, and the frames after it are
# still files, from the number after the movie's last frame or before (a
# file whose frame is in the movie may be left too, never a gap), with the
# note naming their movie.
kill_while_recording() {
  start_telvrin
  uncheck_compactado
  start_recording
  sleep 4.3
  kill -KILL "$telvrin_pid"
  wait "$telvrin_pid" 2>/dev/null || true
  local movie="$work/movie.avi" in_movie counted kept first
  in_movie=$(probe "$movie" nb_read_frames) || fail "the killed recording's movie does not read"
  counted=$(ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 "$movie")
  kept=$(frame_files "$work/temp")
  echo "movie: $in_movie frames, $counted counted by its header; $kept frame files kept"
  ((counted > 0 && counted <= in_movie)) || fail "the header counts $counted of $in_movie frames"
  check_stream "$movie" rawvideo "$in_movie"
  check_exact "$movie"
  [[ -f "$work/temp/movie.note" ]] || fail "no note names the movie being written"
  if ((kept == 0)); then return; fi  # killed right after a flush
  first=$(cd "$work/temp" && ls | grep -E '^[0-9]+\.bmp$' | sort -n | head -n 1)
  ((${first%.bmp} <= counted + 1)) || fail "frames $((counted + 1)) to $((${first%.bmp} - 1)) are lost"
}

# Starts the program; with `large_area=yes` its window then covers the
# screen, as in every start of the scenario, so that the area under the
# frame stays the one recorded.
start_over_area() {
  start_telvrin
  if [[ ${large_area:-no} == yes ]]; then
    place_window 2 30
    resize_window $((${screen_size%x*} - 6)) $((${screen_size#*x} - 34))
  fi
}

# Starts the program, records for 4.3 s, compressed or uncompressed as $1
# says, and kills it. Sets `recorded`: the frames the recording saved, those
# its movie's note counts as durable and every frame file kept after the
# last of them (a number without a file is a capture still saving when the
# kill came, or one that failed).
killed_recording() {
  start_over_area
  if [[ $1 == uncompressed ]]; then uncheck_compactado; fi
  start_recording
  sleep 4.3
  kill -KILL "$telvrin_pid"
  wait "$telvrin_pid" 2>/dev/null || true
  [[ -f "$work/temp/movie.note" ]] || fail "no note names the movie being written"
  local counted flushed durable after
  counted=$(ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 "$work/movie.avi")
  read -r flushed durable < <(awk '$1 == "flushed" {n = $2; f = $3} END {print n + 0, f + 0}' \
    "$work/temp/movie.note")
  ((durable <= counted)) || fail "the note counts $durable durable frames, the header $counted"
  after=$(cd "$work/temp" && ls | grep -E '^[0-9]+\.bmp$' | awk -v n="$flushed" '$0 + 0 > n' | wc -l)
  recorded=$((durable + after))
  echo "killed: the header counts $counted frames, the note $durable up to frame $flushed;" \
    "$after frame files after it, and these: $(ls "$work/temp" | sort -n | tr '\n' ' ')"
}

# Answers the offer at "Iniciar" to complete a movie with yes.
accept_repair() {
  read_box "$1" "an offer to complete the movie" 60 alt+y >/dev/null
}

# The repaired movie holds every one of the $2 frames recorded once, and
# its header counts them; $1: compressed or uncompressed.
check_repaired() {
  local movie="$work/movie.avi" counted
  check_recorded_movie "$movie" "$1" "$2"
  counted=$(ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 "$movie")
  ((counted == $2)) || fail "the header counts $counted frames, the movie holds $2"
  check_to_mp4 "$movie"
  expect_no_frame_files "$work/temp"
  # Only saves a kill cut short (".N.bmp.<process>.<n>", never a frame) may
  # be left in the kept folder.
  local left
  left=$(find "$work" -mindepth 2 -path "$work/temp-kept-*/*" ! -name '.*.bmp.*' | wc -l)
  ((left == 0)) || fail "kept files are left: $(find "$work" -path "$work/temp-kept-*")"
}

# Killed mid-recording, then completed by the next start.
kill_then_repair() {
  killed_recording "$1"
  start_over_area
  press_iniciar
  accept_repair '^Frames left by an earlier recording were moved to '
  local summary
  summary=$(read_box '^The movie .* was completed: ' 'the repair summary')
  echo "summary: $summary"
  check_repaired "$1" "$recorded"
  close_telvrin
  expect_exit
}

# Killed mid-recording, killed again in the middle of the repair, and the
# repair finished by the start after.
kill_during_repair() {
  large_area=yes
  killed_recording uncompressed
  start_over_area
  press_iniciar
  accept_repair '^Frames left by an earlier recording were moved to '
  local repairing="$work/movie.avi.repairing"
  # Well into the copy: a frame is over 4 MB here, and there are dozens.
  for _ in $(seq 600); do
    (($(stat -c %s "$repairing" 2>/dev/null || echo 0) > 40000000)) && break
    sleep 0.05
  done
  kill -KILL "$telvrin_pid"
  wait "$telvrin_pid" 2>/dev/null || true
  [[ -f "$repairing" ]] || fail "the repair was not caught while it wrote"
  echo "killed while repairing, at $(stat -c %s "$repairing") bytes"
  start_over_area
  press_iniciar
  accept_repair '^Completing the movie .* was interrupted'
  read_box '^The movie .* was completed: ' 'the repair summary' >/dev/null
  check_repaired uncompressed "$recorded"
  [[ ! -e "$repairing" ]] || fail "$repairing was left behind"
  close_telvrin
  expect_exit
}
