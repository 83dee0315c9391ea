#!/usr/bin/env bash
# Runs one example scenario in virtual time and checks that every machine
# halted clean (exit status 0) and, when given, that an event line holding
# each EXPECTED text appeared.
#   run-example.sh VXLAB SCENARIO.json SECONDS [EXPECTED...]
set -uo pipefail
vxlab=$1 scenario=$2 seconds=$3
shift 3
events=$(mktemp)
trap 'rm -f "$events"' EXIT
"$vxlab" run "$scenario" --virtual-time --for "$seconds" 2>"$events" >/dev/null
status=$?
if [ "$status" -ne 0 ]; then
  cat "$events"
  echo "$scenario: vxlab exited with status $status" >&2
  exit 1
fi
for expected in "$@"; do
  if ! grep -qF -- "$expected" "$events"; then
    cat "$events"
    echo "$scenario: no event line holds: $expected" >&2
    exit 1
  fi
done
echo "$scenario: ok"
