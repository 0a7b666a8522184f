#!/usr/bin/env bash
# Drives the built telvrin as a person would: a private Xvfb with openbox, a
# known picture on the screen (the root window's background), clicks and
# keys from xdotool; then checks the movie with ffprobe and ffmpeg. The
# scenarios named wayland_* run it instead in a Wayland session: a headless
# sway, run by an ordinary user, with the picture as its background; the
# program is an X11 client of XWayland there, driven the same way, and grim
# copies the screen as the compositor shows it. The scenarios named gnome_*
# run it in a headless GNOME Shell session with the ScreenCast desktop
# portal: the picture is an X11 window under the program's, and the shell's
# own screenshot of an area is the compositor's copy.
#
#   drive_telvrin.sh TELVRIN CLIPBOARD_TEXT BUILD_FOLDER SCENARIO
#
# BUILD_FOLDER is the CMake build TELVRIN belongs to (installed_by_user
# installs it). Exits 77 (skipped) when a tool or a permission it needs is
# missing.
set -euo pipefail

telvrin=$1
clipboard_text=$2
build_folder=$3
wanted=$4

# --- the scenarios -----------------------------------------------------------
#
# One line each: name, Qt's scale factor, the test's time limit in seconds,
# and the steps. CMakeLists.txt makes one test of each line that starts with
# "scenario".
#
#   record [--screen WxH] [--background fractal] [--size WxH] [--at X Y]
#          [--seconds S] compressed|uncompressed [check...]
#     on a screen of WxH (1280x1024; 1600x1200 when Qt's scale is not 1)
#     showing a test pattern, or a plasma fractal, detailed down to the
#     pixel as a photo or a film is (--background fractal), starts the
#     program (its client area resized to WxH: 701x451 leaves a capture area
#     of odd width and height, 609x445; moved to X, Y on the screen),
#     records S seconds (3), presses "Parar" and checks the movie: an mpeg4
#     movie close to the picture under the frame (a PSNR floor), or a
#     rawvideo movie whose every frame is exactly that picture. Further
#     checks:
#       shown_over_black  the first frame drawn over black, as players show
#                         a picture with an alpha channel, is that picture
#       duration          the movie lasts as long as the recording did
#     In a Wayland session "the picture under the frame" is the compositor's
#     own copy of the capture area (grim, or GNOME Shell's screenshot),
#     taken before the window closes.
#     --full-screen records the largest area the screen leaves under the
#     window. Further checks:
#       to_mp4            ffmpeg turns the movie into an MP4 with every frame,
#                         its stream's own rate agreeing with the movie's
#       stop_to_summary   the summary comes within 3 s of "Parar" (the movie
#                         was written while recording)
#       folder_peak       the frame folder, looked at every 50 ms from
#                         "Iniciar" until the summary shows, never holds
#                         more than 2 s of frames (60): the movie took them
#                         as they came, or captures were skipped
#   detailed_*             record (as above) a plasma fractal over the whole
#                          of a 1920x1080 or a 3840x2160 screen, where a
#                          frame costs the most to copy, save and compress
#       pointer           (with --pointer-at X Y: the pointer is moved to X, Y
#                         of the capture area once the recording runs)
#                         every frame is the picture under the frame, or
#                         that picture with the pointer drawn at X, Y and
#                         nowhere else; most frames show it
#     --cursor checks "Cursor" first. Without it, or with the pointer
#     outside the area, every frame is the picture alone. --pointer-on-line
#     puts the pointer on the frame's left line while the save dialog is up.
#     Every summary read must not say that the recording started late (its
#     start mark never seen).
#   kill_while_recording   the program is killed (SIGKILL) mid-recording: the
#                          movie plays up to its last flushed frame, every
#                          frame not in it is still a file, and a note beside
#                          them names the movie (kill_then_repair_* go on
#                          from there)
#   kill_then_repair compressed|uncompressed
#                          killed (SIGKILL) mid-recording, then "Iniciar"
#                          offers to complete the interrupted movie with the
#                          frames left behind: the repaired movie holds every
#                          recorded frame once, its header counts them,
#                          ffprobe and a transcode read every one, each is the
#                          picture under the frame, and no frame file is left
#   kill_during_repair     as kill_then_repair (uncompressed, a larger area),
#                          and the program is killed again while it repairs:
#                          the next "Iniciar" offers to finish the repair, which
#                          then gives the same whole movie
#   close_while_recording  close the window instead of pressing "Parar": the
#                          movie is built, then the program ends by itself
#   stays_on_top           another window raised over the frame leaves the
#                          frame on top, still see-through
#   installed_by_user      installed under a root-owned prefix and run by an
#                          ordinary user: frames wait in ~/.cache/telvrin/temp
#   installed_package      the Debian package's program, /usr/bin/telvrin
#                          (tests/package/deb_package.sh installs the package
#                          and runs this), run by an ordinary user: an
#                          uncompressed and a compressed movie; the user's
#                          home keeps only its movies and the cache folder
#   second_stop_after_failed_build
#                          the movie's disk fills while recording: the
#                          recording stops by itself; once there is room,
#                          "Parar" again writes the frames kept to movie-2.avi
#   stale_frame            frames an earlier run left are moved aside, with
#                          a message, before the save dialog
#   beside_someone_elses_temp
#                          beside the program, a "temp" of another user's
#                          files that everyone may write in: run by an
#                          ordinary user, the program leaves it untouched and
#                          keeps its frames, the user's alone, in the cache
#   filling_frame_folder   the frame folder's disk fills while recording: the
#                          recording stops by itself and the movie is built
#   refused_at_16_bits     on a 16-bit screen "Iniciar" says why it cannot
#                          record, and asks for no name
#   wayland_see_through    the inside of the frame shows the Wayland picture
#                          beneath, exactly; the frame is black, the panel ours
#   wayland_no_source      the compositor the program asks for copies offers
#                          none: "Iniciar" says why it cannot record, and asks
#                          for no name
#   wayland_*compressed    recording under sway: the movie against the
#                          compositor's own copy of the area
#   wayland_pointer        "Cursor" under sway, the compositor's own pointer
#                          (a virtual pointer device) put inside the area:
#                          the frames show it there and nowhere else
#   wayland_without_xwayland
#                          no DISPLAY in the Wayland session: the program says
#                          it needs XWayland and ends, showing no window
#   wayland_click_through  a native Wayland window beneath the frame: a click
#                          inside the frame, through the compositor's own
#                          pointer as a mouse's, reaches it where it was made;
#                          the frame stays on top of it once it has the
#                          focus; a click on the panel is ours ("Iniciar"
#                          brings the save dialog) and does not reach it
#   wayland_dragged        the panel dragged by its background moves the
#                          frame by exactly the drag; the movie then records
#                          the new place, exactly
#   wayland_resized        the left grip dragged resizes the frame by exactly
#                          the drag; the movie then records the new area.
#                          (One drag each: under sway a press on one of the
#                          program's windows after a click on another of them
#                          does not reach it; see the README.)
#   gnome_see_through      (gnome_* run under GNOME Shell, copying the screen
#                          through the portal) the inside of the frame shows
#                          the window beneath, exactly; the frame is black,
#                          the panel ours; the window stays above another one
#                          given the focus; a click inside the frame is ours
#   gnome_*compressed      recording under GNOME Shell with a grant kept from
#                          before (no dialog): the movie against the shell's
#                          own copy of the area
#   gnome_kept_permission  the grant kept from before serves the first
#                          "Iniciar", a second one and one after a restart,
#                          with no dialog; the program keeps the token the
#                          portal handed back
#   gnome_cancelled_permission
#                          no grant: "Iniciar" brings the portal's dialog, the
#                          program's window stays responsive meanwhile;
#                          closing the dialog gives a message and no recording
#   gnome_two_monitors     two monitors, both granted: an area on the second
#                          one, and one across both, recorded exactly
#   gnome_unshared_monitor two monitors, the first one granted: an area on the
#                          second one is refused, naming it, with an offer to
#                          choose again; declined, nothing is recorded
#   gnome_pointer          a grant kept from before, first used without the
#                          mouse pointer; then "Cursor" checked, with the
#                          shell's pointer inside the area: the portal is
#                          asked again (no dialog) and every frame of the
#                          movie is the picture under the frame but for the
#                          pointer, which shows where it lies, until it
#                          leaves the area to click "Parar" (every click the
#                          shell's pointer's)
#   gnome_click_through    as under sway, with the shell's own pointer; then
#                          a grip dragged resizes the frame
#   gnome_dragged_and_resized
#                          the panel dragged, then the left and the bottom
#                          grips, each changing the frame by exactly the
#                          drag; the movie then records the new area, exactly
#   windows_see_through    (windows_* run the Windows build, telvrin.exe, under
#                          Wine on Xvfb with openbox) the 646x382 window shows
#                          the picture beneath inside the frame, exactly, and
#                          takes the pointer only over its panel
#   windows_*compressed    recording under Wine, checked as on X11
#   windows_cursor         "Cursor" checked, uncompressed: the pointer, held
#                          still over the capture area, is in the frames
#                          there, and every frame is exactly the picture
#                          beneath everywhere else
#   windows_without_xvid   "Compactado" where xvidcore.dll is not installed:
#                          the summary names the library, and every frame
#                          recorded stays in the frame folder
#
# name                                scale  limit  steps
scenario() { [[ $1 != "$wanted" ]] || { scale=$2 steps=$4; }; }
scenario compressed                     1    240  'record compressed'
scenario uncompressed                   1    240  'record uncompressed'
scenario uncompressed_at_scale_2        2    240  'record uncompressed'
scenario uncompressed_at_scale_1.5      1.5  240  'record uncompressed'
scenario compressed_at_scale_1.5        1.5  240  'record compressed'
scenario resized_compressed             1    240  'record --size 701x451 compressed'
scenario as_a_player_shows_it           1    240  'record uncompressed shown_over_black'
scenario duration                       1    240  'record --seconds 5 uncompressed duration'
scenario compressed_to_mp4              1    240  'record --seconds 4 compressed to_mp4 duration'
scenario full_hd_compressed             1    300  'record --screen 1920x1080 --full-screen --seconds 20 compressed stop_to_summary'
scenario full_hd_uncompressed           1    300  'record --screen 1920x1080 --full-screen --seconds 10 uncompressed stop_to_summary'
scenario detailed_full_hd_compressed    1    300  'record --screen 1920x1080 --background fractal --full-screen --seconds 20 compressed stop_to_summary folder_peak'
scenario detailed_4k_compressed         1    480  'record --screen 3840x2160 --background fractal --full-screen --seconds 20 compressed stop_to_summary folder_peak'
scenario detailed_4k_uncompressed       1    480  'record --screen 3840x2160 --background fractal --full-screen --seconds 10 uncompressed folder_peak duration'
scenario kill_while_recording           1    240  'kill_while_recording'
scenario kill_then_repair_uncompressed  1    240  'kill_then_repair uncompressed'
scenario kill_then_repair_compressed    1    240  'kill_then_repair compressed'
scenario kill_during_repair             1    300  'kill_during_repair'
scenario close_while_recording          1    240  'close_while_recording'
scenario stays_on_top                   1    240  'stays_on_top'
scenario installed_by_user              1    300  'installed_by_user'
scenario installed_package              1    300  'installed_package'
scenario second_stop_after_failed_build 1    300  'second_stop_after_failed_build'
scenario stale_frame                    1    240  'stale_frame'
scenario beside_someone_elses_temp      1    240  'beside_someone_elses_temp'
scenario filling_frame_folder           1    240  'filling_frame_folder'
scenario refused_at_16_bits             1    240  'refused_at_16_bits'
scenario pointer_shown                  1    240  'record --seconds 4 --cursor --pointer-at 200 150 uncompressed pointer'
scenario pointer_shown_at_scale_2       2    240  'record --seconds 4 --cursor --pointer-at 300 200 uncompressed pointer'
scenario pointer_outside_area           1    240  'record --cursor --pointer-at -60 100 uncompressed'
scenario pointer_unchecked              1    240  'record --pointer-at 200 150 uncompressed'
scenario pointer_on_frame_line          1    240  'record --seconds 4 --cursor --pointer-on-line uncompressed duration'
scenario wayland_see_through            1    240  'wayland_see_through'
scenario wayland_no_source              1    240  'wayland_no_source'
scenario wayland_uncompressed           1    240  'record uncompressed'
scenario wayland_pointer                1    240  'record --seconds 4 --cursor --pointer-at 200 150 uncompressed pointer'
scenario wayland_pointer_on_frame_line  1    240  'record --seconds 4 --cursor --pointer-on-line uncompressed duration'
scenario wayland_compressed             1    240  'record compressed'
scenario wayland_without_xwayland       1    240  'wayland_without_xwayland'
scenario wayland_click_through          1    240  'click_through'
scenario wayland_dragged                1    240  'record --arrange drag_panel uncompressed'
scenario wayland_resized                1    240  'record --arrange drag_left_grip uncompressed'
scenario gnome_see_through              1    240  'gnome_see_through'
scenario gnome_uncompressed             1    240  'grant_monitors 0 && record --seconds 6 uncompressed duration'
scenario gnome_compressed               1    240  'grant_monitors 0 && record compressed'
scenario gnome_kept_permission          1    300  'gnome_kept_permission'
scenario gnome_cancelled_permission     1    240  'gnome_cancelled_permission'
scenario gnome_two_monitors             1    300  'gnome_two_monitors'
scenario gnome_unshared_monitor         1    240  'gnome_unshared_monitor'
scenario gnome_pointer                  1    300  'gnome_pointer'
scenario gnome_pointer_on_frame_line    1    240  'grant_monitors 0 && record --seconds 4 --cursor --pointer-on-line uncompressed duration'
scenario gnome_click_through            1    240  'grant_monitors 0 && click_through'
scenario gnome_dragged_and_resized      1    300  'grant_monitors 0 && record --arrange drag_and_resize_frame uncompressed'
scenario windows_see_through            1    300  'windows_see_through'
scenario windows_uncompressed           1    300  'record uncompressed duration shown_over_black'
scenario windows_without_xvid           1    300  'windows_without_xvid'
scenario windows_cursor                 1    300  'windows_cursor'
[[ -n "${steps:-}" ]] || { echo "unknown scenario $wanted" >&2; exit 2; }

session=x11
[[ $wanted == wayland_* ]] && session=wayland
[[ $wanted == windows_* ]] && session=wine
[[ $wanted == gnome_* ]] && session=gnome
# In a Wayland session the frame is four border windows around an empty
# inside, and the program's window ("TLVR") is the panel alone.
borders=no
[[ $session == wayland || $session == gnome ]] && borders=yes

screen_size=1280x1024
[[ $scale == 1 ]] || screen_size=1600x1200
# record --screen WxH and --background fractal: read here, as the screen
# starts before the steps run.
[[ $steps =~ --screen\ ([0-9]+x[0-9]+) ]] && screen_size=${BASH_REMATCH[1]}
background=pattern
[[ $steps == *'--background fractal'* ]] && background=fractal

tools=(xdotool xwininfo ffmpeg ffprobe)
if [[ $session == x11 ]]; then
  tools+=(Xvfb openbox xprop display import)
elif [[ $session == wine ]]; then
  tools+=(wine wineserver Xvfb openbox display import)
elif [[ $session == gnome ]]; then
  tools+=(gnome-shell Xwayland pipewire wireplumber /usr/libexec/xdg-desktop-portal
          /usr/libexec/xdg-desktop-portal-gnome dbus-daemon dbus-monitor gdbus xhost xdpyinfo
          setpriv display convert)
else
  tools+=(sway swaymsg swaybg Xwayland grim xhost dbus-run-session setpriv python3 convert)
fi
[[ $background == fractal ]] && tools+=(convert)
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

# In a mount namespace of its own when allowed, so that a folder mounted
# here goes away with the test even when it is killed: ctest ends a test
# that runs too long with SIGKILL, which no trap sees.
if [[ -z "${TLVR_E2E_OWN_MOUNTS:-}" ]] && unshare --mount true 2>/dev/null; then
  TLVR_E2E_OWN_MOUNTS=1 exec unshare --mount bash "$0" "$@"
fi

# This script's folder, which holds its tools.
e2e_folder=$(dirname "${BASH_SOURCE[0]}")
source "$e2e_folder/../../scripts/lib.sh"

screen_depth=24
[[ $wanted == *_16_bits ]] && screen_depth=16

work=$(mktemp -d /tmp/tlvr-e2e.XXXXXX)
tlvr_at_exit 'if [[ -n "${KEEP_E2E:-}" ]]; then echo "kept $work"; else rm -rf "$work"; fi'

fail() {
  echo "FAIL ($wanted): $*" >&2
  if [[ -n "${DISPLAY:-}" ]]; then
    echo "windows shown:" $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null) >&2
    if [[ $session == wayland ]]; then
      grim "$work/failure.png" 2>/dev/null
    elif [[ $session == gnome ]]; then
      gnome_screenshot Screenshot false false "$work/failure.png" 2>/dev/null
    else
      import -window root "$work/failure.png" 2>/dev/null
    fi && echo "screen at the failure: $work/failure.png (kept when KEEP_E2E=1)" >&2
  fi
  [[ -f "$work/sway/sway.log" ]] && sed 's/^/sway: /' "$work/sway/sway.log" | tail -n 20 >&2
  local log
  for log in gnome-shell xdg-desktop-portal-gnome xdg-desktop-portal; do
    [[ -f "$work/gnome/$log.log" ]] && sed "s/^/$log: /" "$work/gnome/$log.log" | tail -n 20 >&2
  done
  [[ -f "$work/telvrin.log" ]] && sed 's/^/telvrin: /' "$work/telvrin.log" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

# --- the screen --------------------------------------------------------------

start_screen() {
  if [[ $session == wayland ]]; then
    start_wayland_screen
    return
  elif [[ $session == gnome ]]; then
    start_gnome_screen
    return
  fi
  [[ $session == wine ]] && prepare_wine
  tlvr_start_xvfb "$screen_size" "$work/xvfb.log" "$screen_depth" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  tlvr_start_openbox "$work/openbox.log" ||
    fail "openbox did not start: $(cat "$work/openbox.log")"$'\n'"Xvfb: $(cat "$work/xvfb.log")"

  # A detailed, fixed picture over the whole screen, as the root window's
  # background: whatever lies under the frame is a known crop of it.
  make_picture "$screen_size" "$work/picture.png"
  display -window root "$work/picture.png" || true  # sets the background, then exits non-zero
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

# Wine's own folder for the Windows programs of this build, made on the first
# start (which takes a while) and shared by the scenarios. Wine's server
# outlives its programs by a few seconds; it is ended with the test.
prepare_wine() {
  export WINEPREFIX=${TLVR_WINEPREFIX:-$build_folder/wine-prefix} WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  mkdir -p "$WINEPREFIX"
  tlvr_at_exit 'wineserver -k 2>/dev/null || true'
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

# A headless sway run by an ordinary user, the same detailed picture as its
# background.
start_wayland_screen() {
  ((EUID == 0)) || skip "sway refuses to run as root, and becoming another user needs root"
  hand_work_to_session_user
  make_picture "$screen_size" "$work/picture.png"
  chmod 644 "$work/picture.png"
  tlvr_start_sway "$session_user" "$work/sway" "$screen_size" "$work/picture.png" ||
    fail "sway did not start"
  # The background is drawn once swaybg is up: wait until the compositor's
  # own copy of the screen is the picture, pixel for pixel.
  local want
  want=$(frame_md5s -i "$work/picture.png")
  for _ in $(seq 100); do
    grim "$work/screen.png" 2>/dev/null && [[ $(frame_md5s -i "$work/screen.png") == "$want" ]] &&
      return 0
    sleep 0.2
  done
  fail "the screen does not show the picture (as copied by grim: $work/screen.png)"
}

# Where the picture's top left corner is on the screen: the whole screen
# shows it on X11 and under sway, a window does under GNOME Shell.
picture_x=0 picture_y=0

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

# Waits until the window titled $1 has the focus, after what $2 says.
wait_focus() {
  local focused
  for _ in $(seq 50); do
    if [[ $session == gnome ]]; then
      focused=$(gnome_focus)
    else
      focused=$(swaymsg -t get_tree | python3 -c 'import json, sys
def walk(n):
    if n.get("focused"): print(n.get("name") or "")
    for c in n.get("nodes", []) + n.get("floating_nodes", []): walk(c)
walk(json.load(sys.stdin))')
    fi
    [[ $focused == "$1" ]] && return 0
    sleep 0.1
  done
  fail "after $2 the focus is on ${focused:-nothing}, not $1"
}

# Moves the shell's pointer to $1, $2 on the screen, as a mouse would
# (xdotool moves only Xwayland's), and waits until the shell has it there.
gnome_point_at() {
  tlvr_gnome_eval "const Clutter = imports.gi.Clutter;
    if (!global.tlvrPointer)
      global.tlvrPointer = Clutter.get_default_backend().get_default_seat()
        .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    global.tlvrPointer.notify_absolute_motion(GLib.get_monotonic_time(), $1, $2);" \
    >/dev/null || fail "GNOME Shell could not move its pointer to $1,$2"
  for _ in $(seq 50); do
    [[ $(tlvr_gnome_eval 'global.get_pointer().slice(0, 2).join(" ")') == "\"$1 $2\"" ]] &&
      return 0
    sleep 0.1
  done
  fail "GNOME Shell's pointer is at $(tlvr_gnome_eval 'global.get_pointer()'), not $1,$2"
}

# Fails unless the shell's pointer is at $1, $2, as it was put before what
# $3 names.
expect_shell_pointer_at() {
  local at
  at=$(tlvr_gnome_eval 'global.get_pointer().slice(0, 2).join(" ")')
  [[ $at == "\"$1 $2\"" ]] || fail "GNOME Shell's pointer moved during $3: it is at $at, not $1 $2"
}

# Moves the shell's pointer to $1, $2 and clicks there at once, as a hand
# that clicks as soon as it gets there (mouse_click waits in between).
gnome_click_now() {
  tlvr_gnome_eval "const Clutter = imports.gi.Clutter;
    const p = global.tlvrPointer, t = GLib.get_monotonic_time();
    p.notify_absolute_motion(t, $1, $2);
    p.notify_button(t, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
    p.notify_button(t, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);" >/dev/null ||
    fail "GNOME Shell's pointer could not click at $1,$2"
}

# Grants the program the monitors numbered as arguments (0 the first), as if
# its user had chosen them in the portal's dialog before and asked to keep
# the choice: the grant is in the permission store, its token in the
# program's token file.
grant_monitors() {
  local token
  token=$(tlvr_gnome_grant "$@") || fail "could not write a grant into the permission store"
  "${tlvr_as_session_user[@]}" sh -c 'mkdir -p "${1%/*}" && umask 077 && echo "$2" >"$1"' \
    sh "$token_file" "$token" || fail "could not write $token_file"
}

# The permission store's entry for restore token $1 (empty when it has
# none).
stored_grant() {
  "${tlvr_as_session_user[@]}" gdbus call --session \
    --dest org.freedesktop.impl.portal.PermissionStore \
    --object-path /org/freedesktop/impl/portal/PermissionStore \
    --method org.freedesktop.impl.portal.PermissionStore.Lookup screencast "$1" 2>/dev/null || true
}

# The portal takes a grant out of the store while a session uses it and
# puts it back, under the same token, when that session closes. Waits until
# the token in the program's token file is back in the store, granting the
# monitors with the match strings given as arguments.
wait_grant_kept() {
  local token entry want
  want=$(printf "<'%s'>\n" "$@" | sort)
  for _ in $(seq 100); do
    token=$(cat "$token_file" 2>/dev/null) || true
    entry=$(stored_grant "$token")
    [[ -n $token && $(grep -oE "<'[^']*'>" <<<"$entry" | sort) == "$want" ]] && return 0
    sleep 0.1
  done
  fail "no grant of $* kept under the token in $token_file ($token): $entry"
}

# Fails when the portal's dialog, which asks which monitors to share, is
# shown.
expect_no_portal_dialog() {
  ! gnome_shows_window 'Screen Share' || fail "the portal asked which monitors to share"
}

# The first visible window whose name matches $1, waiting up to $2 s (30).
# One look for a shown window named like $1: its id, or nothing; fails
# (status 2) when the look itself failed. xdotool walks the window tree,
# and a window that goes away meanwhile ends it with an X error: that
# says nothing of the window looked for.
find_window() {
  local out status=0
  out=$(xdotool search --onlyvisible --name "$1" 2>&1) || status=$?
  if grep -q "X Error" <<<"$out"; then return 2; fi
  ((status == 0)) && grep -m1 -E '^[0-9]+$' <<<"$out"
  return 0
}

# Waits up to $2 s (30) for a shown window named like $1; prints its id.
wait_window() {
  local id="" end=$((SECONDS + ${2:-30}))
  while ((SECONDS < end)); do
    id=$(find_window "$1") && [[ -n "$id" ]] && break
    sleep 0.1
  done
  [[ -n "$id" ]] || fail "no window named $1 appeared"
  echo "$id"
}

wait_window_gone() {
  local id
  for _ in $(seq 300); do
    id=$(find_window "$1") && [[ -z "$id" ]] && return 0
    sleep 0.1
  done
  fail "window $1 did not go away"
}

# Positions inside the window are in its own pixels; on the screen they are
# `scale` times that, rounded.
scaled() {
  awk -v v="$1" -v s="$scale" 'BEGIN {printf "%d\n", v * s + 0.5}'
}

# Absolute screen position of a window's client area: "X Y".
client_origin() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                           END {print x, y}'
}

click() {
  xdotool mousemove --sync "$1" "$2" click 1
}

# --- the program -------------------------------------------------------------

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

# Moves the window's client area to $1, $2. Sway moves its windows itself:
# it answers an X client's request to move by centring the window. Mutter
# follows such a request, but keeps the window on one monitor: there the
# window is moved as its user would move it.
place_window() {
  if [[ $session == gnome ]]; then
    gnome_move_window TLVR "$1" "$2"
    wait_client_origin "$window" "$1" "$2"
    return
  elif [[ $session != wayland ]]; then
    xdotool windowmove --sync "$window" "$1" "$2"
    return
  fi
  # The X11 window can be mapped before sway has it as a window with that
  # title ("No matching node"): ask again for a while.
  local said moved=no
  for _ in $(seq 50); do
    if said=$(swaymsg "[title=\"^TLVR\$\"] move position $1 $2" 2>&1); then
      moved=yes
      break
    fi
    sleep 0.1
  done
  [[ $moved == yes ]] || fail "sway could not move the window: $said"
  wait_client_origin "$window" "$1" "$2"
}

# Waits until window $1's client area is at $2, $3.
wait_client_origin() {
  for _ in $(seq 50); do
    [[ $(client_origin "$1") == "$2 $3" ]] && return 0
    sleep 0.1
  done
  fail "window $1 is at $(client_origin "$1"), not $2 $3"
}

# Reads where the window is and works out the capture area and where the
# panel's controls are.
measure_window() {
  local panel
  panel=$(scaled 86)
  if [[ $borders == yes ]]; then
    measure_border_frame
  else
    measure_single_window
  fi
  # The capture area: the client area left of the panel, less the frame on
  # the left and top and the frame plus 2 pixels on the right and bottom
  # (554 x 376 at scale 1).
  inset=$(scaled 2)
  area_width=$((width - panel - 2 * inset - 2))
  area_height=$((height - 2 * inset - 2))
  # The panel's controls, in screen coordinates (centres).
  iniciar=($((px + $(scaled 42))) $((py + $(scaled 20))))
  parar=($((px + $(scaled 42))) $((py + $(scaled 51))))
  compactado=($((px + $(scaled 13))) $((py + $(scaled 78))))
  cursor_box=($((px + $(scaled 13))) $((py + $(scaled 101))))
}

# The screen rectangle "X Y W H" of X window $1.
window_rect() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                          /^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print x, y, w, h}'
}

# The frame as border windows: "ox oy" is the frame line's outer corner,
# "width height" what a single window with the frame and the panel would
# measure, "px py" the panel's corner. The left border is the grip and
# the line, the right one the line alone.
measure_border_frame() {
  local line lx ly lw lh rx ry rw rh
  line=$(scaled 2)
  read -r px py < <(client_origin "$window")
  read -r lx ly lw lh < <(window_rect "$(wait_window '^TLVR frame left$')")
  read -r rx ry rw rh < <(window_rect "$(wait_window '^TLVR frame right$')")
  ox=$((lx + lw - line)) oy=$((ry - line))
  width=$((rx + line - ox + panel)) height=$((rh + 2 * line))
}

# The single window: "ox oy" its client area's corner, "width height" its
# size, "px py" the panel's corner.
measure_single_window() {
  read -r ox oy < <(client_origin "$window")
  read -r width height < <(xwininfo -id "$window" | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2}
                                                          END {print w, h}')
  if [[ $session == wine ]]; then
    # A window with a region gets no decorations from the window manager:
    # Wine draws its border and caption inside the X window itself, in the
    # metrics of its default theme.
    local border=4 caption=19
    ox=$((ox + border)) oy=$((oy + border + caption))
    width=$((width - 2 * border)) height=$((height - 2 * border - caption))
  fi
  px=$((ox + width - panel)) py=$oy
}

# Resizes the window's client area to $1 x $2 screen pixels.
resize_window() {
  xdotool windowsize --sync "$window" "$1" "$2"
  sleep 0.5
  measure_window
  [[ "$width $height" == "$1 $2" ]] || fail "the window is ${width}x$height after resizing it to $1x$2"
}

uncheck_compactado() {
  click "${compactado[@]}"
}

check_cursor_box() {
  click "${cursor_box[@]}"
}

# Under sway: the compositor's own pointer, as a mouse plugged in and moved
# to $1, $2 (xdotool moves only XWayland's, which sway neither shows nor
# copies). It stays there until end_compositor_pointer.
compositor_pointer_at() {
  local tool=$build_folder/tests/e2e/tlvr_virtual_pointer
  [[ -x $tool ]] || fail "no $tool"
  mkfifo "$work/pointer-in"
  "$tool" "$1" "$2" "${screen_size%x*}" "${screen_size#*x}" <"$work/pointer-in" \
    >"$work/pointer-out" 2>&1 &
  pointer_pid=$!
  exec {pointer_fd}>"$work/pointer-in"
  tlvr_at_exit "kill $pointer_pid 2>/dev/null || true"
  for _ in $(seq 50); do
    grep -q ready "$work/pointer-out" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no virtual pointer: $(cat "$work/pointer-out")"
}

# Sends sway's virtual pointer (compositor_pointer_at) the command $1 and
# waits until it answers that the compositor took it in.
pointer_command() {
  local answered
  answered=$(grep -c '^ok$' "$work/pointer-out" || true)
  echo "$1" >&"$pointer_fd"
  for _ in $(seq 100); do
    (($(grep -c '^ok$' "$work/pointer-out" || true) > answered)) && return 0
    sleep 0.05
  done
  fail "the virtual pointer did not answer \"$1\": $(cat "$work/pointer-out")"
}

# The compositor's own pointer, moved and pressed as a mouse is: under sway
# a virtual pointer device, under GNOME Shell a virtual pointer of the
# shell's (Clutter). Clicks from xdotool never reach the compositor:
# XWayland hands them to its X clients itself.
mouse_to() {
  if [[ $session == gnome ]]; then
    gnome_point_at "$1" "$2"
  elif [[ -z ${pointer_pid:-} ]]; then
    compositor_pointer_at "$1" "$2"
  else
    pointer_command "move $1 $2"
  fi
}

# Presses (press) or lets go of (release) the left button where the pointer is.
mouse_button() {
  if [[ $session == gnome ]]; then
    local state=PRESSED
    [[ $1 == release ]] && state=RELEASED
    tlvr_gnome_eval "const Clutter = imports.gi.Clutter;
      global.tlvrPointer.notify_button(GLib.get_monotonic_time(), Clutter.BUTTON_PRIMARY,
                                       Clutter.ButtonState.$state);" >/dev/null ||
      fail "GNOME Shell's pointer could not $1 its button"
  else
    pointer_command "$1"
  fi
  sleep 0.1
}

mouse_click() {
  mouse_to "$1" "$2"
  mouse_button press
  mouse_button release
}

# Drags with the left button from $1, $2 to $3, $4, in steps as a hand does.
mouse_drag() {
  local step
  mouse_to "$1" "$2"
  mouse_button press
  for step in 1 2 3 4 5 6 7 8; do
    mouse_to $(($1 + ($3 - $1) * step / 8)) $(($2 + ($4 - $2) * step / 8))
    sleep 0.05
  done
  mouse_button release
}

# Takes the pointer device away: a headless output draws its pointer into
# every copy, the compositor's copies of the area too.
end_compositor_pointer() {
  exec {pointer_fd}>&-
  wait "$pointer_pid" || true
  pointer_pid=
  sleep 0.5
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

# --- the movie ---------------------------------------------------------------

# The value of field $2 of movie $1's streams. Only the count of frames read
# needs every frame decoded: a movie of a large area takes a while.
probe() {
  local count=()
  [[ $2 == nb_read_frames ]] && count=(-count_frames)
  ffprobe -v error "${count[@]}" -show_entries "stream=$2" -of csv=p=0 "$1"
}

# The picture under the capture area. $1, $2: an extra offset (0 0 for the
# real place); $3: the file to write. In a Wayland session: the copies the
# compositor made while the window was still there (keep_compositor_copies).
crop_picture() {
  if [[ $session == wayland || $session == gnome ]]; then
    cp "$work/compositor-$1-$2.png" "$3"
    return
  fi
  ffmpeg -v error -y -i "$work/picture.png" \
    -vf "crop=$area_width:$area_height:$((ox + inset + $1)):$((oy + inset + $2))" "$3"
}

# In a Wayland session, the compositor's own copies of the capture area, and
# of the area 3 pixels down and right, while the window is shown: what the
# movie is compared with.
keep_compositor_copies() {
  [[ $session == wayland || $session == gnome ]] || return 0
  # GNOME Shell may show the summary's box for a moment after Xwayland
  # took it away.
  [[ $session == gnome ]] && wait_gnome_window_gone telvrin
  local d
  for d in 0 3; do
    compositor_copy $((ox + inset + d)) $((oy + inset + d)) "$area_width" "$area_height" \
      "$work/compositor-$d-$d.png"
  done
}

# One video stream of codec $2, the capture area's size, $3 frames.
check_stream() {
  local movie=$1 codec=$2 frames=$3
  [[ -f "$movie" ]] || fail "no $movie (files there: $(ls "$(dirname "$movie")"))"
  [[ $(probe "$movie" index | wc -l) == 1 ]] || fail "expected one stream: $(probe "$movie" index)"
  [[ $(probe "$movie" codec_type) == video ]] || fail "not a video stream"
  [[ $(probe "$movie" codec_name) == "$codec" ]] ||
    fail "codec $(probe "$movie" codec_name), expected $codec"
  [[ $(probe "$movie" width) == "$area_width" && $(probe "$movie" height) == "$area_height" ]] ||
    fail "size $(probe "$movie" width)x$(probe "$movie" height), expected ${area_width}x$area_height"
  [[ $(probe "$movie" nb_read_frames) == "$frames" ]] ||
    fail "$(probe "$movie" nb_read_frames) frames decoded from $movie, expected $frames"
  ((frames > 0)) || fail "no frames recorded"
}

# The recording's movie $1: compressed or uncompressed ($2), $3 frames, and
# every frame the picture under the frame.
check_recorded_movie() {
  if [[ $2 == compressed ]]; then
    check_stream "$1" mpeg4 "$3"
    check_close "$1"
  else
    check_stream "$1" rawvideo "$3"
    check_exact "$1"
  fi
}

# The MD5 of each frame file $1 decodes to, as 8-bit RGB, one a line; ffmpeg
# options before it come first.
frame_md5s() {
  ffmpeg -v error "$@" -pix_fmt rgb24 -f framemd5 - | awk -F, '!/^#/ {gsub(/ /, "", $6); print $6}'
}

# Every decoded frame of movie $1 is exactly the picture under the frame.
check_exact() {
  crop_picture 0 0 "$work/under.png"
  local want got
  want=$(frame_md5s -i "$work/under.png")
  got=$(frame_md5s -i "$1" | sort | uniq -c)
  [[ $(wc -l <<<"$got") == 1 && $(awk '{print $2}' <<<"$got") == "$want" ]] ||
    fail "decoded frames of $1 differ from the picture under the frame: $got (want $want)"
}

# The first frame of movie $1 drawn over black, as a player shows a picture
# with an alpha channel, is exactly the picture under the frame.
check_shown_over_black() {
  crop_picture 0 0 "$work/under.png"
  local want got
  want=$(frame_md5s -i "$work/under.png")
  got=$(frame_md5s -f lavfi -i "color=black:s=${area_width}x$area_height,format=rgb24" -i "$1" \
    -filter_complex "[0:v][1:v]overlay=format=rgb" -frames:v 1)
  [[ $got == "$want" ]] || {
    ffmpeg -v error -y -f lavfi -i "color=black:s=${area_width}x$area_height,format=rgb24" -i "$1" \
      -filter_complex "[0:v][1:v]overlay=format=rgb" -frames:v 1 "$work/shown.png" || true
    fail "the first frame over black is not the picture under the frame (as shown: $work/shown.png)"
  }
}

# Movie $1 lasts as long as the recording did, from Enter in the save dialog
# to the click on "Parar", within one frame (the movie's frames are whole)
# and a little for this script's own delays (more under Wine and GNOME
# Shell).
check_duration() {
  local frames time_base slack=0.15
  # Wine takes longer to close its file dialog and hand the click on to the
  # program: the recording starts later after Enter. So does GNOME Shell
  # drawing in software on two cores: 0.1 to 0.25 s after Enter, measured;
  # and there the recording starts once the portal's stream shows the
  # window's start mark, which it streamed 0.7 to 1.0 s after it was
  # painted with both cores kept busy besides.
  [[ $session == wine ]] && slack=0.35
  # Sway drawing in software: the start mark shows in its copies about
  # 0.3 s after Enter (measured with the other cores kept busy), with or
  # without the pointer on the frame.
  [[ $session == wayland ]] && slack=0.45
  [[ $session == gnome ]] && slack=1.3
  frames=$(probe "$1" nb_read_frames)
  time_base=$(probe "$1" time_base)
  awk -v f="$frames" -v tb="$time_base" -v a="$started_at" -v b="$stopped_at" -v slack="$slack" 'BEGIN {
        split(tb, t, "/"); period = t[1] / t[2]; movie = f * period; recorded = b - a
        printf "movie: %d frames of %.4f s, %.3f s; recorded for %.3f s\n", f, period, movie, recorded
        d = movie - recorded; if (d < 0) d = -d
        exit !(d <= period + slack) }' ||
    fail "the movie's length is not the recording's"
}

# ffmpeg turns movie $1 into an MP4, the step many take before sharing a
# clip, and keeps every frame: the stream's own rate agrees with the
# movie's (within 0.1 %), so no frame shares a time with another.
check_to_mp4() {
  ffmpeg -v error -y -i "$1" "$work/movie.mp4" </dev/null || fail "ffmpeg could not make an MP4 of $1"
  local frames mp4_frames r avg
  frames=$(probe "$1" nb_read_frames)
  mp4_frames=$(probe "$work/movie.mp4" nb_read_frames)
  echo "MP4: $mp4_frames frames of the movie's $frames"
  ((mp4_frames == frames)) || fail "the MP4 has $mp4_frames frames, the movie $frames"
  r=$(probe "$1" r_frame_rate)
  avg=$(probe "$1" avg_frame_rate)
  awk -v r="$r" -v a="$avg" 'BEGIN { split(r, x, "/"); split(a, y, "/")
        d = (x[1] / x[2]) / (y[1] / y[2]) - 1; if (d < 0) d = -d
        printf "r_frame_rate %s, avg_frame_rate %s\n", r, a; exit !(d <= 0.001) }' ||
    fail "the stream's rate $r is not the movie's $avg"
}

# Each frame of uncompressed movie $1 is the picture $2 (of the area's
# size), or that picture with the pointer drawn at $3, $4 of the area: it
# differs from the picture only in the pointer's box about that place (a
# cursor is at most 64 pixels, its hot spot anywhere in it), and not
# elsewhere. $5 says how many frames must show the pointer: "every", "most"
# or "some"; or "until_parar": every one but the last few (at most half a
# second's), recorded once the pointer had left the area to click "Parar".
check_pointer_frames() {
  ffmpeg -v error -y -i "$2" -f rawvideo -pix_fmt rgb24 "$work/under.rgb"
  ffmpeg -v error -y -i "$1" -f rawvideo -pix_fmt rgb24 "$work/frames.rgb"
  python3 - "$work/under.rgb" "$work/frames.rgb" "$area_width" "$area_height" "$3" "$4" "$5" \
    <<'PY' || fail "the frames do not show the pointer as it was"
import sys
under = open(sys.argv[1], "rb").read()
w, h, px, py = map(int, sys.argv[3:7])
least = sys.argv[7]
row = w * 3
left, right, top, bottom = px - 64, px + 64, py - 64, py + 64
frames = shown = last_shown = 0
with open(sys.argv[2], "rb") as movie:
    while frame := movie.read(row * h):
        frames += 1
        if frame == under:
            continue
        for y in range(h):
            a, b = frame[y * row:(y + 1) * row], under[y * row:(y + 1) * row]
            if a == b:
                continue
            xs = [x for x in range(w) if a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3]]
            if not (top <= y < bottom and left <= xs[0] and xs[-1] < right):
                sys.exit(f"frame {frames}: pixel ({xs[0]}, {y}) differs from the picture, "
                         f"away from the pointer at ({px}, {py})")
        shown += 1
        last_shown = frames
print(f"{shown} of {frames} frames show the pointer at ({px}, {py})")
if least == "until_parar":
    if last_shown > shown:
        sys.exit(f"the pointer is missing from {last_shown - shown} frames before the last "
                 "one that shows it")
    print(f"{frames - shown} at the end, after it left for Parar")
enough = {"every": shown == frames, "most": shown * 2 >= frames, "some": shown > 0,
          "until_parar": shown > 0 and frames - shown <= 15}[least]
sys.exit(0 if frames and enough else 1)
PY
}

# With --pointer-at: most frames show the pointer there, and nothing else
# differs from the picture under the frame (the pointer reaches the area
# just after the start, and leaves it for "Parar").
check_pointer() {
  crop_picture 0 0 "$work/under.png"
  check_pointer_frames "$1" "$work/under.png" "${pointer_at[@]}" most
}

# The summary came within 3 s of the click on "Parar" (2 s of them the
# program's own wait): what was recorded was in the movie already.
check_stop_to_summary() {
  awk -v a="$stopped_at" -v b="$(cat "$work/box_shown_at")" 'BEGIN { d = b - a
        printf "summary %.2f s after Parar\n", d; exit !(d <= 3) }' ||
    fail "the summary came more than 3 s after Parar"
}

# The frame folder never held more than 2 s of frames, at the program's
# pace of one every 33 ms, from "Iniciar" to the summary (watch_frame_folder
# looked): the movie took them as they came, or captures were skipped.
check_folder_peak() {
  wait "$folder_watch" || true
  local files bytes most=$((2000 / 33))
  read -r files bytes <"$work/folder-peak"
  awk -v f="$files" -v b="$bytes" \
    'BEGIN {printf "frame folder: at most %d frames, %.0f MiB\n", f, b / 1048576}'
  ((files <= most)) || fail "the frame folder held $files frames, more than 2 s of them ($most)"
}

# The lowest PSNR (dB, over Y, U and V) of movie $1's frames against a
# picture $2. The picture is decoded once and repeated by the loop filter:
# decoding it again for every frame took most of the time at 4K. (The
# frames' times are kept as they are: at a rate that is not a whole number,
# the constant-rate output would make two frames share one time and ffmpeg
# would say so for each.)
lowest_psnr() {
  ffmpeg -v error -i "$1" -i "$2" -lavfi \
    "[0:v]format=yuv420p[m];[1:v]format=yuv420p,loop=loop=-1:size=1[p];
     [m][p]psnr=stats_file=$work/psnr.log:shortest=1" \
    -fps_mode vfr -f null - </dev/null
  awk '{for (i = 1; i <= NF; i++) if ($i ~ /^psnr_avg:/) {split($i, v, ":"); print v[2]}}' \
    "$work/psnr.log" | sort -g | head -1
}

# Every decoded frame of movie $1 is close to the picture under the frame,
# and closer to it than to the picture 3 pixels off (so the place is right
# too).
check_close() {
  local floor=40
  crop_picture 0 0 "$work/under.png"
  crop_picture 3 3 "$work/off.png"
  local right off
  right=$(lowest_psnr "$1" "$work/under.png")
  off=$(lowest_psnr "$1" "$work/off.png")
  echo "lowest PSNR: $right dB against the picture under the frame, $off dB 3 pixels off"
  awk -v r="$right" -v o="$off" -v f="$floor" \
    'BEGIN { if (r == "inf") exit 0; exit !(r + 0 >= f && (o == "inf" || r + 0 > o + 0)) }' ||
    fail "frames do not match the picture under the frame (PSNR $right dB, floor $floor, 3 px off $off)"
}

# --- scenarios ---------------------------------------------------------------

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

# Raw RGB bytes of a screen rectangle, hashed: "W H X Y".
screen_hash() {
  import -window root -crop "$1x$2+$3+$4" -depth 8 rgb:- | md5sum | cut -d' ' -f1
}

stays_on_top() {
  start_telvrin
  local panel_before hole_before
  panel_before=$(screen_hash 86 382 $((ox + 560)) "$oy")
  hole_before=$(screen_hash 500 300 $((ox + 20)) $((oy + 20)))

  # Another program's window over the frame: ImageMagick showing a plain
  # picture, given the focus and raised.
  ffmpeg -v error -f lavfi -i color=c=0x3060c0:s=1000x800 -frames:v 1 "$work/other.png"
  display -title other -geometry +0+0 "$work/other.png" &
  tlvr_end_at_exit $!
  local other
  other=$(wait_window '^other$')
  xdotool windowactivate --sync "$other"
  xdotool windowraise "$other"
  sleep 1

  local top
  top=$(xprop -root _NET_CLIENT_LIST_STACKING | awk '{print $NF}')
  ((top == window)) || fail "top of the stacking order is $top, not the frame ($window)"
  [[ $(screen_hash 86 382 $((ox + 560)) "$oy") == "$panel_before" ]] ||
    fail "the panel no longer shows on top"
  [[ $(screen_hash 500 300 $((ox + 20)) $((oy + 20))) != "$hole_before" ]] ||
    fail "the see-through part does not show the window below"

  # Clicks inside the frame reach the window below; over the panel, ours.
  # The pointer is reported on the window manager's frame around a window.
  expect_pointer_only_on_panel "$(xwininfo -tree -id "$window" | awk '/Parent window id/ {print $4}')"

  close_telvrin
  expect_exit
}

# A native Wayland window that logs each click it gets (tlvr_clicks_window),
# beneath where the frame goes: under sway tiled over the whole screen,
# under GNOME Shell at 100, 100. Sets clicks_x, clicks_y to its corner.
start_clicks_window() {
  local tool=$build_folder/tests/e2e/tlvr_clicks_window
  [[ -x $tool ]] || fail "no $tool"
  mkfifo "$work/clicks-in"
  "$tool" beneath 900 600 <"$work/clicks-in" >"$work/clicks-out" 2>"$work/clicks-err" &
  clicks_pid=$!
  exec {clicks_fd}>"$work/clicks-in"
  tlvr_at_exit "kill $clicks_pid 2>/dev/null || true"
  for _ in $(seq 100); do
    grep -q '^ready$' "$work/clicks-out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^ready$' "$work/clicks-out" || fail "no Wayland window: $(cat "$work/clicks-err")"
  if [[ $session == gnome ]]; then
    clicks_x=100 clicks_y=100
    gnome_move_window beneath "$clicks_x" "$clicks_y"
    for _ in $(seq 50); do
      [[ $(tlvr_gnome_eval 'const r = global.get_window_actors().map(a => a.meta_window)
             .find(w => w.get_title() === "beneath").get_frame_rect(); r.x + " " + r.y') == \
         "\"$clicks_x $clicks_y\"" ]] && return 0
      sleep 0.1
    done
    fail "GNOME Shell did not move the Wayland window to $clicks_x,$clicks_y"
  fi
  # Tiled, as sway shows a window by default: the floating windows (ours)
  # stay above it.
  clicks_x=0 clicks_y=0
  swaymsg '[app_id="tlvr-clicks"] floating disable' >/dev/null ||
    fail "sway could not tile the Wayland window"
  for _ in $(seq 50); do
    grep -q "drawn at ${screen_size/x/ x }" "$work/clicks-err" && return 0
    sleep 0.1
  done
  fail "the Wayland window was not drawn over the screen: $(cat "$work/clicks-err")"
}

# Clicks at $1, $2 with the compositor's pointer and expects the Wayland
# window beneath to get the click there.
expect_click_beneath() {
  local before want="press $(($1 - clicks_x)) $(($2 - clicks_y))"
  before=$(grep -c '^press' "$work/clicks-out" || true)
  mouse_click "$1" "$2"
  for _ in $(seq 50); do
    (($(grep -c '^press' "$work/clicks-out" || true) > before)) && break
    sleep 0.1
  done
  local got
  got=$(grep '^press' "$work/clicks-out" | tail -n +$((before + 1)) | head -1) || true
  [[ $got == "$want" ]] ||
    fail "a click inside the frame at $1,$2 did not reach the window beneath (it logged: ${got:-nothing})"
}

# The only colour of the compositor's copy of "X Y W H" ($5 names the copy).
plain_colour() {
  compositor_copy "$1" "$2" "$3" "$4" "$work/$5.png"
  local colours
  colours=$(convert "$work/$5.png" -alpha off -unique-colors txt:- | tail -n +2 | awk '{print $3}')
  (($(wc -l <<<"$colours") == 1)) || fail "$5 is not plain ($work/$5.png)"
  echo "$colours"
}

# A click inside the frame reaches the native Wayland window beneath, as a
# mouse's click; the frame and the panel stay on top of that window once it
# has the focus; a click on the panel is ours and not the window's.
click_through() {
  start_clicks_window
  start_telvrin
  expect_click_beneath $((ox + 200)) $((oy + 150))
  expect_click_beneath $((ox + inset + 3)) $((oy + height - inset - 4))
  sleep 0.5
  [[ $(plain_colour $((ox + 20)) $((oy + 20)) 100 100 inside) == '#3060A0' ]] ||
    fail "the inside of the frame does not show the window beneath ($work/inside.png)"
  [[ $(plain_colour "$ox" "$oy" "$inset" "$height" left-line) == '#000000' ]] ||
    fail "the frame's left line is not on top ($work/left-line.png)"
  [[ $(plain_colour "$ox" "$oy" $((width - 86)) "$inset" top-line) == '#000000' ]] ||
    fail "the frame's top line is not on top ($work/top-line.png)"
  [[ $(plain_colour $((px + 4)) $((py + 120)) 78 200 panel) != '#3060A0' ]] ||
    fail "the panel is not on top ($work/panel.png)"

  local presses dialog
  presses=$(grep -c '^press' "$work/clicks-out" || true)
  mouse_click "${iniciar[@]}"
  dialog=$(wait_window '^Save As$' 20)
  (($(grep -c '^press' "$work/clicks-out" || true) == presses)) ||
    fail "a click on the panel reached the window beneath"
  xdotool windowactivate --sync "$dialog" key Escape
  wait_window_gone '^Save As$'
  if [[ $session == gnome ]]; then
    # A grip takes a drag after the panel was clicked (under sway it does
    # not: see the README).
    drag_left_grip
  fi
  [[ -z ${pointer_pid:-} ]] || end_compositor_pointer
  close_telvrin
  expect_exit
}

# Waits until the frame, as measure_window reads it, is "ox oy width height"
# $1, after what $2 says.
wait_frame() {
  for _ in $(seq 50); do
    measure_window
    [[ "$ox $oy $width $height" == "$1" ]] && return 0
    sleep 0.1
  done
  fail "after $2 the frame is at $ox $oy, ${width}x$height, not $1"
}

# Drags the panel by its background, then the frame's left grip outwards
# and its bottom grip down, with the compositor's pointer as a mouse's; the
# frame follows each drag exactly.
drag_and_resize_frame() {
  drag_panel
  drag_left_grip
  drag_bottom_grip
  mouse_to $((px + 43)) $((py + 300))
}

# Drags the panel by its background by 120, 70; the frame follows.
drag_panel() {
  local px0=$px py0=$py ox0=$ox oy0=$oy w0=$width h0=$height
  local gx=$((px + 43)) gy=$((py + 200))
  mouse_drag "$gx" "$gy" $((gx + 120)) $((gy + 70))
  wait_client_origin "$window" $((px0 + 120)) $((py0 + 70))
  wait_frame "$((ox0 + 120)) $((oy0 + 70)) $w0 $h0" "a drag of the panel"
}

# Drags the left grip 50 pixels out.
drag_left_grip() {
  local ox0=$ox oy0=$oy w0=$width h0=$height
  mouse_drag $((ox - 4)) $((oy + 100)) $((ox - 54)) $((oy + 100))
  wait_frame "$((ox0 - 50)) $oy0 $((w0 + 50)) $h0" "a drag of the left grip"
  # Off the frame line, as a hand leaves the mouse: a headless sway draws
  # its pointer into the copies that look for the start mark there.
  mouse_to $((px + 43)) $((py + 300))
}

# Drags the bottom grip 40 pixels down.
drag_bottom_grip() {
  local ox0=$ox oy0=$oy w0=$width h0=$height
  mouse_drag $((ox + 200)) $((oy + height + 4)) $((ox + 200)) $((oy + height + 44))
  wait_frame "$ox0 $oy0 $w0 $((h0 + 40))" "a drag of the bottom grip"
}

# Installed under a prefix only root may write to, and run by an ordinary
# user with a home of its own: the frames wait in that user's cache, and the
# movie goes where the user chose.
installed_by_user() {
  ((EUID == 0)) || skip "installing for another user, and becoming that user, need root"
  cmake --install "$build_folder" --prefix "$work/prefix" >"$work/install.log" ||
    fail "cmake --install failed: $(cat "$work/install.log")"
  add_user_home
  if "${as_user[@]}" test -w "$work/prefix/bin"; then fail "$user can write to $work/prefix/bin"; fi
  record_as_user "$work/prefix/bin/telvrin" uncompressed
  [[ ! -e "$work/prefix/bin/temp" ]] || fail "a frame folder was made beside the installed program"
}

# The program the Debian package installed, run by an ordinary user. Only
# where tests/package/deb_package.sh installed the package and passes its
# program.
installed_package() {
  ((EUID == 0)) || skip "becoming another user needs root"
  [[ $telvrin == /usr/bin/telvrin ]] &&
    dpkg-query -W -f='${Status}' tlvr 2>/dev/null | grep -q "ok installed" ||
    skip "needs the tlvr package installed: tests/package/deb_package.sh runs this"
  add_user_home
  local codec
  for codec in uncompressed compressed; do
    record_as_user /usr/bin/telvrin "$codec"
    mv "$home/movies/movie.avi" "$home/movies/$codec.avi"
  done
  # Beside what the user made, only the program's cache folder (and Qt's
  # note of where its file dialog was) is left in the home.
  local left
  left=$(cd "$home" && find . -mindepth 1 -path ./movies -prune -o -path ./.cache -prune -o \
    -path ./.config -prune -o -print)
  [[ -z "$left" ]] || fail "left in the user's home: $left"
  left=$(cd "$home" && find .cache .config -mindepth 1 -maxdepth 1 ! -name telvrin \
    ! -name QtProject.conf 2>/dev/null)
  [[ -z "$left" ]] || fail "left in the user's home: $left"
}

# An ordinary user, $user, with a home of its own in the test's folder,
# $home, holding a folder "movies"; as_user runs a command as that user.
add_user_home() {
  user=tlvr-e2e
  add_user "$user"
  chmod 755 "$work"
  home="$work/home"
  install -d -o "$user" -g "$(id -g "$user")" -m 700 "$home" "$home/movies"
  as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups
           env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR
           HOME="$home" USER="$user" LOGNAME="$user")
}

# Runs installed program $1 as $user, records a $2 (compressed or
# uncompressed) movie into ~/movies/movie.avi and checks it: frames wait in
# the user's cache folder, none is left after, and the movie is the user's.
# While frames wait, command $3, when given, runs with that folder.
record_as_user() {
  launch "$1" "$home/movies" "${as_user[@]}"
  [[ $2 == compressed ]] || uncheck_compactado
  start_recording
  sleep 2
  local cache="$home/.cache/telvrin/temp"
  # Compressed frames may all be in the movie already.
  [[ $2 == compressed ]] || expect_frames_waiting "$cache"
  [[ -z ${3:-} ]] || "$3" "$cache"
  sleep 1
  press_parar
  local summary
  summary=$(read_summary)
  echo "summary: $summary"
  close_telvrin
  expect_exit
  check_recorded_movie "$home/movies/movie.avi" "$2" "$(summary_frames "$summary")"
  [[ $(stat -c %U "$home/movies/movie.avi") == "$user" ]] || fail "the movie is not $user's"
  expect_no_frame_files "$cache"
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
  summary=$(read_summary)
  echo "summary: $summary"
  close_telvrin
  expect_exit
  check_recorded_movie "$work/movie.avi" uncompressed "$(summary_frames "$summary")"
  expect_no_frame_files "$work/temp"
}

# Beside the program, a "temp" that is not the user's: root's, everyone may
# write in it, and it holds root's files, pictures named like frames among
# them. Run by an ordinary user, the program takes it for nobody's frame
# folder: it records into the user's cache, where only that user may read
# the frames, asks nothing about earlier frames, and leaves the folder and
# every file in it as they were.
beside_someone_elses_temp() {
  ((EUID == 0)) || skip "another user's folder, and becoming a user, need root"
  local user home as_user
  add_user_home
  local program="$work/program"
  install -d -o "$user" -g "$(id -g "$user")" -m 755 "$program"
  install -d -m 777 "$program/temp"
  echo "root's notes" >"$program/temp/notes.txt"
  ffmpeg -v error -f lavfi -i testsrc2=s=320x240 -frames:v 1 -pix_fmt bgra "$program/temp/1.bmp"
  ffmpeg -v error -f lavfi -i testsrc2=s=200x150 -frames:v 1 -pix_fmt bgra "$program/temp/5.bmp"
  local before
  before=$(cd "$program/temp" && stat -c '%n %a %U %s %Y' . * && md5sum *)
  cp "$telvrin" "$program/telvrin"
  "${as_user[@]}" test -w "$program/temp" || fail "$user cannot write in $program/temp"

  # An offer about frames found in the folder would come before the save
  # dialog, which then never opens.
  record_as_user "$program/telvrin" uncompressed expect_private_frames
  [[ $(cd "$program/temp" && stat -c '%n %a %U %s %Y' . * && md5sum *) == "$before" ]] ||
    fail "$program/temp changed: $(ls -la "$program/temp")"
  local beside
  beside=$(find "$program" -mindepth 1 -maxdepth 1 -name 'temp?*')
  [[ -z "$beside" ]] || fail "made beside the program: $beside"
}

# The frame folder $1 in the user's cache, the folders above it up to the
# cache and the frames in it are the user's alone.
expect_private_frames() {
  local open
  open=$(find "$home/.cache" "$home/.cache/telvrin" "$1" -maxdepth 0 ! -perm 700
         find "$1" -maxdepth 1 -name '*.bmp' ! -perm 600)
  [[ -z "$open" ]] || fail "open to others: $(stat -c '%n %a' $open)"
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

# A screen the program cannot copy: "Iniciar" says so at once, with the
# reason, and no recording starts.
refused_at_16_bits() {
  start_telvrin
  expect_start_refused '16-bit colour' "the screen's depth"
}

# The inside of the frame shows the picture beneath, exactly as the
# compositor shows the screen; the frame is black; the panel is the
# program's own: plain, nothing of the picture. Outside the panel and frame
# the X server sees no window of ours, so clicks go past it.
wayland_see_through() {
  start_telvrin
  expect_see_through
  expect_pointer_only_on_panel "$window"
  close_telvrin
  expect_exit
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

# The program asks a compositor that offers no screen copy (bare_compositor.py:
# only a compositor and shared memory) while its window lives on sway's
# XWayland, and finds no session bus, so no desktop portal either. "Iniciar"
# says at once that nothing can be recorded, and why.
wayland_no_source() {
  local bare=wayland-bare
  python3 "$e2e_folder/bare_compositor.py" "$XDG_RUNTIME_DIR/$bare" \
    2>"$work/bare.log" &
  tlvr_end_at_exit $!
  for _ in $(seq 50); do [[ -S "$XDG_RUNTIME_DIR/$bare" ]] && break; sleep 0.1; done
  [[ -S "$XDG_RUNTIME_DIR/$bare" ]] || fail "the bare compositor did not start: $(cat "$work/bare.log")"
  program_env=(WAYLAND_DISPLAY="$bare" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus")
  start_telvrin
  expect_start_refused 'Wayland' "that the Wayland session is why"
}

# The Wayland session without XWayland (DISPLAY empty): the program cannot
# learn where its window would be, so it says why and ends with status 1
# before showing anything.
wayland_without_xwayland() {
  cp "$telvrin" "$work/telvrin"
  local status=0
  (cd "$work" && exec "${tlvr_as_session_user[@]}" DISPLAY= timeout 30 "$work/telvrin") \
    >"$work/telvrin.log" 2>&1 || status=$?
  ((status == 1)) || fail "telvrin ended with status $status, not 1"
  grep -q 'XWayland' "$work/telvrin.log" || fail "telvrin did not say it needs XWayland"
  ! xdotool search --name '^TLVR$' >/dev/null 2>&1 || fail "a window was shown"
  echo "telvrin said: $(cat "$work/telvrin.log")"
}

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

# Under GNOME Shell the inside of the frame shows the window beneath,
# exactly (as expect_see_through checks). That window, given the focus,
# stays below ours. A click inside the frame, made as a mouse's through the
# compositor, is ours, not the window's beneath: mutter hands pointer events
# to an Xwayland window over its whole rectangle, the X input shape that
# lets them through on X11 notwithstanding.
gnome_see_through() {
  start_telvrin
  expect_see_through
  local panel
  compositor_copy "$px" "$py" 86 382 "$work/panel-before.png"
  panel=$(frame_md5s -i "$work/panel-before.png")

  xdotool windowactivate --sync "$picture_window"
  [[ $(gnome_focus) == picture ]] || fail "the picture's window did not get the focus"
  [[ $(tlvr_gnome_eval 'const titles = global.display.sort_windows_by_stacking(
         global.display.list_all_windows()).map(w => w.get_title());
       titles.indexOf("TLVR") > titles.indexOf("picture")') == true ]] ||
    fail "the focused window went above ours"
  compositor_copy "$px" "$py" 86 382 "$work/panel-after.png"
  [[ $(frame_md5s -i "$work/panel-after.png") == "$panel" ]] ||
    fail "the panel no longer shows as before ($work/panel-after.png)"
  expect_see_through

  # A click on the panel gives it the focus; one inside the frame then
  # reaches the window beneath, which takes it.
  mouse_click $((px + 43)) $((py + 200))
  wait_focus TLVR "a click on the panel"
  mouse_click $((ox + 200)) $((oy + 200))
  # ImageMagick's display, the picture's window, opens its menu of commands
  # on a click.
  wait_focus Commands "a click inside the frame"

  close_telvrin
  expect_exit
}

# A grant kept from before (as the portal keeps one) serves "Iniciar" at
# once, with no dialog; the program replaces its token file with the token
# the portal hands back. That grant serves a second "Iniciar" in the same
# run and the first after a restart.
gnome_kept_permission() {
  grant_monitors 0
  local seeded match
  seeded=$(stat -c %i "$token_file")
  match=$(tlvr_gnome_monitors | awk 'NR == 1 {print $2}')
  start_telvrin
  uncheck_compactado
  record_granted first
  [[ $(stat -c %i "$token_file") != "$seeded" ]] ||
    fail "the program did not keep the token the portal handed back"
  record_granted second
  close_telvrin
  expect_exit
  # The portal stores the grant again once the program's session is gone.
  wait_grant_kept "$match"
  start_telvrin
  uncheck_compactado
  record_granted third
  close_telvrin
  expect_exit
  [[ $(stat -c %a "$token_file") == 600 ]] ||
    fail "others may read $token_file: mode $(stat -c %a "$token_file")"
  wait_grant_kept "$match"
}

# Presses "Iniciar" where the monitor is granted: the save dialog comes, the
# portal's dialog does not. Records 2 s, uncompressed, into $1.avi and
# checks the movie.
record_granted() {
  press_iniciar
  wait_window '^Save As$' >/dev/null
  expect_no_portal_dialog
  save_as "$1"
  sleep 2
  press_parar
  local summary
  summary=$(read_summary)
  echo "$1: $summary"
  keep_compositor_copies
  check_recorded_movie "$work/$1.avi" uncompressed "$(summary_frames "$summary")"
  expect_no_frame_files "$work/temp"
}

# No grant: "Iniciar" brings the portal's dialog, which asks what to share.
# While it waits for an answer the program's window answers too: a click on
# "Compactado" shows. Closing the dialog cancels: the program says it cannot
# record, asks for no name, and keeps no token.
gnome_cancelled_permission() {
  start_telvrin
  press_iniciar
  local shown=no
  for _ in $(seq 300); do
    gnome_shows_window 'Screen Share' && { shown=yes; break; }
    sleep 0.1
  done
  [[ $shown == yes ]] || fail "the portal's dialog did not open"

  local box=($((compactado[0] - 10)) $((compactado[1] - 10)) 20 20) before answered=no
  compositor_copy "${box[@]}" "$work/checkbox-before.png"
  before=$(frame_md5s -i "$work/checkbox-before.png")
  uncheck_compactado
  for _ in $(seq 50); do
    compositor_copy "${box[@]}" "$work/checkbox-after.png"
    [[ $(frame_md5s -i "$work/checkbox-after.png") != "$before" ]] && { answered=yes; break; }
    sleep 0.1
  done
  [[ $answered == yes ]] ||
    fail "the window does not answer while the portal's dialog is open (\"Compactado\" unchanged)"

  gnome_close_window 'Screen Share'
  expect_refusal 'refused\|cancelled' "that the dialog was cancelled"
  [[ ! -e $token_file ]] || fail "a token was kept although nothing was granted"
}

# Two monitors, both granted: an area on the second monitor is recorded
# exactly; so is one across both, its left part on the first monitor.
gnome_two_monitors() {
  grant_monitors 0 1
  local second_x=${gnome_monitors[0]%x*}
  record --at $((second_x + 151)) 131 uncompressed
  local matches
  mapfile -t matches < <(tlvr_gnome_monitors | awk '{print $2}')
  wait_grant_kept "${matches[@]}"
  rm "$work/movie.avi"
  record --at $((second_x - 300)) 131 uncompressed
}

# Two monitors, only the first granted: "Iniciar" with the area on the
# second one refuses, naming that monitor as Wayland names its output, and
# offers to choose the monitors to share again. Declined, no dialog opens
# and nothing is recorded.
gnome_unshared_monitor() {
  grant_monitors 0
  local name message
  name=$(tlvr_gnome_monitors | awk 'NR == 2 {print $1}')
  start_telvrin
  place_window $((${gnome_monitors[0]%x*} + 151)) 131
  measure_window
  press_iniciar
  message=$(read_box '^Cannot start recording: ' "that the area is on a monitor not shared" 90 \
    alt+n)
  echo "message: $message"
  grep -q 'not shared' <<<"$message" || fail "the message does not say the monitor is not shared"
  grep -qF "$name" <<<"$message" || fail "the message does not name the monitor, $name"
  grep -qF 'Choose the monitors to share again?' <<<"$message" ||
    fail "the message does not offer to choose the monitors again"
  sleep 1
  ! xdotool search --onlyvisible --name '^Save As$' >/dev/null 2>&1 ||
    fail "the save dialog opened although nothing can be recorded"
  expect_no_portal_dialog
  [[ ! -e "$work/movie.avi" ]] || fail "a movie was made"
  close_telvrin
  expect_exit
}

# The mouse pointer in the movie. A grant kept from before serves a first
# "Iniciar" without the pointer (the save dialog is cancelled); then, with
# "Cursor" checked and the shell's pointer inside the area, the portal is
# asked again for the pointer, which the kept grant serves too, with no
# dialog. Every frame of the movie is the picture under the frame but near
# the pointer, where it differs: the pointer is drawn there.
#
# Every click here is the shell's pointer's, as a mouse's. xdotool puts
# Xwayland's pointer on a button by warping it, and Xwayland at times hands
# such a warp on to the shell (as a pointer lock with a position hint): the
# shell's pointer then jumps to the button, out of the area, and the movie
# rightly shows no pointer.
gnome_pointer() {
  grant_monitors 0
  start_telvrin
  mouse_click "${compactado[@]}"
  mouse_click "${iniciar[@]}"
  local dialog
  dialog=$(wait_window '^Save As$')
  expect_no_portal_dialog
  xdotool windowactivate --sync "$dialog" key Escape
  wait_window_gone '^Save As$'
  mouse_click "${cursor_box[@]}"
  mouse_click "${iniciar[@]}"
  dialog=$(wait_window '^Save As$')
  expect_no_portal_dialog
  # Inside the area, well away from its edges, before the dialog closes.
  local px=200 py=150
  mouse_to $((ox + inset + px)) $((oy + inset + py))
  save_as movie
  sleep 3
  expect_shell_pointer_at $((ox + inset + px)) $((oy + inset + py)) "the recording"
  gnome_click_now "${parar[@]}"
  stopped_at=$(date +%s.%N)
  local summary
  summary=$(read_summary)
  echo "summary: $summary"
  close_telvrin
  expect_exit
  check_stream "$work/movie.avi" rawvideo "$(summary_frames "$summary")"
  picture_under $((ox + inset)) $((oy + inset)) "$area_width" "$area_height" "$work/under.png"
  check_pointer_frames "$work/movie.avi" "$work/under.png" "$px" "$py" until_parar
}

start_screen
eval "$steps"
echo "PASS ($wanted)"
