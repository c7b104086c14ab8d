#!/usr/bin/env bash
# Hammers the end of a batch, where the list is deleted: second batches
# started one after another around the moment the first batch ends, and a
# new list renamed over the old one as the first batch turns to deleting. Counts the tries in which an entry
# ran twice and those in which a new list was deleted unread. Both counts
# must be 0.
#
#   scripts/hammer-list-end.sh [tries]      # 200 by default
#
# BATCHUNINST and STAND_IN name the tool and the stand-in uninstaller to use
# (by default those in build/, which it builds). DELAY_US, set, runs the
# first batch of each try under strace with every rename and unlink it makes
# held that many microseconds, to widen whatever window its end leaves.
set -euo pipefail
cd "$(dirname "$0")/.."
tries=${1:-200}
if [ -z "${BATCHUNINST:-}" ]; then
  cmake -S . -B build >/dev/null
  cmake --build build -j "$(nproc)" --target batchuninst stand_in_uninstaller >/dev/null
fi
tool=$(realpath "${BATCHUNINST:-build/batchuninst}")
stand_in=$(realpath "${STAND_IN:-build/tests/stand_in_uninstaller}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/windows"
cp "$stand_in" "$work/windows/Dolm0411.exe"
export WINDIR="$work/windows" STAND_IN_LOG="$work/runs.log"
list="$work/uninstall.lst"
first_batch=("$tool")
if [ -n "${DELAY_US:-}" ]; then
  calls=unlink,unlinkat,rename,renameat,renameat2
  first_batch=(strace -qq -o /dev/null -e trace=$calls -e inject=$calls:delay_enter="$DELAY_US" "$tool")
fi


ran_twice=0
for ((try = 0; try < tries; ++try)); do
  rm -f "$STAND_IN_LOG"
  printf 'a.log\r\nb.log\r\nc.log\r\n' >"$list"
  "${first_batch[@]}" "$list" 2>/dev/null &
  first=$!
  while kill -0 "$first" 2>/dev/null; do "$tool" "$list" 2>/dev/null || true; done
  wait "$first" || true
  for _ in 1 2 3; do "$tool" "$list" 2>/dev/null || true; done
  runs=$(wc -l <"$STAND_IN_LOG")
  [ "$runs" -eq 3 ] || ran_twice=$((ran_twice + 1))
done

# One new list, renamed over the old one as soon as the last uninstaller
# run has logged its end, which is when the batch turns to deleting.
deleted_unread=0
for ((try = 0; try < tries; ++try)); do
  rm -f "$STAND_IN_LOG"
  printf 'a.log\r\nb.log\r\nc.log\r\n' >"$list"
  printf 'new.log\r\n' >"$list.new"
  "${first_batch[@]}" "$list" 2>/dev/null &
  first=$!
  until [ -f "$STAND_IN_LOG" ] && [ "$(wc -l <"$STAND_IN_LOG")" -ge 3 ]; do
    kill -0 "$first" 2>/dev/null || break
  done
  mv -f "$list.new" "$list"
  wait "$first" || true
  [ -e "$list" ] || deleted_unread=$((deleted_unread + 1))
done

echo "second batches around the end: an entry ran twice in $ran_twice of $tries tries"
echo "new lists renamed over the old one around the end: deleted unread in $deleted_unread of $tries tries"
[ "$ran_twice" -eq 0 ] && [ "$deleted_unread" -eq 0 ]
