# Scenarios of the Windows build under Wine.
# Sourced by drive_telvrin.sh.

# The Windows window over the picture: its client area is the designed
# 646x382, the inside of the frame is the picture beneath, pixel for pixel,
# the panel is not, and only the panel takes the pointer.
windows_see_through() {
  start_telvrin
  [[ "$width $height" == "646 382" ]] || fail "the window's client area is ${width}x$height, not 646x382"
  import -window root -crop "${area_width}x$area_height+$((ox + inset))+$((oy + inset))" \
    "$work/inside.png"
  crop_picture 0 0 "$work/under.png"
  [[ $(frame_md5s -i "$work/inside.png") == $(frame_md5s -i "$work/under.png") ]] ||
    fail "the inside of the frame does not show the picture beneath ($work/inside.png)"
  local panel_x=$((ox + width - 86))
  [[ $(screen_hash 86 "$height" "$panel_x" "$oy") != \
     $(ffmpeg -v error -i "$work/picture.png" -vf "crop=86:$height:$panel_x:$oy" -f rawvideo \
       -pix_fmt rgb24 - | md5sum | cut -d' ' -f1) ]] || fail "the panel shows the picture"
  # The pointer is reported on the window manager's frame around a window.
  expect_pointer_only_on_panel "$(xwininfo -tree -id "$window" | awk '/Parent window id/ {print $4}')"
  close_telvrin
  expect_exit
}

# "Compactado" without xvidcore.dll: the movie cannot be made, the summary
# says so and names the library, and every frame recorded is kept.
windows_without_xvid() {
  start_telvrin
  start_recording
  sleep 3
  press_parar
  local summary frames kept
  summary=$(read_summary)
  echo "summary: $summary"
  grep -q 'xvidcore.dll' <<<"$summary" || fail "the summary does not name xvidcore.dll"
  frames=$(summary_frames "$summary")
  ((frames > 0)) || fail "no frames recorded"
  kept=$(frame_files "$work/temp")
  ((kept == frames)) || fail "$kept frames kept in $work/temp, $frames recorded"
  close_telvrin
  expect_exit
}

# "Cursor" checked: a recording with the pointer held still over the
# capture area shows it there, and nothing else but the picture beneath.
windows_cursor() {
  start_telvrin
  uncheck_compactado
  check_cursor_box
  start_recording
  # Wine reports the cursor the foreground window last set: the program's
  # own, once the pointer moved over its panel. Over the see-through part
  # the pointer is over no window of Wine's, which keeps that cursor.
  xdotool mousemove --sync "${parar[0]}" $((oy + height - 60))
  sleep 0.5
  local at=(211 147)  # in the capture area
  xdotool mousemove --sync $((ox + inset + at[0])) $((oy + inset + at[1]))
  sleep 2
  press_parar
  local summary frames
  summary=$(read_summary)
  echo "summary: $summary"
  frames=$(summary_frames "$summary")
  close_telvrin
  expect_exit
  check_stream "$work/movie.avi" rawvideo "$frames"
  crop_picture 0 0 "$work/under.png"
  check_pointer_frames "$work/movie.avi" "$work/under.png" "${at[@]}" some
}
