#!/usr/bin/env bash
# Makes the release of the 32-bit Windows program in build-release/release/:
#
#   batchuninst-<version>-win32.zip   the program, README.txt, CHANGELOG.txt, LICENSE.txt
#   batchuninst.exe                   the program, as in the zip
#   SHA256SUMS                        hashes of both, for sha256sum -c
#   batchuninst.exe.debug             its debug information (not in the zip)
#
# Any further arguments go to the configure step; to sign the program:
#   BATCHUNINST_SIGNING_PASSWORD=... scripts/release.sh -DBATCHUNINST_SIGNING_PFX=/path/to/cert.pfx
# The same commit gives the same bytes wherever and whenever it is built
# (unsigned); SOURCE_DATE_EPOCH, where set, stands for the commit's time.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-release
toolchain=()
# The toolchain is read on the first configure only; naming it again
# would only draw a warning.
[ -f "$dir/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake)
cmake -S . -B "$dir" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DBATCHUNINST_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target release
