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
#
# This file holds the scenarios' table and what each scenario needs; the
# rest is in driver/ beside it, sourced below: sessions_*.sh start each kind
# of session; window.sh, program.sh, pointer.sh and message_boxes.sh drive
# the program; movie_checks.sh, window_checks.sh and frame_folder.sh check
# what it did; scenarios_*.sh are the steps the table names, in groups.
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

# The parts, in driver/: functions, and the few settings they share.
source "$e2e_folder/driver/fail.sh"
source "$e2e_folder/driver/sessions.sh"
source "$e2e_folder/driver/sessions_x11.sh"
source "$e2e_folder/driver/sessions_wine.sh"
source "$e2e_folder/driver/sessions_sway.sh"
source "$e2e_folder/driver/sessions_gnome.sh"
source "$e2e_folder/driver/portal_grants.sh"
source "$e2e_folder/driver/window.sh"
source "$e2e_folder/driver/program.sh"
source "$e2e_folder/driver/pointer.sh"
source "$e2e_folder/driver/message_boxes.sh"
source "$e2e_folder/driver/frame_folder.sh"
source "$e2e_folder/driver/movie_checks.sh"
source "$e2e_folder/driver/window_checks.sh"
source "$e2e_folder/driver/scenarios_recording.sh"
source "$e2e_folder/driver/scenarios_kill.sh"
source "$e2e_folder/driver/scenarios_x11.sh"
source "$e2e_folder/driver/scenarios_click_and_drag.sh"
source "$e2e_folder/driver/scenarios_install.sh"
source "$e2e_folder/driver/scenarios_full_disk.sh"
source "$e2e_folder/driver/scenarios_wayland.sh"
source "$e2e_folder/driver/scenarios_windows.sh"
source "$e2e_folder/driver/scenarios_gnome.sh"

start_screen
eval "$steps"
echo "PASS ($wanted)"
