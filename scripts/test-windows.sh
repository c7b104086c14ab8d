#!/usr/bin/env bash
# Runs the Windows suite under Wine, in a throwaway prefix with no display;
# the prefix's Wine server is stopped at the end, whatever failed.
#
# The program we ship is the 32-bit one, so the suite runs on the 32-bit
# build under 32-bit Wine wherever this machine can start 32-bit Linux
# programs, which 32-bit Wine is. It finds that out by starting one; where it
# cannot, the suite runs on the 64-bit build of the same sources under 64-bit
# Wine. Either way it says which build it ran and why.
#
# BATCHUNINST_WINDOWS_BUILD names the build folder in place of build-win32
# or build-win64, so that two builds of the suite can go on side by side in
# one checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
# shellcheck source=scripts/wine-env.sh
. scripts/wine-env.sh

# Starts a tiny static i386 program; true when it ran and exited with 0.
can_start_32_bit_programs() {
  local probe
  probe=$(mktemp -d)
  printf '.globl _start\n_start:\n movl $1, %%eax\n xorl %%ebx, %%ebx\n int $0x80\n' >"$probe/probe.s"
  local started=1
  if as --32 "$probe/probe.s" -o "$probe/probe.o" 2>/dev/null &&
    ld -m elf_i386 "$probe/probe.o" -o "$probe/probe" 2>/dev/null &&
    "$probe/probe" 2>/dev/null; then
    started=0
  fi
  rm -rf "$probe"
  return "$started"
}

if can_start_32_bit_programs; then
  install_packages g++-mingw-w64-i686 wine32:i386
  build=${BATCHUNINST_WINDOWS_BUILD:-build-win32}
  toolchain=cmake/i686-w64-mingw32.cmake
  bits=32
  reason="this machine started a 32-bit program, so the shipped 32-bit build runs under 32-bit Wine"
else
  install_packages g++-mingw-w64-x86-64 wine64
  build=${BATCHUNINST_WINDOWS_BUILD:-build-win64}
  toolchain=cmake/x86_64-w64-mingw32.cmake
  bits=64
  reason="this machine could not start a 32-bit program, which 32-bit Wine is, so the 64-bit build of the same sources runs under 64-bit Wine"
fi
find_wine "$bits"
echo "Windows suite: $build ($reason)"

configure_cross_build "$build" "$toolchain" -DBATCHUNINST_WERROR=ON
cmake --build "$build" -j "$(nproc)"

prefix=$(mktemp -d)
trap 'stop_wine; rm -rf "$prefix"' EXIT
start_wine "$prefix" "win$bits"
# The tests share the prefix's Windows directory, so they run one at a time.
timeout 600 "$wine" "$build/tests/windows/windows_tests.exe"
# A batch cut by a restart of the prefix's whole Windows: a step of its own,
# since `wineserver -k` would end the suite's tests too.
tests/windows/wine_restart.sh "$build" "$wine" "$wineserver"

# Through wine, Linux sees the program's exit code -1 (after the usage text)
# as the exit status 255. The release's program and its signed copy, where
# scripts/check-release.sh made them, are 32-bit: they run only under
# 32-bit Wine.
programs=("$build/batchuninst.exe")
if [ "$bits" = 32 ]; then
  for program in build-release/release/batchuninst.exe build-release/signed/batchuninst.exe; do
    [ ! -f "$program" ] || programs+=("$program")
  done
fi
for program in "${programs[@]}"; do
  status=0
  out=$(timeout 60 "$wine" "$program") || status=$?
  if [ "$status" -ne 255 ] || [[ "$out" != usege* ]]; then
    echo "$program without arguments: exit status $status through wine, not 255, or no usage text" >&2
    exit 1
  fi
done
echo "Windows suite: $build passed under Wine ($wine); usage text and status 255 from ${programs[*]}"
