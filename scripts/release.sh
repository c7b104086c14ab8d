#!/usr/bin/env bash
# Makes the release of the 32-bit Windows program in build-release/release/:
#
#   batchuninst-<version>-win32.zip   the program, README.txt, CHANGELOG.txt, LICENSE.txt
#   batchuninst.exe                   the program, as in the zip
#   SHA256SUMS                        hashes of both, for sha256sum -c
#   batchuninst.exe.debug             its debug information and symbols (not in the zip)
#
#   scripts/release.sh [--sign CERT.pfx] [CONFIGURE-ARGUMENT...]
#
# To sign the program, name a code-signing certificate in a PKCS#12 file,
# with its password in the environment:
#   BATCHUNINST_SIGNING_PASSWORD=... scripts/release.sh --sign /path/to/cert.pfx
# The certificate counts for that call only: nothing keeps it, and a call
# without --sign makes an unsigned release. Further arguments go to the
# configure step. The release is made in build-release/release.new and takes
# the place of build-release/release/ only once it is whole: a release that
# fails, signed or not, leaves the one before it byte for byte.
# The same commit gives the same bytes wherever and whenever it is built
# (unsigned); SOURCE_DATE_EPOCH, where set, stands for the commit's time.
set -euo pipefail
usage="usage: scripts/release.sh [--sign CERT.pfx] [CONFIGURE-ARGUMENT...]"
pfx=""
configure=()
while [ $# -gt 0 ]; do
  case $1 in
    --sign)
      if [ $# -lt 2 ] || [ -z "$2" ]; then
        echo "$usage" >&2
        exit 2
      fi
      pfx=$2
      shift 2
      ;;
    --sign=*)
      pfx=${1#--sign=}
      [ -n "$pfx" ] || { echo "$usage" >&2; exit 2; }
      shift
      ;;
    -DBATCHUNINST_SIGNING_PFX*)
      echo "release.sh: BATCHUNINST_SIGNING_PFX is no longer read; name the certificate" \
        "for this call with --sign CERT.pfx" >&2
      exit 2
      ;;
    *)
      configure+=("$1")
      shift
      ;;
  esac
done

# Before anything is built: what signing needs is there. The certificate's
# path is taken from where the caller stands.
if [ -n "$pfx" ]; then
  if [ ! -f "$pfx" ] || [ ! -r "$pfx" ]; then
    echo "release.sh: no certificate to sign with at $pfx; no release made," \
      "build-release/release is left as it was" >&2
    exit 1
  fi
  if [ -z "${BATCHUNINST_SIGNING_PASSWORD+set}" ]; then
    echo "release.sh: --sign needs the certificate's password in BATCHUNINST_SIGNING_PASSWORD;" \
      "no release made, build-release/release is left as it was" >&2
    exit 1
  fi
  pfx=$(realpath -- "$pfx")
fi

cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
dir=build-release
configure_cross_build "$dir" cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DBATCHUNINST_WERROR=ON "${configure[@]}" >/dev/null
# The release step learns of the certificate from this one call's
# environment; a plain call clears it, whatever the caller's shell holds.
if [ -n "$pfx" ]; then
  BATCHUNINST_RELEASE_SIGNING_PFX=$pfx cmake --build "$dir" -j "$(nproc)" --target release
else
  env -u BATCHUNINST_RELEASE_SIGNING_PFX cmake --build "$dir" -j "$(nproc)" --target release
fi
