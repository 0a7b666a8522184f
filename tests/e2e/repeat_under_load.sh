#!/usr/bin/env bash
# Runs end-to-end scenarios again and again with both cores kept busy, to
# find the ones that fail now and then: a scenario that fails one run in ten
# fails a submission. Not part of the test command; run it by hand after a
# release build (scripts/test.sh makes one):
#
#   bash tests/e2e/repeat_under_load.sh TIMES SCENARIO...
#
# e.g. "... 5 gnome_two_monitors gnome_uncompressed uncompressed". Prints a
# line for each run and a count at the end; exits non-zero when any run
# failed. BUILD (default build/release) names the build to drive.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build/release}
times=${1:?how many times}
shift
(($#)) || { echo "name at least one scenario" >&2; exit 2; }

busy=()
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null' EXIT

passed=0 failed=0
for ((i = 1; i <= times; i++)); do
  for scenario in "$@"; do
    output=$(bash "$root/tests/e2e/drive_telvrin.sh" "$build/src/ui/qt/telvrin" \
      "$build/tests/e2e/tlvr_clipboard_text" "$build" "$scenario" 2>&1)
    status=$?
    if ((status == 0)); then
      passed=$((passed + 1))
      echo "run $i $scenario: passed"
    else
      failed=$((failed + 1))
      echo "run $i $scenario: FAILED ($status) $(grep -m1 -o 'FAIL.*' <<<"$output")"
    fi
  done
done
echo "$passed passed, $failed failed"
((failed == 0))
