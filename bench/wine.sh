#!/usr/bin/env bash
# The per-entry cost of the program we ship, the 32-bit batchuninst.exe,
# under 32-bit Wine, against its floor there: spawn_floor_win32, a bare
# CreateProcessA + wait loop, under the same Wine with the same uninstaller.
# Then the cost of its report lines there, with standard error on NUL and on
# a pipe, against report_floor_win32, one WriteFile a line. Last its speed
# reading a 64 MiB list over its own start-up, against tac natively, and the
# parts of that read inside Wine with SSE2 and with the byte loop.
# bench/run.sh runs it last, with its lists; alone:
#
#   bench/wine.sh [runs [ONE_LINE_LIST TWENTY_BYTE_LINES_LIST]]
#
# (7 runs unless given; without lists it writes its own, 64 MiB each).
# Where this machine cannot run 32-bit Wine, it says why and measures
# nothing (scripts/test-windows.sh installs wine32 where the machine can
# start 32-bit programs).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
# shellcheck source=scripts/wine-env.sh
. scripts/wine-env.sh
runs=${1:-7}
one_line_list=${2:-}
short_list=${3:-}
entries=100
title="Overhead per entry under 32-bit Wine ($entries runs of a no-op), median"

if ! find_wine 32 2>/dev/null; then
  echo "$title: skipped, 32-bit Wine is not installed here"
  exit 0
fi

dir=build-bench-win32
configure_cross_build "$dir" cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DBATCHUNINST_BENCHMARKS=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target batchuninst bench_uninstaller \
  spawn_floor_win32 report_floor_win32 report_timer_win32 read_list >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DBATCHUNINST_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target measure >/dev/null
measure=build-bench/bench/measure

mkdir -p "${BENCH_DIR:=$PWD/bench-data}"
work=$(mktemp -d "$BENCH_DIR/wine.XXXXXX")
trap 'stop_wine; rm -rf "$work"' EXIT
if ! start_wine "$work/prefix" win32; then
  echo "$title: skipped, 32-bit Wine does not start on this machine"
  exit 0
fi
cp "$dir/bench/bench_uninstaller.exe" "$WINEPREFIX/drive_c/windows/Dolm0411.exe"
uninstaller='C:\windows\Dolm0411.exe'
list=$work/entries.lst
windows_list="Z:${list//\//\\}"
seq -f 'C:\\logs\\app%05g.log' "$entries" | sed 's/$/\r/' >"$list.orig"

for _ in $(seq "$runs"); do
  cp "$list.orig" "$list"
  "$measure" "$work/tool.result" "$wine" "$dir/batchuninst.exe" "$windows_list" >/dev/null
  cp "$list.orig" "$list"
  "$measure" "$work/floor.result" "$wine" "$dir/bench/spawn_floor_win32.exe" "$uninstaller" \
    "$windows_list" >/dev/null
  cp "$list.orig" "$list"
  "$measure" "$work/durable.result" "$wine" "$dir/bench/spawn_floor_win32.exe" "$uninstaller" \
    "$windows_list" "Z:${work//\//\\}\\floor.record" >/dev/null
done

stats() { awk -v n="$entries" '{ print $1 * 1000 / n }' "$1" | median_and_spread 3; }
read -r tool_ms tool_spread < <(stats "$work/tool.result")
read -r floor_ms floor_spread < <(stats "$work/floor.result")
read -r durable_ms durable_spread < <(stats "$work/durable.result")
ratio=$(awk -v a="$tool_ms" -v b="$floor_ms" 'BEGIN { printf "%.2f", a / b }')
durable_ratio=$(awk -v a="$tool_ms" -v b="$durable_ms" 'BEGIN { printf "%.2f", a / b }')
printf '%-52s %14s %16s %8s %8s\n' "$title" "ms / entry" "min-max" "/ floor" "/ durable"
printf '%-52s %14s %16s %8s %8s\n' "batchuninst.exe" "$tool_ms" "$tool_spread" "$ratio" "$durable_ratio"
printf '%-52s %14s %16s %8s\n' "CreateProcessA + wait loop (floor)" "$floor_ms" "$floor_spread" "1.00"
printf '%-52s %14s %16s %8s\n' "the floor, and two flushes an entry (durable)" "$durable_ms" \
  "$durable_spread" "$(awk -v a="$durable_ms" -v b="$floor_ms" 'BEGIN { printf "%.2f", a / b }')"
verdict=$(awk -v r="$durable_ratio" 'BEGIN { print (r <= 1.05) ? "met" : "missed" }')
echo "  goal: batchuninst.exe within 1.05 of the floor with the same flushes: $verdict"
echo

# Report lines: a UTF-8 list (it starts with the byte-order mark) whose
# every line is a byte that UTF-8 does not have, so one report line a line
# and no uninstaller started, against a list of one such line.
# report_timer_win32 starts the command with its standard error on NUL (a
# character device, as a console is) or on a pipe it drains, and times it
# from inside Wine. Lines per second are the extra lines over the extra time
# between the two lists, so that what a start costs (loading user32 under
# Wine, say) is left out, for the tool and for its floor alike. A pipe costs
# a Wine server round trip a write, NUL none: the pipe's list is shorter.
windows_path() { echo "Z:${1//\//\\}"; }
write_reports_list() {
  awk -v n="$1" 'BEGIN { printf "\357\273\277"; for (i = 0; i < n; i++) printf "\377\r\n" }' >"$2"
}
timer=$dir/bench/report_timer_win32.exe
tool_exe=$(windows_path "$PWD/$dir/batchuninst.exe")
floor_exe=$(windows_path "$PWD/$dir/bench/report_floor_win32.exe")
# Named so that no name is a device's: "nul.lst" would be NUL itself.
for size in few:1 to-nul:500000 to-pipe:20000; do
  write_reports_list "${size#*:}" "$work/${size%:*}.lst"
  "$wine" "$dir/batchuninst.exe" "$(windows_path "$work/${size%:*}.lst")" 2>"$work/${size%:*}.txt" || true
done
# Seconds of one timed run: SINK PROGRAM ARGUMENT.
timed() { "$wine" "$timer" "$1" "$2" "$(windows_path "$3")" | tr -d '\r'; }
for _ in $(seq "$runs"); do
  for sink in nul pipe; do
    echo "$(timed $sink "$tool_exe" "$work/to-$sink.lst") $(timed $sink "$tool_exe" "$work/few.lst")" \
      >>"$work/reports-tool-$sink.times"
    echo "$(timed $sink "$floor_exe" "$work/to-$sink.txt") $(timed $sink "$floor_exe" "$work/few.txt")" \
      >>"$work/reports-floor-$sink.times"
  done
done
# Median and spread of lines per second for SINK over lines of "many few"
# seconds in FILE.
lines_per_s() {
  local extra_lines=$(($(wc -l <"$work/to-$1.txt") - $(wc -l <"$work/few.txt")))
  awk -v n="$extra_lines" '{ print n / ($1 - $2) }' "$2" | median_and_spread 0
}
printf '%-52s %14s %16s %8s\n' "Report lines under 32-bit Wine, median" "lines/s" "min-max" "floor / it"
for sink in nul pipe; do
  read -r floor_rate floor_spread < <(lines_per_s "$sink" "$work/reports-floor-$sink.times")
  read -r tool_rate tool_spread < <(lines_per_s "$sink" "$work/reports-tool-$sink.times")
  slower=$(awk -v f="$floor_rate" -v t="$tool_rate" 'BEGIN { printf "%.2f", f / t }')
  target=$([ "$sink" = nul ] && echo NUL || echo "a pipe")
  printf '%-52s %14s %16s %8s\n' "batchuninst.exe, standard error on $target" "$tool_rate" "$tool_spread" "$slower"
  printf '%-52s %14s %16s %8s\n' "  one WriteFile a line (floor)" "$floor_rate" "$floor_spread" "1.00"
  echo "  goal: within 1.5 times the floor's time a line: $(awk -v r="$slower" 'BEGIN { print (r <= 1.5) ? "met" : "missed" }')"
done
echo

# Reading a 64 MiB list. The program we ship on one line of 64 MiB (loaded,
# its encoding looked at, walked back to its start, reported as too long,
# nothing run), timed inside Wine by report_timer_win32; the time on a list
# of one 300-byte line, read the same way, is taken from it round by round,
# so that what remains is the reading beyond the program's start. Against
# tac natively on the same file, taking turns.
if [ -z "$one_line_list" ]; then
  one_line_list=$work/one.lst short_list=$work/short.lst
  { printf 'C:\\'; head -c $((64 * 1024 * 1024 - 9)) /dev/zero | tr '\0' x; printf '.log\r\n'; } \
    >"$one_line_list"
  awk -v n=$((64 * 1024 * 1024 / 20)) 'BEGIN { for (i = 0; i < n; i++) printf "C:\\xxx%08d.log\r\n", i }' \
    >"$short_list"
fi
{ printf 'C:\\'; head -c 291 /dev/zero | tr '\0' x; printf '.log\r\n'; } >"$work/one-short-line.lst"
list_mib=$(awk -v b="$(stat -c %s "$one_line_list")" 'BEGIN { print b / 1048576 }')
for _ in $(seq "$runs"); do
  long=$(timed nul "$tool_exe" "$one_line_list")
  short=$(timed nul "$tool_exe" "$work/one-short-line.lst")
  echo "$long $short" >>"$work/read-tool.times"
  "$measure" "$work/read-tac.result" tac "$one_line_list" >/dev/null
done
# Median and spread of MiB/s over the seconds in column 1 of FILE, less
# those in column 2 where there is one, line by line.
mib_s() { awk -v m="$list_mib" '{ print m / ($1 - $2) }' "$1" | median_and_spread 0; }
read -r tool_speed tool_spread < <(mib_s "$work/read-tool.times")
awk '{ print $1 }' "$work/read-tac.result" >"$work/read-tac.times"
read -r tac_speed tac_spread < <(mib_s "$work/read-tac.times")
share=$(awk -v t="$tool_speed" -v n="$tac_speed" 'BEGIN { printf "%.2f", t / n }')
printf '%-60s %10s %12s %8s\n' "Reading a 64 MiB list under 32-bit Wine, median" "MiB/s" "min-max" "/ tac"
printf '%-60s %10s %12s %8s\n' "batchuninst.exe, one 64 MiB line, over its start-up" "$tool_speed" \
  "$tool_spread" "$share"
printf '%-60s %10s %12s %8s\n' "  tac, natively" "$tac_speed" "$tac_spread" "1.00"
echo "  goal: at least 0.8 of tac's native speed: $(awk -v r="$share" 'BEGIN { print (r >= 0.8) ? "met" : "missed" }')"
echo

# The parts of the read inside Wine (read_list.exe): the load with its look
# for plain ASCII, the rest of the encoding look, and the walk, with SSE2
# (chosen at run time, as the program does) and with the byte loop.
reader=$dir/bench/read_list.exe
for _ in $(seq "$runs"); do
  for lines in one short; do
    list=$([ "$lines" = one ] && echo "$one_line_list" || echo "$short_list")
    "$wine" "$reader" "$(windows_path "$list")" | tr -d '\r' >>"$work/sse2-$lines.parts"
    "$wine" "$reader" --byte-loop "$(windows_path "$list")" | tr -d '\r' >>"$work/bytes-$lines.parts"
  done
done
printf '%-34s %22s %22s %22s\n' "Its read in one process, Wine, ms" "load (+ ASCII look)" \
  "rest of encoding look" "walk"
for lines in one short; do
  for scan in sse2 bytes; do
    name="$([ "$lines" = one ] && echo "one line" || echo "20-byte lines"), $([ "$scan" = sse2 ] &&
      echo SSE2 || echo "byte loop")"
    row=()
    for column in 1 2 3; do
      read -r median spread < <(column_median_and_spread "$work/$scan-$lines.parts" "$column" 1)
      row+=("$median ($spread)")
    done
    printf '%-34s %22s %22s %22s\n' "$name" "${row[@]}"
  done
  read -r sse2_walk _ < <(column_median_and_spread "$work/sse2-$lines.parts" 3 1)
  read -r bytes_walk _ < <(column_median_and_spread "$work/bytes-$lines.parts" 3 1)
  echo "  the walk with SSE2 takes $(awk -v s="$sse2_walk" -v b="$bytes_walk" 'BEGIN { printf "%.2f", s / b }')" \
    "of the byte loop's time"
done
