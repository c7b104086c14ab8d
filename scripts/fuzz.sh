#!/usr/bin/env bash
# Builds the list reader's fuzzer with clang and runs it from the seed corpus
# for FUZZ_SECONDS (60 unless set) with a fixed seed. It prints a summary; on
# a crash or a mismatch it prints the fuzzer's whole log and the failing
# input in hex: add that to fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DBATCHUNINST_FUZZ=ON -DBUILD_TESTING=OFF \
  -DBATCHUNINST_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$(nproc)" --target listreader_fuzzer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/found" "$work/failures"
# New inputs go to the first folder, so the seed corpus stays as committed.
if ! build-fuzz/fuzz/listreader_fuzzer -seed=1 -max_total_time="$seconds" -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$work/failures/" "$work/found" fuzz/corpus \
  >"$work/fuzz.log" 2>&1; then
  cat "$work/fuzz.log"
  for input in "$work"/failures/*; do
    echo "Failing input $(basename "$input"), in hex:"
    od -An -tx1 -v "$input"
  done
  exit 1
fi
# The summary, from the log's last figures. A log that lacks them (the
# fuzzer's format changed, say) fails the run with the log shown and what is
# missing named, rather than ending without a word.
runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9][0-9]*\).*/\1/p' "$work/fuzz.log" | tail -n 1)
corpus=$(sed -n 's/.*\(corp: [0-9]*\/[0-9a-zA-Z]*\).*/\1/p' "$work/fuzz.log" | tail -n 1)
missing=()
[ -n "$runs" ] || missing+=('the runs ("stat::number_of_executed_units: N")')
[ -n "$corpus" ] || missing+=('the corpus ("corp: N/SIZE")')
if [ ${#missing[@]} -gt 0 ]; then
  cat "$work/fuzz.log"
  echo "fuzz: no failure found, but the summary cannot be read from the fuzzer's log above:" \
    "it lacks ${missing[0]}${missing[1]:+ and ${missing[1]}}. Has the log's format changed?" >&2
  exit 1
fi
echo "fuzz: list reader, $seconds s, $runs runs, no failure ($corpus)"
