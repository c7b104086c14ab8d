#!/usr/bin/env bash
# A batch cut short by a restart of the whole Windows under it, as far as
# Wine has one: a batch is held in its 2nd run, `wineserver -k` ends every
# process of the prefix at once (the batch, its run, and the system's own),
# Wine is started again, and a second call takes the list up. The cut run's
# process is gone without its end recorded, so that line runs again, said
# so; every other line runs once. Process ids start again from the same
# small numbers after the restart, so the record's id may name another
# process by then: its start time tells them apart.
#
# The suite's tests cannot do this themselves: `wineserver -k` ends them too.
# scripts/test-windows.sh runs it after the suite, in the suite's prefix:
#
#   tests/windows/wine_restart.sh BUILD WINE WINESERVER
#
# with WINEPREFIX and the rest of quiet_wine's environment exported.
set -euo pipefail
build=$1 wine=$2 wineserver=$3

fail() {
  echo "wine_restart.sh: $*" >&2
  exit 1
}

work=$WINEPREFIX/drive_c/restart-test
windowsWork='C:\restart-test'
rm -rf "$work"
mkdir -p "$work"
cp "$build/tests/windows/stand_in_uninstaller.exe" "$WINEPREFIX/drive_c/windows/Dolm0411.exe"
printf 'l1\r\nl2\r\nl3\r\n' >"$work/uninstall.lst"
list="$windowsWork\\uninstall.lst"
export STAND_IN_LOG="$windowsWork\\runs.log"

# The entries that the stand-in recorded, one a line, in the order the runs
# ended: each record's fifth field, x and the hex of "-f" and the entry.
entries_run() {
  [ -f "$work/runs.log" ] || return 0
  local field escaped i
  while read -r _ _ _ _ field; do
    escaped=""
    for ((i = 1; i < ${#field}; i += 2)); do escaped+="\\x${field:i:2}"; done
    printf '%b\n' "$escaped" | sed 's/^-f//'
  done <"$work/runs.log"
}

# The first batch: line 2's run waits for a gate that never opens.
STAND_IN_GATE_ENTRY=l2 STAND_IN_GATE="$windowsWork\\gate" STAND_IN_PID_FILE="$windowsWork\\cut.pid" \
  timeout 120 "$wine" "$build/batchuninst.exe" --exit-codes "$list" \
  >"$work/first.out" 2>"$work/first.err" &
first=$!
# The stand-in writes its process id and a line end as the run starts.
run_started() { [ -s "$work/cut.pid" ] && [ "$(tail -c 1 "$work/cut.pid" | wc -l)" -eq 1 ]; }
for _ in $(seq 3000); do
  run_started && break
  sleep 0.01
done
run_started || fail "line 2's run never started"

"$wineserver" -k
first_status=0
wait "$first" || first_status=$?
"$wineserver" -w
[ "$first_status" -ne 0 ] || fail "the first batch ended by itself, not at the restart"
[ "$(entries_run)" = l3 ] || fail "before the restart, runs other than l3's ended: $(entries_run)"
[ -f "$work/uninstall.lst" ] || fail "the list is gone after the restart"
[ -f "$work/uninstall.lst.batchuninst-progress" ] || fail "no progress record after the restart"

# Windows starts again, then the call that takes the list up.
timeout 300 "$wine" wineboot --restart
status=0
timeout 120 "$wine" "$build/batchuninst.exe" --exit-codes "$list" \
  >"$work/second.out" 2>"$work/second.err" || status=$?
said="Line 2 of the uninstall list $list was running in an earlier batch that did not finish"
[ "$status" -eq 0 ] || fail "the call after the restart ended with $status: $(cat "$work/second.err")"
grep -qF "$said" "$work/second.err" || fail "the call after the restart did not say: $said"
ran=$(entries_run | tr '\n' ' ')
[ "$ran" = "l3 l2 l1 " ] || fail "the runs were $ran, not l3 l2 l1: each line once, the cut one again"
[ ! -e "$work/uninstall.lst" ] || fail "the list outlived the call after the restart"
[ ! -e "$work/uninstall.lst.batchuninst-progress" ] || fail "the record outlived its list"
rm -rf "$work"
echo "wine_restart.sh: a batch cut by wineserver -k in its 2nd run was taken up after Wine started" \
  "again: l3 l2 l1 ran, line 2 again as its process was gone"
