#!/usr/bin/env bash
# Fails when an object file or static library holds writable static data:
# symbols in the data or bss sections (nm types D, d, B, b, also G/g/S/s for
# small data). Constant tables (R, r) and code are fine.
set -euo pipefail
status=0
for f in "$@"; do
  bad=$(nm -C --defined-only "$f" 2>/dev/null | awk '$2 ~ /^[DdBbGgSs]$/ {print}' | grep -v -E ' (__odr_asan|__asan_|__ubsan|___asan)' || true)
  if [ -n "$bad" ]; then
    echo "error: writable static data in $f:" >&2
    echo "$bad" >&2
    status=1
  fi
done
exit $status
