#!/usr/bin/env bash
# Shows what batchuninst does, with the POSIX build of the tool
# (build/batchuninst) and a stand-in uninstaller in a throwaway Windows
# directory (WINDIR), on a copy of the bundled sample list. Needs only cmake
# and g++: the stand-in is built where GoogleTest is missing too.
#
# The stand-in prints each run as
#   uninstaller run: [-y] [-f<line>]
# with brackets around each argument as it received it, so a blank line of
# the list shows as [-y] [-f]. The runs come in the order the tool makes
# them: last line first. The demo makes three calls: a dry run (what would
# run, nothing run), the batch with --exit-codes and --log (its exit status,
# then its log), and the same call again, which finds the list gone. The
# tool's reports on standard error are shown among its output.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target batchuninst stand_in_uninstaller >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/windows"
cp build/tests/stand_in_uninstaller "$work/windows/Dolm0411.exe"
cp samples/uninstall.lst "$work/uninstall.lst"
export WINDIR="$work/windows"
cd "$work"

tool() {
  echo
  echo "\$ batchuninst $*"
  status=0
  "$repo/build/batchuninst" "$@" 2>&1 || status=$?
}

echo "The POSIX build of batchuninst, with a stand-in uninstaller in the throwaway"
echo "Windows directory $WINDIR."
echo "The stand-in prints each run as \"uninstaller run:\" and its arguments, each in"
echo "brackets as it received them: a blank line of the list shows as [-y] [-f]."
echo "The tool composes each command as on Windows (windows\\Dolm0411.exe); the POSIX"
echo "build turns the backslashes into slashes when it starts it."
echo
echo "uninstall.lst (from samples/), last line first, as the tool runs it:"
tac uninstall.lst | sed 's/\r$//; s/^/  /'

tool --dry-run uninstall.lst
echo "exit status: $status (a dry run: 0 means every line would run; nothing has run)"

tool --exit-codes --log batch.log uninstall.lst
echo "exit status: $status (0: every line ran, the list is deleted)"
if [ -e uninstall.lst ]; then echo "uninstall.lst is still there"; else echo "uninstall.lst is gone"; fi
echo "batch.log:"
sed 's/^/  /' batch.log

tool --exit-codes --log batch.log uninstall.lst
echo "exit status: $status (2: the list is not there, nothing to do: a call after a finished batch"
echo "runs nothing, so calling again is harmless; the report above is on standard error)"
