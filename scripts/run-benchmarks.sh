#!/usr/bin/env bash
# Runs every benchmark program in a build's bin folder (bench_*) and fails
# when one exits non-zero or reports an error (a benchmark that stops with
# SkipWithError sets error_occurred in its JSON results).
#
#   scripts/run-benchmarks.sh [--full] [BIN_DIR]
#
# By default each benchmark runs briefly (BENCH_MIN_TIME seconds, default
# 0.01), enough to show that it works: this is what CI runs. --full runs them
# for Google Benchmark's usual time, for numbers worth reading. BIN_DIR is
# build/bin unless given. Comparison benchmarks' `NAME ours/other=RATIO`
# lines appear on standard output as the programs print them.
#
# Then the access point's throughput through TAP interfaces
# (bench/ap_throughput.sh, with --brief unless --full): it fails the run when
# it fails, and is skipped with a message when not run as root or when
# iperf3 is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
full=0
if [ "${1:-}" = "--full" ]; then
  full=1
  shift
fi
bindir="${1:-build/bin}"
min_time="${BENCH_MIN_TIME:-0.01}"
limit="${BENCH_TIMEOUT:-600}"

shopt -s nullglob
programs=()
for p in "$bindir"/bench_*; do
  if [ -f "$p" ] && [ -x "$p" ]; then programs+=("$p"); fi
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "error: no benchmark programs (bench_*) in $bindir" >&2
  exit 1
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=()
for p in "${programs[@]}"; do
  name=$(basename "$p")
  args=(--benchmark_out="$out/$name.json" --benchmark_out_format=json)
  if [ $full -eq 0 ]; then args+=(--benchmark_min_time="$min_time"); fi
  echo "== $name"
  rc=0
  timeout "$limit" "$p" "${args[@]}" || rc=$?
  if [ $rc -ne 0 ]; then
    echo "error: $name exited with status $rc" >&2
    failed+=("$name")
    continue
  fi
  if ! python3 - "$out/$name.json" "$name" <<'EOF'
import json, sys
path, name = sys.argv[1], sys.argv[2]
try:
    with open(path) as f:
        results = json.load(f)
except (OSError, ValueError) as e:
    print(f"error: {name} wrote no readable JSON results: {e}", file=sys.stderr)
    sys.exit(1)
runs = results.get("benchmarks", [])
errors = [b for b in runs if b.get("error_occurred")]
for b in errors:
    print(f"error: {name}: {b.get('name', '?')}: {b.get('error_message', '')}", file=sys.stderr)
if not runs:
    print(f"error: {name} ran no benchmark", file=sys.stderr)
sys.exit(1 if errors or not runs else 0)
EOF
  then
    failed+=("$name")
  fi
done

echo "== ap_throughput"
tp_args=()
if [ $full -eq 0 ]; then tp_args+=(--brief); fi
rc=0
timeout "$limit" bench/ap_throughput.sh "${tp_args[@]}" "$bindir" || rc=$?
if [ $rc -eq 77 ]; then
  echo "ap_throughput skipped"
elif [ $rc -ne 0 ]; then
  echo "error: ap_throughput exited with status $rc" >&2
  failed+=(ap_throughput)
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "benchmarks failed: ${failed[*]}" >&2
  exit 1
fi
echo "all ${#programs[@]} benchmark programs ran"
