#!/usr/bin/env bash
# scripts/sandbox's progress lines while it sets up and builds: the setup
# script's "setup:" lines and ninja's step counter become "sandbox:" lines on
# standard error; the rest of their output goes to the log only; a failed
# step shows the end of its log and ends the script.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=/dev/null
source "$here/scripts/sandbox"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0
expect() {  # NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $(printf %q "$2")"; echo "  actual:   $(printf %q "$3")"
    failures=$((failures + 1))
  else
    echo "PASS $1"
    passed=$((passed + 1))
  fi
}

fake_build() { for i in $(seq 1 40); do echo "[$i/40] Building CXX object $i.o"; done; echo "ninja: done"; }
said=$( (logged "$work/build.log" build_progress fake_build) 2>&1 >/dev/null)
expect "the build is told in tenths" \
  "$(for i in 4 8 12 16 20 24 28 32 36 40; do echo "sandbox: built $i of 40 steps"; done)" "$said"
expect "the build's whole output is in its log" 41 "$(wc -l <"$work/build.log" | tr -d ' ')"

small_build() { echo "[1/2] a"; echo "[2/2] b"; }
said=$( (logged "$work/small.log" build_progress small_build) 2>&1 >/dev/null)
expect "a build of a few steps says nothing of them" "" "$said"

fake_setup() { echo "Reading package lists..."; echo "setup: installing 2 Debian packages: a b"; echo "Unpacking a"; }
said=$( (logged "$work/setup.log" setup_lines fake_setup) 2>&1 >/dev/null)
expect "the setup's own lines are told" "sandbox: installing 2 Debian packages: a b" "$said"

failing() { echo "step one"; echo "it broke"; return 3; }
set +e
said=$( (logged "$work/fail.log" setup_lines failing) 2>&1 >/dev/null)
status=$?
set -e
expect "a failed step ends the script" 1 "$status"
expect "a failed step shows its log's end and where the log is" \
  "step one
it broke
sandbox: 'failing' failed; its whole output is in $work/fail.log" "$said"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
