# Scenarios: a recording and its movie (record, the step of most
# scenarios), one ended by closing the window, one after stale frames.
# Sourced by drive_telvrin.sh.

record() {
  local size="" seconds=3 full=no at=() cursor=no arrange="" on_line=no
  pointer_at=()
  while [[ $1 == --* ]]; do
    case $1 in
      --size) size=$2 ;;
      --seconds) seconds=$2 ;;
      --at) at=("$2" "$3") && shift ;;
      --cursor) cursor=yes && shift && continue ;;
      --pointer-at) pointer_at=("$2" "$3") && shift ;;
      --pointer-on-line) on_line=yes && shift && continue ;;
      --full-screen) full=yes && shift && continue ;;
      --arrange) arrange=$2 ;;
      --screen | --background) ;;  # the screen was started with them
    esac
    shift 2
  done
  local kind=$1
  shift
  start_telvrin
  if [[ -n $size ]]; then
    resize_window "${size%x*}" "${size#*x}"
  fi
  if ((${#at[@]})); then
    place_window "${at[@]}"
    measure_window
  fi
  if [[ -n $arrange ]]; then "$arrange"; fi
  if [[ $full == yes ]]; then
    # Just inside the screen, with room for openbox's title bar above.
    place_window 2 30
    resize_window $((${screen_size%x*} - 6)) $((${screen_size#*x} - 34))
  fi
  if [[ $kind == uncompressed ]]; then uncheck_compactado; fi
  if [[ $cursor == yes ]]; then check_cursor_box; fi
  expect_room "$seconds" "$kind"
  if [[ " $* " == *" folder_peak "* ]]; then watch_frame_folder "$work/temp"; fi
  if ((${#pointer_at[@]})) && [[ $session == wayland ]]; then
    compositor_pointer_at $((ox + inset + pointer_at[0])) $((oy + inset + pointer_at[1]))
  fi
  if [[ $on_line == yes ]]; then
    # The pointer comes to rest on the frame's left line while the dialog
    # is up, as a hand leaves it there; the recording starts as promptly.
    press_iniciar
    wait_window '^Save As$' >/dev/null
    if [[ $session == x11 ]]; then
      xdotool mousemove --sync $((ox + 1)) $((oy + height / 2))
    else
      mouse_to $((ox + 1)) $((oy + height / 2))
    fi
    save_as movie
    if [[ $session == gnome ]]; then
      expect_shell_pointer_at $((ox + 1)) $((oy + height / 2)) "the start"
    fi
  else
    start_recording
  fi
  if ((${#pointer_at[@]})) && [[ $session != wayland ]]; then
    # As a hand on the mouse: the pointer moves onto (or beside) the area
    # once the recording runs, and leaves it for "Parar".
    xdotool mousemove --sync $((ox + inset + pointer_at[0])) $((oy + inset + pointer_at[1]))
  fi
  sleep "$seconds"
  press_parar
  [[ -z ${pointer_pid:-} ]] || end_compositor_pointer
  local summary frames
  summary=$(read_summary)
  echo "summary: $summary"
  frames=$(summary_frames "$summary")
  keep_compositor_copies
  close_telvrin
  expect_exit
  if [[ " $* " == *" pointer "* || $on_line == yes ]]; then
    check_stream "$work/movie.avi" rawvideo "$frames"  # the pointer's check looks at each frame
  else
    check_recorded_movie "$work/movie.avi" "$kind" "$frames"
  fi
  if [[ $on_line == yes ]]; then
    # Most frames show the pointer where it rests, reaching into the area.
    crop_picture 0 0 "$work/under.png"
    check_pointer_frames "$work/movie.avi" "$work/under.png" $((1 - inset)) \
      $((height / 2 - inset)) most
  fi
  expect_no_frame_files "$work/temp"
  local check
  for check in "$@"; do "check_$check" "$work/movie.avi"; done
}

# Skips the test unless the test's disk has room for what a recording of
# $1 s, compressed or uncompressed ($2), writes at most: an uncompressed
# movie of 30 frames a second, and 2 s of frames waiting as files (a frame
# of a 4K screen is 33 MB).
expect_room() {
  local frame=$((area_width * area_height * 4)) frames=60 free
  [[ $2 == compressed ]] || frames=$((frames + 30 * $1))
  free=$(df --output=avail -B1 "$work" | tail -n 1)
  ((free >= frames * frame)) ||
    skip "$((frames * frame >> 20)) MiB are needed in $work, $((free >> 20)) MiB free"
}

close_while_recording() {
  start_telvrin
  start_recording
  sleep 2
  close_telvrin
  local summary
  summary=$(read_summary)
  echo "summary: $summary"
  expect_exit
  check_stream "$work/movie.avi" mpeg4 "$(summary_frames "$summary")"
  expect_no_frame_files "$work/temp"
}

# Frames an earlier run left in the frame folder (another size, too) are
# moved aside when "Iniciar" is pressed, so that none of them joins the new
# movie; a message names where they went.
stale_frame() {
  mkdir "$work/temp"
  ffmpeg -v error -f lavfi -i testsrc2=s=320x240 -frames:v 1 -pix_fmt bgra "$work/temp/1.bmp"
  ffmpeg -v error -f lavfi -i testsrc2=s=200x150 -frames:v 1 -pix_fmt bgra "$work/temp/5.bmp"
  local stale
  stale=$(cd "$work/temp" && md5sum 1.bmp 5.bmp)
  start_telvrin
  uncheck_compactado
  press_iniciar
  local notice kept
  notice=$(read_box . "a notice that stale frames were moved, before the save dialog" 30)
  echo "notice: $notice"
  grep -qi 'moved' <<<"$notice" || fail "the notice does not say the frames were moved"
  kept=$(grep -Eo 'temp-kept-[0-9]{8}-[0-9]{6}' <<<"$notice" | head -n 1) ||
    fail "the notice names no temp-kept-YYYYMMDD-HHMMSS folder"
  [[ -d "$work/$kept" ]] || fail "no folder $kept beside temp"
  (cd "$work/$kept" && md5sum --check --quiet <<<"$stale") || fail "the stale frames changed"
  save_as movie
  sleep 3
  press_parar
  local summary
  summary_then_close
  check_recorded_movie "$work/movie.avi" uncompressed "$(summary_frames "$summary")"
  expect_no_frame_files "$work/temp"
}
