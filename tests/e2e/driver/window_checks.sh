# The checks of the window on the screen: what shows through the frame, the
# frame's and the panel's colours, which window takes the pointer.
# Sourced by drive_telvrin.sh.

# Raw RGB bytes of a screen rectangle, hashed: "W H X Y".
screen_hash() {
  import -window root -crop "$1x$2+$3+$4" -depth 8 rgb:- | md5sum | cut -d' ' -f1
}

# The only colour of the compositor's copy of "X Y W H" ($5 names the copy).
plain_colour() {
  compositor_copy "$1" "$2" "$3" "$4" "$work/$5.png"
  local colours
  colours=$(convert "$work/$5.png" -alpha off -unique-colors txt:- | tail -n +2 | awk '{print $3}')
  (($(wc -l <<<"$colours") == 1)) || fail "$5 is not plain ($work/$5.png)"
  echo "$colours"
}

# The X server reports the pointer on window $1 (ours, or the window
# manager's frame around it) over the panel, and on another window inside
# the see-through part.
expect_pointer_only_on_panel() {
  local ours=$1 under
  xdotool mousemove --sync $((ox + 200)) $((oy + 200))
  under=$(xdotool getmouselocation --shell | awk -F= '/^WINDOW=/ {print $2}')
  ! window_is_within "$under" "$ours" || fail "the see-through part takes the pointer"
  xdotool mousemove --sync $((ox + 600)) $((oy + 200))
  under=$(xdotool getmouselocation --shell | awk -F= '/^WINDOW=/ {print $2}')
  window_is_within "$under" "$ours" ||
    fail "the panel does not take the pointer (window $under, ours $ours)"
}

# True when X window $1 is window $2 or one of its children (Wine keeps the
# client area in a child window of its own).
window_is_within() {
  ((${1:-0} == $2)) && return 0
  xwininfo -tree -id "$2" 2>/dev/null | awk '/children:$/ {below = 1; next} below {print $1}' |
    grep -qix "$(printf '0x%x' "${1:-0}")"
}

# The inside of the frame shows the picture beneath, exactly as the
# compositor shows the screen; the frame is black; the panel is the
# program's own: plain, nothing of the picture.
expect_see_through() {
  local panel_x=$px
  picture_under $((ox + 2)) $((oy + 2)) $((width - 86 - 4)) $((height - 4)) "$work/beneath.png"
  local beneath shown=no
  beneath=$(frame_md5s -i "$work/beneath.png")
  # The compositor shows the window once it has drawn it.
  for _ in $(seq 20); do
    compositor_copy $((ox + 2)) $((oy + 2)) $((width - 86 - 4)) $((height - 4)) "$work/inside.png"
    [[ $(frame_md5s -i "$work/inside.png") == "$beneath" ]] && { shown=yes; break; }
    sleep 0.25
  done
  [[ $shown == yes ]] ||
    fail "the inside of the frame ($work/inside.png) is not the picture beneath ($work/beneath.png)"

  # The frame: 2 pixels along the left and top edges.
  local colours strip
  compositor_copy "$ox" "$oy" 2 "$height" "$work/left.png"
  compositor_copy "$ox" "$oy" $((width - 86)) 2 "$work/top.png"
  for strip in left top; do
    colours=$(convert "$work/$strip.png" -alpha off -unique-colors txt:- | tail -n +2 | awk '{print $3}')
    [[ $colours == '#000000' ]] || fail "the frame's $strip edge is not black: $colours"
  done

  # The panel below the controls (the last, "Cursor", ends 110 pixels down),
  # and the picture there for comparison.
  compositor_copy $((panel_x + 4)) $((py + 120)) 78 200 "$work/panel.png"
  colours=$(convert "$work/panel.png" -alpha off -unique-colors txt:- | tail -n +2 | wc -l)
  ((colours == 1)) || fail "the panel is not plain: $colours colours ($work/panel.png)"
  picture_under $((panel_x + 4)) $((py + 120)) 78 200 "$work/picture-there.png"
  colours=$(convert "$work/picture-there.png" -alpha off -unique-colors txt:- | tail -n +2 | wc -l)
  ((colours > 1)) || fail "the picture is plain where the panel is: the test shows nothing"
}
