# Scenarios of a disk that fills while recording: the movie's, the frame
# folder's.
# Sourced by drive_telvrin.sh.

# Mounts a tmpfs of size $2 on folder $1 (made if missing), unmounted at
# exit; skips the test when mounting is not allowed.
small_tmpfs() {
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2" tmpfs "$1" 2>/dev/null || skip "cannot mount a tmpfs here"
  tlvr_at_exit "umount '$1'"
}

# Fills the file system of file $1 up to $2 bytes before full.
fill_disk() {
  { cat /dev/zero >"$1"; } 2>/dev/null || true
  truncate -s "-$2" "$1"
}

# The disk the movie goes to fills during the build. The frames the movie
# could not take are kept; once there is room again, "Parar" writes them to
# a new file beside the first, which stays as it was.
second_stop_after_failed_build() {
  local movies="$work/movies"
  small_tmpfs "$movies" 128m
  start_telvrin "$work" "$movies"
  uncheck_compactado
  start_recording
  sleep 3
  # Room for a few frames only (each takes width x height x 4 bytes): the
  # movie, written while recording, fills it within a few frames, and the
  # recording stops by itself.
  fill_disk "$movies/filler" $((6 * area_width * area_height * 4))
  local first frames
  first=$(read_summary "the summary, once the recording stopped by itself")
  echo "first summary: $first"
  frames=$(summary_frames "$first")
  tail -n +2 <<<"$first" | grep -q ': No space left on device' ||
    fail "the summary does not say the disk is full"
  local taken kept
  taken=$(probe "$movies/movie.avi" nb_read_frames) || fail "movie.avi does not decode"
  kept=$(frame_files "$work/temp")
  ((taken > 0 && taken < frames)) || fail "expected part of the $frames frames in movie.avi: $taken"
  # Every frame is in the movie or kept; a few numbers launched as the
  # recording stopped itself copied nothing. When the full disk could not
  # take the movie's index either, the frames since its last flush (about a
  # second's) are not known to be safe in it, and are kept as well.
  local both=0
  grep -q 'Unable to Complete the Movie File' <<<"$first" && both=45
  ((taken + kept >= frames - 4 && taken + kept <= frames + both)) ||
    fail "$taken frames in movie.avi and $kept frame files kept; the summary said $frames"
  check_stream "$movies/movie.avi" rawvideo "$taken"
  check_exact "$movies/movie.avi"
  local first_movie
  first_movie=$(md5sum <"$movies/movie.avi")

  rm "$movies/filler"
  press_parar
  local second
  second=$(read_summary)
  echo "second summary: $second"
  grep -q 'movie-2\.avi' <<<"$second" || fail "the second summary does not name movie-2.avi"
  check_stream "$movies/movie-2.avi" rawvideo "$kept"
  check_exact "$movies/movie-2.avi"
  [[ $(md5sum <"$movies/movie.avi") == "$first_movie" ]] || fail "movie.avi changed"
  expect_no_frame_files "$work/temp"
  close_telvrin
  expect_exit
}

# The frame folder's disk fills a few frames into the recording. Without
# "Parar", the recording stops by itself and the movie is built from the
# frames saved; the summary says how many could not be saved, and why.
filling_frame_folder() {
  local program="$work/program" program_kib
  program_kib=$((($(stat -c %s "$telvrin") + 4095) / 4096 * 4))
  small_tmpfs "$program" "$((program_kib + 12 * 1024))k"
  start_telvrin "$program" "$work"
  uncheck_compactado
  start_recording
  local summary frames unsaved uncopied
  summary=$(read_summary "the summary, once the recording stopped by itself")
  echo "summary: $summary"
  frames=$(summary_frames "$summary")
  unsaved=$(grep -E '^[0-9]+ frames? could not be saved: (.*: )?No space left on device$' <<<"$summary" |
    awk '{print $1}') || fail "the summary does not say frames could not be saved"
  uncopied=$(grep -E '^[0-9]+ frames? could not be copied' <<<"$summary" | awk '{print $1}') || true
  local saved=$((frames - unsaved - ${uncopied:-0})) taken kept
  taken=$(probe "$work/movie.avi" nb_read_frames)
  kept=$(frame_files "$program/temp")
  ((taken > 0)) || fail "no frame in the movie"
  ((taken + kept == saved)) ||
    fail "$taken frames in the movie and $kept kept, but $saved were saved"
  check_stream "$work/movie.avi" rawvideo "$taken"
  check_exact "$work/movie.avi"
  close_telvrin
  expect_exit
}
