#!/usr/bin/env bash
# Installs the Debian package as a user would (apt-get install ./tlvr_….deb),
# runs the installed program as an ordinary user on a private X server (the
# end-to-end scenario installed_package: an uncompressed and a compressed
# movie), removes the package, and checks that nothing of it is left on the
# system. Run as root on Debian 12, with the program's dependencies already
# installed (the test command installs them first).
#
#   deb_package.sh PACKAGE.deb BUILD_FOLDER
#
# BUILD_FOLDER is the CMake build whose end-to-end helpers (the clipboard
# reader) the scenario uses.
set -euo pipefail
deb=$(realpath "$1")
build_folder=$(realpath "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib.sh"

fail() {
  echo "FAIL (deb package): $*" >&2
  exit 1
}
((EUID == 0)) || fail "installing a package needs root"

# Every path of the system's own folders, to compare before and after.
snapshot() {
  find /usr /etc /opt -xdev 2>/dev/null | sort
}
work=$(mktemp -d /tmp/tlvr-package.XXXXXX)
tlvr_at_exit "rm -rf '$work'"
snapshot >"$work/before"

# A package left installed by a failed run would hide what this one does.
if dpkg-query -W -f='${Status}' tlvr 2>/dev/null | grep -q "ok installed"; then
  apt-get purge -y tlvr >/dev/null
  snapshot >"$work/before"
fi
echo "== installing $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/install.log" 2>&1 ||
  fail "apt-get could not install the package: $(tail -n 20 "$work/install.log")"
tlvr_at_exit "dpkg-query -W tlvr >/dev/null 2>&1 && apt-get purge -y tlvr >/dev/null 2>&1"
dpkg-query -W -f='${Status}' tlvr | grep -q "install ok installed" || fail "tlvr is not installed"
command -v telvrin >/dev/null || fail "telvrin is not on the PATH once installed"
for path in /usr/bin/telvrin /usr/share/applications/telvrin.desktop \
  /usr/share/doc/tlvr/copyright /usr/share/man/man1/telvrin.1.gz; do
  [[ -e "$path" ]] || fail "the package did not install $path"
done

echo "== the installed program, run by an ordinary user"
bash "$root/tests/e2e/drive_telvrin.sh" /usr/bin/telvrin \
  "$build_folder/tests/e2e/tlvr_clipboard_text" "$build_folder" installed_package ||
  fail "the installed program did not record as it should"

echo "== removing the package"
DEBIAN_FRONTEND=noninteractive apt-get purge -y tlvr >"$work/remove.log" 2>&1 ||
  fail "apt-get could not remove the package: $(tail -n 20 "$work/remove.log")"
snapshot >"$work/after"
if ! diff "$work/before" "$work/after" >"$work/left"; then
  fail "the system differs after the package came and went:
$(head -n 40 "$work/left")"
fi
echo "== the package installed, ran and went, leaving nothing behind"
