# The frame folder: its frame files counted and watched while recording.
# Sourced by drive_telvrin.sh.

# How many frame files (1.bmp, 2.bmp, ...) folder $1 holds.
frame_files() {
  { find "$1" -maxdepth 1 -regextype egrep -regex '.*/[0-9]+\.bmp' 2>/dev/null || true; } | wc -l
}

# Keeps the most frames folder $1 holds at once until the next message box
# shows, looking every 50 ms: frame files and saves still in progress
# (".N.bmp.<process>.<n>"); the movie's note and anything else there are no
# frames. The most files and the most bytes seen, "FILES BYTES", are in
# $work/folder-peak all along; the watch is process $folder_watch.
watch_frame_folder() {
  rm -f "$work/box_shown_at"
  echo "0 0" >"$work/folder-peak"
  (
    shopt -s nullglob
    local name files sizes size bytes most=0 most_bytes=0
    until [[ -e $work/box_shown_at ]]; do
      files=()
      for name in "$1"/*.bmp "$1"/.*.bmp.*; do
        [[ ${name##*/} =~ ^([0-9]+\.bmp|\.[0-9]+\.bmp\.[0-9]+\.[0-9]+)$ ]] && files+=("$name")
      done
      sizes=() bytes=0
      # A file may go into the movie between the look and its size.
      ((${#files[@]} == 0)) || mapfile -t sizes < <(stat -c %s "${files[@]}" 2>/dev/null)
      for size in "${sizes[@]}"; do bytes=$((bytes + size)); done
      if ((${#files[@]} > most || bytes > most_bytes)); then
        most=$((${#files[@]} > most ? ${#files[@]} : most))
        most_bytes=$((bytes > most_bytes ? bytes : most_bytes))
        echo "$most $most_bytes" >"$work/folder-peak"
      fi
      sleep 0.05
    done
  ) &
  folder_watch=$!
  tlvr_end_at_exit "$folder_watch"
}

# Fails unless frames wait as files in folder $1 while recording. Each
# waits until a flush of the movie (about once a second) holds it, and
# right after a flush none may wait for a moment: the folder is looked at
# for up to 2 s.
expect_frames_waiting() {
  for _ in $(seq 40); do
    (($(frame_files "$1") > 0)) && return 0
    sleep 0.05
  done
  fail "no frames wait in $1 while recording"
}

expect_no_frame_files() {
  local left
  left=$(frame_files "$1")
  ((left == 0)) || fail "$left frame files left in $1"
}
