# Shared by the project's shell scripts: installing missing Debian packages,
# starting a private X server (and a window manager on it) or a headless
# Wayland compositor (sway, with XWayland), and ending what was started when
# the script exits. Source it from bash:
#
#   source "$root/scripts/lib.sh"
#
# It works under `set -euo pipefail`. Sourcing it sets the shell's EXIT trap:
# add clean-up steps with tlvr_at_exit instead of setting another trap.

# Clean-up steps, run newest first when the shell exits: a process started
# here is ended before the X server it talks to, a folder is unmounted
# before it is removed, and so on, in the reverse of the order of set-up.
tlvr_exit_steps=()

# Runs the command line $1 (with eval) when the shell exits.
tlvr_at_exit() {
  tlvr_exit_steps+=("$1")
}

# Ends process $1 when the shell exits.
tlvr_end_at_exit() {
  tlvr_at_exit "tlvr_end_process $1"
}

# Ends process $1: asks it to end, gives it 5 s, then kills it. A process
# that has ended already is no error.
tlvr_end_process() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

tlvr_run_exit_steps() {
  local i
  for ((i = ${#tlvr_exit_steps[@]} - 1; i >= 0; i--)); do
    eval "${tlvr_exit_steps[i]}" || true
  done
  tlvr_exit_steps=()
}
trap tlvr_run_exit_steps EXIT

# Installs those of the Debian packages named as arguments that are not
# installed yet, through sudo when not root. Prints what it installs.
tlvr_install_missing() {
  local package missing=() sudo=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  ((EUID == 0)) || sudo=(sudo)
  echo "== installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
}

# Starts a private Xvfb with one screen of $1 pixels (e.g. 1280x1024) at $3
# bits of colour (default 24), waits up to 30 s until it takes clients, and
# exports DISPLAY. Its messages go to the file $2 (default: nowhere). It is
# ended at exit. Returns non-zero when it does not come up.
tlvr_start_xvfb() {
  local size=$1 log=${2:-/dev/null} depth=${3:-24} display_file pid
  display_file=$(mktemp)
  # -displayfd: Xvfb picks a free display and writes its number once it
  # listens. -noreset: by default the server resets when its last client
  # leaves, and drops every connection still being set up at that moment;
  # a poll such as xprop's, ending just as a window manager or the program
  # connects, then made that one fail to open the display.
  Xvfb -displayfd 3 -screen 0 "${size}x$depth" -nolisten tcp -noreset 3>"$display_file" 2>"$log" &
  pid=$!
  tlvr_end_at_exit "$pid"
  for _ in $(seq 300); do
    [[ -s "$display_file" ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -s "$display_file" ]]; then
    rm -f "$display_file"
    return 1
  fi
  export DISPLAY=":$(tr -d '\n' <"$display_file")"
  rm -f "$display_file"
}

# Starts openbox on $DISPLAY and waits until it manages the screen; its
# messages go to the file $1. It is ended at exit. Returns non-zero when it
# does not come up.
tlvr_start_openbox() {
  local log=$1 pid
  openbox --sm-disable >"$log" 2>&1 &
  pid=$!
  tlvr_end_at_exit "$pid"
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  tlvr_end_process "$pid"
  return 1
}

# Starts a headless sway (wlroots' headless backend, drawn in software) as
# the ordinary user $1, which must exist: sway refuses to run as root. Its
# files go to folder $2, made here for that user: its runtime folder (the
# Wayland socket), config, log (sway.log) and the user's home. Its one output
# is $3 pixels (e.g. 1280x1024) and shows picture $4, when given, as its
# background (through swaybg). Windows float where they are put, without
# borders, as on a stacking desktop. XWayland starts when the first X client
# connects.
#
# Exports WAYLAND_DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK and DISPLAY (XWayland's),
# so that grim, swaymsg and X clients run from this shell reach the session;
# when this shell runs as root, XWayland lets root in. Sets the array
# tlvr_as_session_user: a command prefix that runs a command as that user in
# the session (its D-Bus session bus too). Sway and its D-Bus session are
# ended at exit. Returns non-zero when sway does not come up.
tlvr_start_sway() {
  local user=$1 folder=$2 size=$3 background=${4:-} group pid socket env_file
  group=$(id -g "$user") || return 1
  install -d -o "$user" -g "$group" -m 755 "$folder"
  install -d -o "$user" -g "$group" -m 700 "$folder/run" "$folder/home"
  {
    echo "output * mode $size position 0 0${background:+ bg $background fill}"
    echo "default_border none"
    echo "default_floating_border none"
    echo "focus_follows_mouse no"
    echo 'for_window [class=".*"] floating enable'
    echo 'for_window [app_id=".*"] floating enable'
    echo "xwayland enable"
  } >"$folder/sway.config"
  chmod 644 "$folder/sway.config"
  local as_user=(setpriv --reuid="$user" --regid="$group" --init-groups)
  "${as_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$folder/home" USER="$user" \
    LOGNAME="$user" XDG_RUNTIME_DIR="$folder/run" WLR_BACKENDS=headless WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 dbus-run-session -- sway -c "$folder/sway.config" \
    >"$folder/sway.log" 2>&1 &
  pid=$!
  tlvr_at_exit "tlvr_end_sway $pid '$folder/run/sway-ipc.sock'"
  for _ in $(seq 300); do
    socket=$(compgen -G "$folder/run/sway-ipc.*.sock" | head -1) || true
    [[ -n "$socket" ]] && SWAYSOCK=$socket swaymsg -t get_version >/dev/null 2>&1 && break
    socket=""
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$socket" ]] || return 1
  ln -sf "$socket" "$folder/run/sway-ipc.sock"
  # Sway's own environment names its Wayland socket, XWayland's display and
  # the D-Bus session; a command it runs writes it down.
  env_file="$folder/run/session.env"
  SWAYSOCK=$socket swaymsg exec "env >'$env_file.new' && mv '$env_file.new' '$env_file'" \
    >/dev/null || return 1
  for _ in $(seq 100); do
    [[ -s "$env_file" ]] && break
    sleep 0.1
  done
  [[ -s "$env_file" ]] || return 1
  local name value
  for name in WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS; do
    value=$(sed -n "s/^$name=//p" "$env_file")
    [[ -n "$value" ]] || { echo "sway's environment has no $name" >&2; return 1; }
    printf -v "$name" '%s' "$value"
  done
  export WAYLAND_DISPLAY DISPLAY XDG_RUNTIME_DIR="$folder/run" SWAYSOCK=$socket
  tlvr_as_session_user=("${as_user[@]}" env -u QT_QPA_PLATFORM -u XDG_CACHE_HOME
                        -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$folder/home" USER="$user"
                        LOGNAME="$user" XDG_RUNTIME_DIR="$folder/run"
                        WAYLAND_DISPLAY="$WAYLAND_DISPLAY" DISPLAY="$DISPLAY"
                        DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" SWAYSOCK="$socket")
  # XWayland lets in only the user who runs it; its first client starts it.
  if ((EUID == 0)); then
    "${tlvr_as_session_user[@]}" xhost "+SI:localuser:root" >/dev/null || return 1
  fi
}

# Ends the sway started by tlvr_start_sway as process $1 (dbus-run-session)
# with IPC socket $2: asks sway to exit, after which dbus-run-session ends
# the session bus and itself; killed when that takes over 5 s.
tlvr_end_sway() {
  local pid=$1 socket=$2
  SWAYSOCK=$socket swaymsg exit >/dev/null 2>&1 || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  tlvr_end_process "$pid"
}

# The folder of this file, for the files it uses beside it.
tlvr_lib_folder=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Starts a headless GNOME Shell (gnome-shell --headless: mutter drawing in
# software, with Xwayland) as the ordinary user $1, which must exist, and
# the ScreenCast desktop portal behind it: PipeWire and WirePlumber, the
# portal's front end (xdg-desktop-portal) and GNOME's back end
# (xdg-desktop-portal-gnome), all on a D-Bus session bus of their own. Its
# files go to folder $2, made here for that user: its runtime folder, the
# user's home, and a log of each program (gnome-shell.log, ...). Each
# further argument adds a virtual monitor of that many pixels (e.g.
# 1280x800); mutter puts them side by side, left to right, the first one
# the primary, with the top bar.
#
# Exports WAYLAND_DISPLAY, DISPLAY (Xwayland's) and XDG_RUNTIME_DIR, so that
# X clients run from this shell reach the session; when this shell runs as
# root, Xwayland lets root in. Sets the array tlvr_as_session_user: a
# command prefix that runs a command as that user in the session (its D-Bus
# session bus, Xwayland's authority file too), and tlvr_gnome_shell_pid.
# Returns once the shell has started up, with no overview shown, and the
# portal can restore a grant (see tlvr_gnome_grant); returns non-zero when
# something does not come up in time. Everything is ended at exit.
tlvr_start_gnome() {
  local user=$1 folder=$2
  shift 2
  local group run home monitors=() size
  tlvr_gnome_shell_pid=""
  group=$(id -g "$user") || return 1
  run=$folder/run home=$folder/home
  install -d -o "$user" -g "$group" -m 755 "$folder"
  install -d -o "$user" -g "$group" -m 700 "$run" "$home"
  for size in "$@"; do monitors+=(--virtual-monitor "$size"); done
  # Xwayland's socket goes here, and only root may make the folder.
  [[ -d /tmp/.X11-unix ]] || mkdir -m 1777 /tmp/.X11-unix
  tlvr_gnome_prepare_home "$user" "$home"

  local as_user=(setpriv --reuid="$user" --regid="$group" --init-groups)
  # GNOME's settings come from a key file in the home made above rather
  # than from dconf: nothing to start for them, nothing kept afterwards.
  # gnome-shell 43 talks to logind on the system bus when /run/systemd/seats
  # exists, and dies when there is no system bus: it gets an empty one of
  # its own, where nobody answers for logind. Cairo draws GTK's windows (the
  # portal's dialog), with no GPU to draw with.
  local session_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user"
                     LOGNAME="$user" LANG=C.UTF-8 XDG_RUNTIME_DIR="$run"
                     DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
                     DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/system-bus"
                     XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome
                     WAYLAND_DISPLAY=wayland-0 GSETTINGS_BACKEND=keyfile NO_AT_BRIDGE=1
                     GSK_RENDERER=cairo)
  # Both buses are the session's own, ended with it. On the session bus only
  # the permission store starts on demand: the portal's front end starts
  # when the back end is ready for it, not when the first program (GTK, in
  # the back end itself) asks for it, and nothing else the desktop would
  # start on demand (GTK's portal back end, the document portal, ...) runs.
  install -d "$folder/services"
  cp /usr/share/dbus-1/services/org.freedesktop.impl.portal.PermissionStore.service \
    "$folder/services/"
  tlvr_gnome_bus_config "$folder/services" >"$folder/session-bus.conf"
  tlvr_gnome_bus_config >"$folder/system-bus.conf"
  tlvr_gnome_start "$folder" system-bus "${as_user[@]}" "${session_env[@]}" \
    dbus-daemon --config-file="$folder/system-bus.conf" --address="unix:path=$run/system-bus" \
    --nofork --nopidfile || return 1
  tlvr_gnome_start "$folder" session-bus "${as_user[@]}" "${session_env[@]}" \
    dbus-daemon --config-file="$folder/session-bus.conf" --address="unix:path=$run/bus" \
    --nofork --nopidfile || return 1
  tlvr_gnome_wait 10 "the D-Bus sockets" test -S "$run/bus" -a -S "$run/system-bus" || return 1
  tlvr_gnome_start "$folder" pipewire "${as_user[@]}" "${session_env[@]}" pipewire || return 1
  tlvr_gnome_wait 10 "PipeWire's socket" test -S "$run/pipewire-0" || return 1
  tlvr_gnome_start "$folder" wireplumber "${as_user[@]}" "${session_env[@]}" wireplumber || return 1

  tlvr_gnome_start "$folder" gnome-shell "${as_user[@]}" "${session_env[@]}" \
    gnome-shell --headless "${monitors[@]}" --wayland-display wayland-0 --sm-disable || return 1
  tlvr_gnome_shell_pid=$tlvr_gnome_started
  tlvr_at_exit "tlvr_gnome_forget_display $tlvr_gnome_shell_pid"
  # Xwayland starts with the shell. Its display and authority file are on
  # its command line.
  local xwayland="" arguments
  tlvr_gnome_wait 90 "Xwayland" tlvr_gnome_find_xwayland || return 1
  xwayland=$tlvr_gnome_xwayland
  mapfile -d '' -t arguments <"/proc/$xwayland/cmdline"
  DISPLAY="" XAUTHORITY=""
  local i
  for ((i = 1; i < ${#arguments[@]}; i++)); do
    [[ ${arguments[i]} == :[0-9]* && -z $DISPLAY ]] && DISPLAY=${arguments[i]}
    [[ ${arguments[i]} == -auth ]] && XAUTHORITY=${arguments[i + 1]}
  done
  if [[ -z $DISPLAY ]]; then
    echo "no display on Xwayland's command line: ${arguments[*]}" >&2
    return 1
  fi
  export WAYLAND_DISPLAY=wayland-0 DISPLAY XDG_RUNTIME_DIR=$run
  tlvr_as_session_user=("${as_user[@]}" env -u QT_QPA_PLATFORM -u XDG_CACHE_HOME
                        -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" USER="$user"
                        LOGNAME="$user" XDG_RUNTIME_DIR="$run" WAYLAND_DISPLAY=wayland-0
                        DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY"
                        DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
                        XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland)
  # GNOME's back end finds a grant's monitors in a list it asks mutter for
  # (GetCurrentState) once it is on the bus: a grant brought before mutter
  # answered opens the dialog instead. A watch on the bus sees the answer.
  # The back end starts while the shell does: it needs the Wayland socket,
  # up since Xwayland is, and waits for mutter's services on the bus.
  tlvr_gnome_start "$folder" bus-watch "${as_user[@]}" "${session_env[@]}" \
    dbus-monitor --profile --session "type='method_call',member='GetCurrentState'" \
    "type='method_return'" || return 1
  local watch=$tlvr_gnome_started
  tlvr_gnome_wait 10 "the bus watch" grep -q NameLost "$folder/bus-watch.log" || return 1
  tlvr_gnome_start "$folder" xdg-desktop-portal-gnome "${as_user[@]}" "${session_env[@]}" \
    DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" /usr/libexec/xdg-desktop-portal-gnome || return 1
  tlvr_gnome_wait 30 "Xwayland to take clients" "${tlvr_as_session_user[@]}" xdpyinfo || return 1
  # Xwayland lets in only the user who runs it.
  if ((EUID == 0)); then
    "${tlvr_as_session_user[@]}" xhost "+SI:localuser:root" >/dev/null || return 1
  fi
  # Services the bus starts on demand (the permission store, ...) find the
  # session's displays.
  "${tlvr_as_session_user[@]}" dbus-update-activation-environment DISPLAY XAUTHORITY || return 1

  # The test extension gives the shell's Eval (unsafe mode) and closes the
  # overview the shell opens when it has started.
  tlvr_gnome_wait 90 "gnome-shell to start up" tlvr_gnome_is '!Main.layoutManager._startingUp &&
    !Main.overview.visible && !Main.overview.animationInProgress' || return 1

  # The back end's ScreenCast shows up once it has found mutter's. The
  # front end reads what the back end offers only as it starts, so it comes
  # after.
  tlvr_gnome_wait 30 "the ScreenCast of GNOME's portal" "${tlvr_as_session_user[@]}" gdbus call \
    --session --dest org.freedesktop.impl.portal.desktop.gnome \
    --object-path /org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get \
    org.freedesktop.impl.portal.ScreenCast AvailableSourceTypes || return 1
  local back_end
  back_end=$("${tlvr_as_session_user[@]}" gdbus call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetNameOwner \
    org.freedesktop.impl.portal.desktop.gnome | grep -oE ':[0-9.]+') || return 1
  tlvr_gnome_wait 30 "mutter's monitors to reach GNOME's portal" awk -v to="$back_end" '
      $1 == "mc" && $4 == to && $8 == "GetCurrentState" { asked[$3] = 1 }
      $1 == "mr" && $5 == to && ($6 in asked) { answered = 1; exit }
      END { exit !answered }' "$folder/bus-watch.log" || return 1
  tlvr_end_process "$watch"
  tlvr_gnome_start "$folder" xdg-desktop-portal "${as_user[@]}" "${session_env[@]}" \
    DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" /usr/libexec/xdg-desktop-portal || return 1
  tlvr_gnome_wait 30 "the portal's ScreenCast" "${tlvr_as_session_user[@]}" gdbus call --session \
    --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.ScreenCast version \
    >/dev/null || return 1
}

# A D-Bus daemon's configuration for a test session: anyone of the session
# may own any name and call anyone; programs start on demand from folder $1
# only, if given.
tlvr_gnome_bus_config() {
  cat <<CONFIG
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  ${1:+<servicedir>$1</servicedir>}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONFIG
}

# The user's home $2 for a test session of user $1: GNOME's settings for a
# machine nobody sits at (no animations, no screen lock, no welcome tour,
# no notification banners over what is recorded) and the test extension
# (tests/support/gnome-shell/), which gnome-shell enables as it starts.
tlvr_gnome_prepare_home() {
  local user=$1 home=$2 extension=tlvr-test-harness@tlvr
  mkdir -p "$home/.config/glib-2.0/settings" "$home/.local/share/gnome-shell/extensions"
  cat >"$home/.config/glib-2.0/settings/keyfile" <<SETTINGS
[org/gnome/desktop/interface]
enable-animations=false

[org/gnome/desktop/notifications]
show-banners=false

[org/gnome/desktop/screensaver]
lock-enabled=false

[org/gnome/desktop/session]
idle-delay=uint32 0

[org/gnome/shell]
welcome-dialog-last-shown-version='9999'
disable-user-extensions=false
enabled-extensions=['$extension']
SETTINGS
  cp -r "$tlvr_lib_folder/../tests/support/gnome-shell/$extension" \
    "$home/.local/share/gnome-shell/extensions/"
  chown -R "$user:$(id -g "$user")" "$home"
}

# Starts the command after $1 and $2 in the background, its output going to
# $1/$2.log, and ends it at exit. Sets tlvr_gnome_started to its process id.
tlvr_gnome_start() {
  local folder=$1 name=$2
  shift 2
  "$@" >"$folder/$name.log" 2>&1 &
  tlvr_gnome_started=$!
  tlvr_end_at_exit "$tlvr_gnome_started"
}

# Runs the command after $1 and $2 every 0.1 s until it succeeds, for up to
# $1 seconds; gives up at once when the session's gnome-shell has ended.
# Says it waited in vain for $2.
tlvr_gnome_wait() {
  local seconds=$1 what=$2 tries
  shift 2
  for ((tries = seconds * 10; tries > 0; tries--)); do
    "$@" >/dev/null 2>&1 && return 0
    if [[ -n ${tlvr_gnome_shell_pid:-} ]] && ! kill -0 "$tlvr_gnome_shell_pid" 2>/dev/null; then
      echo "gnome-shell ended while waiting for $what" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "waited $seconds s in vain for $what" >&2
  return 1
}

# Sets tlvr_gnome_xwayland to the process id of the session's Xwayland.
tlvr_gnome_find_xwayland() {
  tlvr_gnome_xwayland=$(pgrep -P "$tlvr_gnome_shell_pid" -x Xwayland | head -1)
  [[ -n $tlvr_gnome_xwayland ]]
}

# Ends gnome-shell process $1, then removes the lock file and socket its
# Xwayland leaves behind in /tmp when the shell is ended: each holds a
# display number. Only a lock file naming that process is removed, so that
# an X server that took the number since is left alone.
tlvr_gnome_forget_display() {
  local pid=$1 lock
  tlvr_end_process "$pid"
  for lock in /tmp/.X*-lock; do
    [[ -f $lock && $(tr -dc 0-9 <"$lock" 2>/dev/null) == "$pid" ]] || continue
    rm -f "$lock" "/tmp/.X11-unix/X$(basename "$lock" | tr -dc 0-9)"
  done
}

# Prints what gnome-shell makes of the JavaScript $1 (Eval, which the test
# extension allows), as a string; fails when it throws.
tlvr_gnome_eval() {
  local said
  said=$("${tlvr_as_session_user[@]}" gdbus call --session --dest org.gnome.Shell \
    --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1") || return 1
  [[ $said == "(true, '"*"')" ]] || { echo "$said" >&2; return 1; }
  said=${said#"(true, '"}
  printf '%s\n' "${said%"')"}"
}

# True when the JavaScript expression $1 is true in gnome-shell.
tlvr_gnome_is() {
  [[ $(tlvr_gnome_eval "$1") == true ]]
}

# Prints the session's monitors, one a line, in the order mutter lists
# them (the order they were made in): the connector's name, which is also
# the name Wayland clients see for the output (e.g. Meta-0), and the string
# by which the portal's GNOME back end finds the monitor again,
# "vendor:product:serial".
tlvr_gnome_monitors() {
  local state
  state=$("${tlvr_as_session_user[@]}" gdbus call --session --dest org.gnome.Mutter.DisplayConfig \
    --object-path /org/gnome/Mutter/DisplayConfig \
    --method org.gnome.Mutter.DisplayConfig.GetCurrentState) || return 1
  # Each monitor starts with ((connector, vendor, product, serial), ...;
  # the logical monitors after them name theirs without the double bracket.
  grep -oE "\(\('[^']*', '[^']*', '[^']*', '[^']*'\)" <<<"$state" |
    awk -F"'" '{print $2, $4 ":" $6 ":" $8}'
}

# Writes a grant into the desktop portal's permission store as GNOME's back
# end keeps one once the user chose "Share" with "Remember this selection":
# the monitors numbered as arguments (0 the first, as tlvr_gnome_monitors
# lists them), for any program that is not sandboxed. Prints the grant's
# restore token: a ScreenCast session that brings it shares those monitors
# at Start, with no dialog.
tlvr_gnome_grant() {
  local matches=() token now streams="" stream=0 index
  mapfile -t matches < <(tlvr_gnome_monitors | awk '{print $2}')
  for index in "$@"; do
    [[ -n ${matches[index]:-} ]] || { echo "no monitor $index: ${matches[*]}" >&2; return 1; }
    streams+="${streams:+, }(uint32 $stream, uint32 1, <'${matches[index]}'>)"
    stream=$((stream + 1))
  done
  token=$(cat /proc/sys/kernel/random/uuid)
  now=$(($(date +%s%N) / 1000))
  # The back end's data: its name, its format's version, then when the
  # grant was made and last used (microseconds) and a stream for each
  # monitor (its number, the kind of source, 1 a monitor, and the match).
  "${tlvr_as_session_user[@]}" gdbus call --session \
    --dest org.freedesktop.impl.portal.PermissionStore \
    --object-path /org/freedesktop/impl/portal/PermissionStore \
    --method org.freedesktop.impl.portal.PermissionStore.Set screencast true "$token" \
    "{'': ['yes']}" "<('GNOME', uint32 1, <(int64 $now, int64 $now, [$streams])>)>" \
    >/dev/null || return 1
  echo "$token"
}
