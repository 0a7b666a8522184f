# What every kind of session shares: the start of the scenario's own, the
# screen's picture, the ordinary user who runs a Wayland session, the
# compositor's own copies of the screen.
# Sourced by drive_telvrin.sh.

# Starts the scenario's session, showing the picture: X11's (for Wine too),
# sway's or GNOME Shell's.
start_screen() {
  if [[ $session == wayland ]]; then
    start_wayland_screen
    return
  elif [[ $session == gnome ]]; then
    start_gnome_screen
    return
  fi
  [[ $session == wine ]] && prepare_wine
  start_x11_screen
}

# The screen's picture, of size $1, into file $2: ffmpeg's test pattern, or
# ImageMagick's plasma fractal, from a fixed seed so that each run has the
# same one.
make_picture() {
  if [[ $background == fractal ]]; then
    convert -seed 1 -size "$1" plasma:fractal -depth 8 "$2"
  else
    ffmpeg -v error -f lavfi -i "testsrc2=s=$1" -frames:v 1 "$2"
  fi
}

# The user who runs sway or GNOME Shell, and the program, in a Wayland
# session.
session_user=tlvr-e2e

# Adds the ordinary user $1 unless it exists. Scenarios run side by side
# may add it at the same moment: one at a time adds it, the others find it.
add_user() {
  flock /run/lock/tlvr-e2e-useradd sh -c 'id -u "$1" >/dev/null 2>&1 || useradd -m "$1"' \
    sh "$1" >/dev/null || fail "could not add user $1"
}

# Makes the session user if missing and gives it the test's folder, so that
# the program, copied there, keeps its frames beside it and saves its movie
# there.
hand_work_to_session_user() {
  add_user "$session_user"
  chown "$session_user" "$work"
  chmod 755 "$work"
}

# Where the picture's top left corner is on the screen: the whole screen
# shows it on X11 and under sway, a window does under GNOME Shell.
picture_x=0 picture_y=0

# The compositor's copy of the screen rectangle "X Y W H" into file $5.
compositor_copy() {
  if [[ $session == gnome ]]; then
    if ! gnome_screenshot ScreenshotArea "$1" "$2" "$3" "$4" false "$5" || [[ ! -s $5 ]]; then
      fail "GNOME Shell could not copy $3x$4 at $1,$2"
    fi
    return
  fi
  grim -g "$1,$2 $3x$4" "$5" || fail "grim could not copy $3x$4 at $1,$2"
}

# The picture's part that lies under the screen rectangle "X Y W H", into
# file $5.
picture_under() {
  ffmpeg -v error -y -i "$work/picture.png" \
    -vf "crop=$3:$4:$(($1 - picture_x)):$(($2 - picture_y))" "$5"
}
