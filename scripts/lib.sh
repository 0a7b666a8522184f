# Shared by the project's shell scripts: installing missing Debian packages,
# starting a private X server (and a window manager on it), and ending what
# was started when the script exits. Source it from bash:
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
