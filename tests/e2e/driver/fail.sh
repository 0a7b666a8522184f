# How a scenario fails, saying why and showing the screen and the logs, or is
# skipped.
# Sourced by drive_telvrin.sh.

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
