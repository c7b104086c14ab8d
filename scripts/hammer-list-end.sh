#!/usr/bin/env bash
# Hammers the end of a batch, where the list is deleted: second batches
# started one after another around the moment the first batch ends, and a
# new list renamed over the old one as the first batch turns to deleting.
# Counts the tries in which an entry ran twice and those in which a new list
# was deleted unread. Both counts must be 0.
#
#   scripts/hammer-list-end.sh [tries]          # 200 by default
#   scripts/hammer-list-end.sh --wine [tries]   # the 32-bit program under 32-bit Wine
#
# Natively, BATCHUNINST and STAND_IN name the tool and the stand-in
# uninstaller to use (by default those in build/, which it builds), and
# DELAY_US, set, runs the first batch of each try under strace with every
# rename and unlink it makes held that many microseconds, to widen whatever
# window its end leaves. Under Wine, BATCHUNINST names the program (by
# default build-win32/batchuninst.exe, with the stand-in built beside the
# Windows suite); the new list is renamed over the old one from outside
# Wine, where Wine's share modes do not reach.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/wine-env.sh
. scripts/wine-env.sh
wine=""
if [ "${1:-}" = --wine ]; then
  find_wine 32
  shift
fi
tries=${1:-200}

work=$(mktemp -d)
list="$work/uninstall.lst"
if [ -n "$wine" ]; then
  tool=$(realpath "${BATCHUNINST:-build-win32/batchuninst.exe}")
  stand_in=build-win32/tests/windows/stand_in_uninstaller.exe
  [ -f "$tool" ] && [ -f "$stand_in" ] || { echo "build-win32 lacks the program or the stand-in: run scripts/test-windows.sh" >&2; exit 1; }
  trap 'stop_wine; rm -rf "$work"' EXIT
  start_wine "$work/prefix" win32
  cp "$stand_in" "$WINEPREFIX/drive_c/windows/Dolm0411.exe"
  log=$work/runs.log
  export STAND_IN_LOG="Z:${log//\//\\}"
  run_batch() { "$wine" "$tool" "Z:${list//\//\\}" 2>/dev/null; }
  first_batch() { run_batch; }
else
  trap 'rm -rf "$work"' EXIT
  if [ -z "${BATCHUNINST:-}" ]; then
    cmake -S . -B build >/dev/null
    cmake --build build -j "$(nproc)" --target batchuninst stand_in_uninstaller >/dev/null
  fi
  tool=$(realpath "${BATCHUNINST:-build/batchuninst}")
  mkdir "$work/windows"
  cp "$(realpath "${STAND_IN:-build/tests/stand_in_uninstaller}")" "$work/windows/Dolm0411.exe"
  log=$work/runs.log
  export WINDIR="$work/windows" STAND_IN_LOG="$log"
  run_batch() { "$tool" "$list" 2>/dev/null; }
  first_batch() { run_batch; }
  if [ -n "${DELAY_US:-}" ]; then
    calls=unlink,unlinkat,rename,renameat,renameat2
    first_batch() {
      strace -qq -o /dev/null -e trace=$calls -e inject=$calls:delay_enter="$DELAY_US" \
        "$tool" "$list" 2>/dev/null
    }
  fi
fi

ran_twice=0
for ((try = 0; try < tries; ++try)); do
  rm -f "$log"
  printf 'a.log\r\nb.log\r\nc.log\r\n' >"$list"
  first_batch &
  first=$!
  while kill -0 "$first" 2>/dev/null; do run_batch || true; done
  wait "$first" || true
  for _ in 1 2 3; do run_batch || true; done
  [ "$(wc -l <"$log")" -eq 3 ] || ran_twice=$((ran_twice + 1))
done

# One new list, renamed over the old one as soon as the last uninstaller
# run has logged its end, which is when the batch turns to deleting.
deleted_unread=0
for ((try = 0; try < tries; ++try)); do
  rm -f "$log"
  printf 'a.log\r\nb.log\r\nc.log\r\n' >"$list"
  printf 'new.log\r\n' >"$list.new"
  first_batch &
  first=$!
  until [ -f "$log" ] && [ "$(wc -l <"$log")" -ge 3 ]; do
    kill -0 "$first" 2>/dev/null || break
  done
  mv -f "$list.new" "$list"
  wait "$first" || true
  [ -e "$list" ] || deleted_unread=$((deleted_unread + 1))
done

echo "second batches around the end: an entry ran twice in $ran_twice of $tries tries"
echo "new lists renamed over the old one around the end: deleted unread in $deleted_unread of $tries tries"
[ "$ran_twice" -eq 0 ] && [ "$deleted_unread" -eq 0 ]
