#!/usr/bin/env bash
# Runs the static-data check on one object and passes when the check refuses
# it (exit status 1) and names the expected symbol.
#   expect_refused.sh CHECK OBJECT SYMBOL
set -uo pipefail
out=$("$1" "$2" 2>&1)
rc=$?
echo "$out"
if [ $rc -ne 1 ]; then
  echo "expected exit status 1, got $rc" >&2
  exit 1
fi
if ! grep -qF -- "$3" <<<"$out"; then
  echo "the report does not name $3" >&2
  exit 1
fi
