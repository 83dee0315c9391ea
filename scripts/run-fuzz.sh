#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a bounded
# time: FUZZ_SECONDS per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON -DVX_CHECK_STATIC_DATA=OFF -DVX_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link"
cmake --build build-fuzz -j"$(nproc)" --target fuzz_rx fuzz_control fuzz_oid fuzz_eapol_key fuzz_keyagent_eapol
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-fuzz/corpus/rx
build-fuzz/bin/fuzz_rx -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 build-fuzz/corpus/rx
mkdir -p build-fuzz/corpus/control
build-fuzz/bin/fuzz_control -max_total_time="$seconds" -max_len=70000 -print_final_stats=1 build-fuzz/corpus/control
mkdir -p build-fuzz/corpus/oid
build-fuzz/bin/fuzz_oid -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 build-fuzz/corpus/oid
mkdir -p build-fuzz/corpus/eapol_key
build-fuzz/bin/fuzz_eapol_key -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 build-fuzz/corpus/eapol_key
mkdir -p build-fuzz/corpus/keyagent_eapol
build-fuzz/bin/fuzz_keyagent_eapol -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 build-fuzz/corpus/keyagent_eapol
