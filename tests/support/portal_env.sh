#!/bin/sh
# Runs a test program the way a desktop session would host it: on a private
# session bus, with a PipeWire daemon and WirePlumber (which links streams)
# of its own, all ended afterwards. The program learns the daemon's process
# id from TLVR_TEST_PIPEWIRE_PID. Without these tools the program runs as it
# is and skips what needs them.
set -u
for tool in dbus-run-session pipewire wireplumber; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "portal_env.sh: $tool is not installed; running without a desktop session"
    exec "$@"
  fi
done
runtime=$(mktemp -d /tmp/tlvr-portal-XXXXXX) || exit 1
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime" XDG_STATE_HOME="$runtime/state"
# PipeWire's own portal module watches who owns the portal's bus name; the
# tests' stand-in takes and gives up that name many times a run, which that
# module does not survive (PipeWire 0.3.65 was seen to crash in libdbus). It
# has nothing to do here, where the portal lives in the test program itself.
conf=/etc/pipewire/pipewire.conf
[ -f "$conf" ] || conf=/usr/share/pipewire/pipewire.conf
export TLVR_PIPEWIRE_CONF="$runtime/pipewire.conf"
awk '/name = libpipewire-module-portal/ { skip = 1 }
     skip && /^    }/ { skip = 0; next }
     !skip' "$conf" >"$TLVR_PIPEWIRE_CONF"
# A bus of the test's own that starts nothing by itself: on a desktop with
# the real portal (or any other service) installed, D-Bus activation would
# otherwise start it here beside, or instead of, the test's stand-in.
cat >"$runtime/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-run-session --config-file="$runtime/bus.conf" -- sh -c '
  pipewire -c "$TLVR_PIPEWIRE_CONF" >"$XDG_RUNTIME_DIR/pipewire.log" 2>&1 &
  pw=$!
  i=0
  while [ ! -S "$XDG_RUNTIME_DIR/pipewire-0" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  wireplumber >"$XDG_RUNTIME_DIR/wireplumber.log" 2>&1 &
  wp=$!
  TLVR_TEST_PIPEWIRE_PID=$pw "$@"
  rc=$?
  kill $wp $pw 2>/dev/null
  wait
  if [ $rc -ne 0 ]; then
    echo "--- pipewire log"; tail -20 "$XDG_RUNTIME_DIR/pipewire.log"
    echo "--- wireplumber log"; tail -20 "$XDG_RUNTIME_DIR/wireplumber.log"
  fi
  exit $rc' portal_env "$@"
rc=$?
rm -rf "$runtime"
exit $rc
