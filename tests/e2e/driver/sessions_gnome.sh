# The GNOME session: a headless GNOME Shell with the ScreenCast portal, the
# picture as a window; the shell's screenshots and its windows.
# Sourced by drive_telvrin.sh.

# GNOME Shell's monitors, side by side: a second one where the scenario is
# about monitors.
gnome_monitors=(1280x800)
[[ $wanted == gnome_*monitor* ]] && gnome_monitors+=(1024x768)

# A headless GNOME Shell run by an ordinary user, with the ScreenCast portal
# (see tlvr_start_gnome). The picture is an X11 window (ImageMagick's
# display) under the place where the program's window goes, reaching from
# the first monitor into the second when there are two; the shell's top bar
# takes the top of the first.
start_gnome_screen() {
  ((EUID == 0)) || skip "the GNOME session runs as another user, and becoming one needs root"
  hand_work_to_session_user
  tlvr_start_gnome "$session_user" "$work/gnome" "${gnome_monitors[@]}" ||
    fail "the GNOME session did not start"
  # Where the program keeps the portal's restore token, for its user.
  token_file=$work/gnome/home/.config/telvrin/portal-restore-token
  local size=1000x560
  picture_x=60 picture_y=80
  if ((${#gnome_monitors[@]} > 1)); then
    size=1200x560 picture_x=$((${gnome_monitors[0]%x*} - 400))
  fi
  make_picture "$size" "$work/picture.png"
  display -title picture "$work/picture.png" 2>"$work/display.log" &
  tlvr_end_at_exit $!
  picture_window=$(wait_window '^picture$')
  gnome_move_window picture "$picture_x" "$picture_y"
  wait_client_origin "$picture_window" "$picture_x" "$picture_y"
  # The window is drawn once the application has painted it and the shell
  # has composited it: wait until the shell's copy is the picture.
  local want
  want=$(frame_md5s -i "$work/picture.png")
  for _ in $(seq 100); do
    compositor_copy "$picture_x" "$picture_y" "${size%x*}" "${size#*x}" "$work/screen.png"
    [[ $(frame_md5s -i "$work/screen.png") == "$want" ]] && return 0
    sleep 0.2
  done
  fail "the picture's window does not show the picture (as copied by the shell: $work/screen.png)"
}

# Calls method $1 of GNOME Shell's screenshot interface with the arguments
# after it, as the session user (the files it writes are that user's).
gnome_screenshot() {
  "${tlvr_as_session_user[@]}" gdbus call --session --dest org.gnome.Shell.Screenshot \
    --object-path /org/gnome/Shell/Screenshot --method "org.gnome.Shell.Screenshot.$1" "${@:2}" \
    >/dev/null
}

# True when GNOME Shell shows a window titled $1.
gnome_shows_window() {
  [[ $(tlvr_gnome_eval "global.get_window_actors().some(a => a.meta_window.get_title() === '$1')") \
     == true ]]
}

# Waits until GNOME Shell shows no window titled $1.
wait_gnome_window_gone() {
  for _ in $(seq 100); do
    gnome_shows_window "$1" || return 0
    sleep 0.1
  done
  fail "GNOME Shell still shows the window $1"
}

# Asks the window titled $1 to close, as its close button would.
gnome_close_window() {
  [[ $(tlvr_gnome_eval "global.get_window_actors().map(a => a.meta_window)
         .filter(w => w.get_title() === '$1')
         .map(w => w.delete(global.get_current_time())).length") != 0 ]] ||
    fail "GNOME Shell shows no window titled $1 to close"
}

# Moves the window titled $1 so that its client area's top left corner is at
# $2, $3, as its user would by dragging its title bar: mutter keeps a
# decorated window on one monitor when its program moves it (an X11
# request, as from xdotool), not when its user does.
gnome_move_window() {
  tlvr_gnome_eval "const Meta = imports.gi.Meta;
    const w = global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() === '$1');
    const f = w.client_rect_to_frame_rect(new Meta.Rectangle({x: $2, y: $3, width: 1, height: 1}));
    w.move_frame(true, f.x, f.y);" >/dev/null || fail "GNOME Shell could not move the window $1"
}

# The title of the window that has the focus in GNOME Shell.
gnome_focus() {
  tlvr_gnome_eval 'global.display.focus_window ? global.display.focus_window.get_title() : ""' |
    tr -d '"'
}
