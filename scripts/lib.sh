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
  # listens.
  Xvfb -displayfd 3 -screen 0 "${size}x$depth" -nolisten tcp 3>"$display_file" 2>"$log" &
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
# messages are added to the file $1. It is ended at exit. On a loaded machine
# openbox now and then fails to come up on its first try, so it is given a
# second one. Returns non-zero when neither worked.
tlvr_start_openbox() {
  local log=$1
  tlvr_try_openbox "$log" && return 0
  echo "openbox did not start; trying again" >&2
  tlvr_try_openbox "$log"
}

tlvr_try_openbox() {
  local log=$1 pid
  openbox --sm-disable >>"$log" 2>&1 &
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
