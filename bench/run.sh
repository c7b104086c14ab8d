#!/usr/bin/env bash
# Builds Release and prints, side by side, what the tool costs against what a
# user would pick instead: processor time while uninstallers run, overhead
# per entry (natively, and for the 32-bit Windows program under 32-bit Wine
# where this machine can run it), and the speed and memory of reading the
# list, with the SSE2 scan and with the byte loop that the Windows
# program uses. Each figure is measured BENCH_RUNS times (7 unless set), the
# commands compared taking turns; costs are medians, reading speeds the best
# run of each, and beside each stands its spread, the lowest and highest of
# the runs. Beside each goal stands "met" or "missed".
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

runs=${BENCH_RUNS:-7}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DBATCHUNINST_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
tool=$PWD/build-bench/batchuninst
bin=$PWD/build-bench/bench

# The lists go to a folder on disk, as a user's do (not a memory file system):
# a batch's progress record is flushed there twice an entry.
mkdir -p "${BENCH_DIR:=$PWD/bench-data}"
work=$(mktemp -d "$BENCH_DIR/run.XXXXXX")
echo "Lists and progress records in $work, on a $(stat -f -c %T "$work") file system"
trap 'rm -rf "$work"' EXIT
mkdir "$work/windows"
cp "$bin/bench_uninstaller" "$work/windows/Dolm0411.exe"
export WINDIR=$work/windows

# The median of column N of a measure result file (1: wall seconds, 2: own
# processor seconds, 3: peak KiB, 4: how the command ended), times FACTOR.
column_median() { awk -v n="$2" -v f="${3:-1}" '{ print $n * f }' "$1" | median; }
# "lowest-highest" of column N times FACTOR, with PRECISION decimals.
column_spread() {
  awk -v n="$2" -v f="${3:-1}" -v p="${4:-2}" 'NR == 1 || $n * f < lo { lo = $n * f }
    NR == 1 || $n * f > hi { hi = $n * f } END { printf "%.*f-%.*f", p, lo, p, hi }' "$1"
}
# Runs COMMAND... once under measure, recording into RESULT_FILE, after
# restoring the list from its copy (the tool deletes it).
measure_once() {
  local result=$1 list=$2
  shift 2
  cp "$list.orig" "$list"
  "$bin/measure" "$result" "$@" >/dev/null
}
# Writes lines of LENGTH bytes (at least 17), CR LF ended, SIZE bytes in all
# or just under.
make_list() {
  local path=$1 size=$2 length=$3
  awk -v size="$size" -v length_="$length" 'BEGIN {
    pad = ""
    while (length(pad) < length_ - 17) pad = pad "x"
    for (n = 0; n < int(size / length_); n++) printf "C:\\%s%08d.log\r\n", pad, n
  }' >"$path"
}
# Writes one line of SIZE bytes, CR LF included.
make_one_line_list() {
  { printf 'C:\\'; head -c $(($2 - 9)) /dev/zero | tr '\0' x; printf '.log\r\n'; } >"$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# "met" when VALUE OP LIMIT holds (OP: <, <= or >=), "missed" otherwise.
verdict() {
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
    ok = (op == "<") ? v < l : (op == "<=") ? v <= l : v >= l
    print ok ? "met" : "missed"
  }'
}

echo "batchuninst benchmarks: $(nproc) cores, $runs runs per figure, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo

# Cost of waiting: three uninstallers that sleep one second each.
printf 'one\r\ntwo\r\nthree\r\n' >"$work/wait.lst.orig"
for _ in $(seq "$runs"); do
  BENCH_SLEEP_MS=1000 measure_once "$work/wait.result" "$work/wait.lst" "$tool" "$work/wait.lst"
done
wait_wall=$(column_median "$work/wait.result" 1)
wait_cpu=$(column_median "$work/wait.result" 2)
wait_share=$(awk -v c="$wait_cpu" -v w="$wait_wall" 'BEGIN { print 100 * c / w }')
printf '%-52s %14s %14s %12s\n' "Cost of waiting (3 uninstallers of 1 s), median" "tool CPU ms" "min-max" "CPU / wall"
printf '%-52s %14.2f %14s %11.3f%%\n' "batchuninst" "$(column_median "$work/wait.result" 2 1000)" \
  "$(column_spread "$work/wait.result" 2 1000)" "$wait_share"
echo "  goal: under 1 % (a tight poll of the exit code burns 100 %): $(verdict "$wait_share" "<" 1)"
echo

# Overhead per entry: 5,000 runs of an uninstaller that exits at once, each
# recorded durably (a flush before it starts and one after it ends), against
# the bare spawn floor and against the floor with the same two flushes.
entries=5000
seq -f 'C:\\logs\\app%05g.log' "$entries" >"$work/entries.lst.orig"
for _ in $(seq "$runs"); do
  measure_once "$work/tool.result" "$work/entries.lst" "$tool" "$work/entries.lst"
  measure_once "$work/xargs.result" "$work/entries.lst" \
    xargs -a "$work/entries.lst" -d '\n' -n1 "$WINDIR/Dolm0411.exe" -y
  measure_once "$work/floor.result" "$work/entries.lst" \
    "$bin/spawn_floor" "$WINDIR/Dolm0411.exe" "$work/entries.lst"
  measure_once "$work/durable.result" "$work/entries.lst" \
    "$bin/spawn_floor" "$WINDIR/Dolm0411.exe" "$work/entries.lst" "$work/floor.record"
done
per_entry() { column_median "$1" 1 "$(awk -v n="$entries" 'BEGIN { print 1000 / n }')"; }
per_entry_spread() { column_spread "$1" 1 "$(awk -v n="$entries" 'BEGIN { print 1000 / n }')" 4; }
tool_ms=$(per_entry "$work/tool.result")
xargs_ms=$(per_entry "$work/xargs.result")
floor_ms=$(per_entry "$work/floor.result")
durable_ms=$(per_entry "$work/durable.result")
printf '%-52s %14s %16s %8s %8s\n' "Overhead per entry ($entries runs of a no-op), median" "ms / entry" "min-max" "/ floor" "/ xargs"
for row in "batchuninst:tool" "xargs -n1:xargs" "posix_spawn + waitpid loop (floor):floor" \
  "the floor, and two fsyncs an entry:durable"; do
  name=${row%:*} file=$work/${row##*:}.result
  ms=$(per_entry "$file")
  printf '%-52s %14.4f %16s %8s %8s\n' "$name" "$ms" "$(per_entry_spread "$file")" \
    "$(ratio "$ms" "$floor_ms")" "$(ratio "$ms" "$xargs_ms")"
done
echo "  the durable record's cost: $(awk -v t="$tool_ms" -v f="$floor_ms" 'BEGIN { printf "%.4f", t - f }') ms an entry," \
  "$(ratio "$tool_ms" "$floor_ms") of the bare floor"
echo "  goal: batchuninst within 1.10 of the floor with the same flushes: $(verdict "$(ratio "$tool_ms" "$durable_ms")" "<=" 1.10)"
echo

# Report lines: a UTF-8 list (it starts with the byte-order mark) of
# 500,000 lines, each a byte that UTF-8 does not have, so one report line a
# line and no uninstaller started, against report_floor, which writes the
# same lines with one write(2) each; standard error on /dev/null and on a
# pipe that cat drains. A process starts in about a millisecond here, so
# the whole run's time is the lines' time.
awk 'BEGIN { printf "\357\273\277"; for (i = 0; i < 500000; i++) printf "\377\r\n" }' \
  >"$work/reports.lst"
"$tool" "$work/reports.lst" 2>"$work/reports.txt" || true
report_lines=$(wc -l <"$work/reports.txt")
# Runs COMMAND... with its standard error on SINK: null or pipe.
with_stderr_on() {
  local sink=$1
  shift
  if [ "$sink" = null ]; then "$@" 2>/dev/null; else { "$@" 2>&1 >/dev/null; } | cat >/dev/null; fi
}
for _ in $(seq "$runs"); do
  for sink in null pipe; do
    with_stderr_on "$sink" "$bin/measure" "$work/reports-tool-$sink.result" "$tool" "$work/reports.lst"
    with_stderr_on "$sink" "$bin/measure" "$work/reports-floor-$sink.result" "$bin/report_floor" \
      "$work/reports.txt"
  done
done
lines_per_s() { awk -v n="$report_lines" '{ print n / $1 }' "$1" | median; }
lines_per_s_spread() {
  awk -v n="$report_lines" '{ v = n / $1 } NR == 1 || v < lo { lo = v } NR == 1 || v > hi { hi = v }
    END { printf "%.0f-%.0f", lo, hi }' "$1"
}
printf '%-52s %14s %14s %12s\n' "Report lines ($report_lines, each one line), median" "lines/s" "min-max" "floor / it"
for sink in null pipe; do
  target=$([ "$sink" = null ] && echo /dev/null || echo "a pipe")
  for row in "batchuninst, standard error on $target:tool" "  one write(2) a line (floor):floor"; do
    file=$work/reports-${row##*:}-$sink.result
    printf '%-52s %14.0f %14s %12s\n' "${row%:*}" "$(lines_per_s "$file")" "$(lines_per_s_spread "$file")" \
      "$(ratio "$(lines_per_s "$work/reports-floor-$sink.result")" "$(lines_per_s "$file")")"
  done
  echo "  goal: within 1.5 times the floor's time a line: $(verdict "$(ratio \
    "$(lines_per_s "$work/reports-floor-$sink.result")" "$(lines_per_s "$work/reports-tool-$sink.result")")" "<=" 1.5)"
done
echo

# Reading a 64 MiB list as the tool ships, each a whole process, against
# tac and against just reading the bytes (cat), taking turns round by round.
# The tool on one line of 64 MiB: loaded, its encoding looked at, walked
# back to its start and reported as too long, nothing run (the list is
# kept). A dry run over 20-byte lines, its lines on /dev/null, as tac's are.
mib=$((1024 * 1024))
make_one_line_list "$work/one.lst" $((64 * mib))
make_list "$work/short.lst" $((64 * mib)) 20
make_list "$work/long.lst" $((64 * mib)) 200
# Median and spread of MiB/s over the wall times in FILE, for LIST's size.
mib_s() { awk -v b="$(stat -c %s "$2")" '{ print b / 1048576 / $1 }' "$1" | median_and_spread 0; }
# One row: NAME, FILE of wall times, LIST, and the median MiB/s of tac.
speed_row() {
  local speed spread
  read -r speed spread < <(mib_s "$2" "$3")
  printf '%-60s %10s %12s %8s\n' "$1" "$speed" "$spread" "$(ratio "$speed" "$4")"
}
rm -f "$work"/*.read
for _ in $(seq "$runs"); do
  "$bin/measure" "$work/tool-one.read" "$tool" "$work/one.lst" >/dev/null 2>&1
  "$bin/measure" "$work/tac-one.read" tac "$work/one.lst" >/dev/null
  "$bin/measure" "$work/cat-one.read" cat "$work/one.lst" >/dev/null
  "$bin/measure" "$work/dry-short.read" "$tool" --dry-run "$work/short.lst" >/dev/null
  "$bin/measure" "$work/tac-short.read" tac "$work/short.lst" >/dev/null
  "$bin/measure" "$work/cat-short.read" cat "$work/short.lst" >/dev/null
done
printf '%-60s %10s %12s %8s\n' "Reading a 64 MiB list, whole processes, median" "MiB/s" "min-max" "/ tac"
for lines in one short; do
  list=$work/$lines.lst
  read -r tac_speed _ < <(mib_s "$work/tac-$lines.read" "$list")
  if [ "$lines" = one ]; then
    tool_file=$work/tool-one.read goal=1.00
    speed_row "batchuninst, one 64 MiB line (nothing run)" "$tool_file" "$list" "$tac_speed"
  else
    tool_file=$work/dry-short.read goal=0.50
    speed_row "batchuninst --dry-run, 20-byte lines, to /dev/null" "$tool_file" "$list" "$tac_speed"
  fi
  speed_row "  tac, to /dev/null" "$work/tac-$lines.read" "$list" "$tac_speed"
  speed_row "  cat, just reading the bytes" "$work/cat-$lines.read" "$list" "$tac_speed"
  read -r tool_speed _ < <(mib_s "$tool_file" "$list")
  echo "  goal: at least $goal of tac's speed: $(verdict "$(ratio "$tool_speed" "$tac_speed")" ">=" "$goal")"
done
echo

# The same read inside one process, part by part, with the calls and the
# memory of the tool itself (read_list): the load, with the look for plain
# ASCII made on each piece as it is read; what is left of the encoding look
# (FindFirstLine); and the walk, with the scan the tool chooses (SSE2 here)
# and with the byte loop of processors without SSE2.
rm -f "$work"/*.parts
for _ in $(seq "$runs"); do
  for lines in one short; do
    "$bin/read_list" "$work/$lines.lst" >>"$work/sse2-$lines.parts"
    "$bin/read_list" --byte-loop "$work/$lines.lst" >>"$work/bytes-$lines.parts"
  done
done
printf '%-34s %22s %22s %22s\n' "The tool's read in one process, ms" "load (+ ASCII look)" \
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
done
read -r load_ms _ < <(column_median_and_spread "$work/sse2-one.parts" 1 1)
read -r look_ms _ < <(column_median_and_spread "$work/sse2-one.parts" 2 1)
echo "  goal: no second pass over an ASCII list, the look after the load within 1 % of the load:" \
  "$(verdict "$(awk -v l="$look_ms" -v d="$load_ms" 'BEGIN { print l / d }')" "<=" 0.01)"
echo

# A twin of the tool's read, kept for comparison with earlier tables: it
# loads into blocks backed by huge pages and makes no encoding look, so no
# goal is judged on it.
rm -f "$work"/*.read
for _ in $(seq "$runs"); do
  for lines in short long; do
    "$bin/measure" "$work/walk-$lines.read" "$bin/walk_list" "$work/$lines.lst" >/dev/null
    "$bin/measure" "$work/bytes-$lines.read" "$bin/walk_list" --byte-loop "$work/$lines.lst" >/dev/null
    "$bin/measure" "$work/tac-$lines.read" tac "$work/$lines.lst" >/dev/null
  done
done
printf '%-60s %10s %12s %8s\n' "Twin of the read (walk_list, huge pages; no goal), median" "MiB/s" "min-max" "/ tac"
for lines in short long; do
  list=$work/$lines.lst
  read -r tac_speed _ < <(mib_s "$work/tac-$lines.read" "$list")
  length=$([ "$lines" = short ] && echo 20 || echo 200)
  speed_row "walk_list, $length-byte lines, SSE2" "$work/walk-$lines.read" "$list" "$tac_speed"
  speed_row "  walk_list, $length-byte lines, byte loop" "$work/bytes-$lines.read" "$list" "$tac_speed"
  speed_row "  tac" "$work/tac-$lines.read" "$list" "$tac_speed"
done
"$bin/listreader_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_format=csv "$work/short.lst" "$work/long.lst" 2>/dev/null >"$work/reader.csv"
in_process() { awk -F, -v name="\"$work/$1.lst_median\"" '$1 == name { print $6 / 1048576 }' "$work/reader.csv"; }
echo "  for reference, load + walk in one process, repeated (listreader_bench):" \
  "$(printf '%.0f' "$(in_process short)") and $(printf '%.0f' "$(in_process long)") MiB/s"
echo

# Peak memory of the tool itself: a dry run over a 256 MiB list.
make_list "$work/big.lst" $((256 * mib)) 20
rm -f "$work/big.result"
for _ in $(seq "$runs"); do
  "$bin/measure" "$work/big.result" "$tool" --dry-run "$work/big.lst" >/dev/null
done
peak_mib=$(column_median "$work/big.result" 3 "$(awk 'BEGIN { print 1 / 1024 }')")
list_mib=$(awk -v b="$(stat -c %s "$work/big.lst")" 'BEGIN { print b / 1048576 }')
printf '%-52s %14s %14s %12s\n' "Peak memory, a dry run over a 256 MiB list, median" "MiB" "min-max" "extra MiB"
extra_mib=$(awk -v p="$peak_mib" -v l="$list_mib" 'BEGIN { print p - l }')
printf '%-52s %14.1f %14s %12.1f\n' "batchuninst --dry-run" "$peak_mib" \
  "$(column_spread "$work/big.result" 3 "$(awk 'BEGIN { print 1 / 1024 }')" 1)" "$extra_mib"
echo "  goal: the list's size plus at most 8 MiB: $(verdict "$extra_mib" "<=" 8)"
rm -f "$work"/big.lst "$work"/long.lst
echo

bench/wine.sh "$runs" "$work/one.lst" "$work/short.lst"
