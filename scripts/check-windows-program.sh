#!/usr/bin/env bash
# Checks that the program it is given is a 32-bit Windows console program
# that needs no DLL beyond the system's own (kernel32, user32, shell32,
# msvcrt), is marked Terminal-Server aware and large-address aware, and
# carries its manifest (resource 1 of type RT_MANIFEST, 24) and version
# (resource 1 of type RT_VERSION, 16); and that it has the protections that
# its toolchain can give it: ASLR (DYNAMIC_BASE, with the relocations that
# moving it needs), DEP (NX_COMPAT), and NO_SEH, which tells Windows to call
# no structured-exception handler in it, with no code in it that puts a
# handler on the thread's chain (a store to %fs:0, where the chain starts),
# which that flag would break on Windows (Wine does not hold to it).
set -euo pipefail

program=${1:?usage: check-windows-program.sh PROGRAM.exe}
headers=$(i686-w64-mingw32-objdump -p "$program")
fail() {
  echo "$program: $*" >&2
  exit 1
}
grep -q 'file format pei-i386' <<<"$headers" || fail "not a 32-bit PE program"
grep -qE '^Subsystem[[:space:]]+0*3[[:space:]]' <<<"$headers" || fail "not a console program"
others=$(awk '/DLL Name:/ { print $3 }' <<<"$headers" |
  grep -viE '^(kernel32|user32|shell32|msvcrt)\.dll$' || true)
[ -z "$others" ] || fail "needs DLLs beyond the system's: $others"
grep -qE '^[[:space:]]+TERMINAL_SERVICE_AWARE$' <<<"$headers" || fail "not Terminal-Server aware"
grep -qE '^[[:space:]]+large address aware$' <<<"$headers" || fail "not large-address aware"

# The protections, as flags in DllCharacteristics.
grep -qE '^[[:space:]]+DYNAMIC_BASE$' <<<"$headers" || fail "not marked for ASLR (DYNAMIC_BASE)"
relocations=$(awk '/^Entry 5 / { print $4 }' <<<"$headers")
if [ -z "$relocations" ] || [ $((16#$relocations)) -eq 0 ]; then
  fail "has no base relocations, so ASLR cannot move it"
fi
grep -qE '^[[:space:]]+NX_COMPAT$' <<<"$headers" || fail "not marked for DEP (NX_COMPAT)"
grep -qE '^[[:space:]]+NO_SEH$' <<<"$headers" || fail "not marked NO_SEH"
disassembly=$(i686-w64-mingw32-objdump -d "$program")
handlers=$(grep -E ',%fs:(0x0)?(\(|$)' <<<"$disassembly" || true)
[ -z "$handlers" ] || fail "is marked NO_SEH but puts an exception handler on the chain:
$handlers"

# The resource directory as "type/name" pairs of hex IDs: types at the first
# level of entries, names at the second.
resources=$(awk '
  /^The .rsrc Resource Directory section:/ { inside = 1; next }
  inside && /^[0-9a-f]+   Entry: ID:/ { type = $4; sub(/,$/, "", type) }
  inside && /^[0-9a-f]+     Entry: ID:/ { name = $4; sub(/,$/, "", name); print type "/" name }
  inside && /^ Resources start at offset/ { inside = 0 }' <<<"$headers")
grep -qx '0x000018/0x000001' <<<"$resources" || fail "has no manifest (resource 1 of type 24)"
grep -qx '0x000010/0x000001' <<<"$resources" || fail "has no version (resource 1 of type 16)"

echo "$program: 32-bit console program, Terminal-Server and large-address aware," \
  "with manifest and version; ASLR with relocations, DEP, NO_SEH and no handler of its own;" \
  "DLLs: $(awk '/DLL Name:/ { printf "%s ", $3 }' <<<"$headers")"
