# The Wine session: Wine's folder for the Windows build's programs, on the
# X11 session's Xvfb with openbox.
# Sourced by drive_telvrin.sh.

# Wine's own folder for the Windows programs of this build, made on the first
# start (which takes a while) and shared by the scenarios. Wine's server
# outlives its programs by a few seconds; it is ended with the test.
prepare_wine() {
  export WINEPREFIX=${TLVR_WINEPREFIX:-$build_folder/wine-prefix} WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  mkdir -p "$WINEPREFIX"
  tlvr_at_exit 'wineserver -k 2>/dev/null || true'
}
