#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it for about a minute from the
# committed seed corpus: any difference between the scanner and the
# reference, or any sanitizer report, fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON
cmake --build build-fuzz -j4 --target fuzz_scanners
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/corpus/* "$corpus"/
./build-fuzz/fuzz/fuzz_scanners -max_total_time="${FUZZ_SECONDS:-60}" \
  -max_len=4096 -timeout=20 -print_final_stats=1 "$corpus"
