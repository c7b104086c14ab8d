#!/usr/bin/env bash
# Signs a Windows program with an Authenticode signature (SHA-256) by the
# code-signing certificate in a PKCS#12 file:
#
#   BATCHUNINST_SIGNING_PASSWORD=... scripts/sign-windows-program.sh CERT.pfx IN.exe OUT.exe
#
# The password comes from the environment and reaches osslsigncode through
# a pipe, never a file or a command line. No time-stamping server is asked
# unless BATCHUNINST_SIGNING_TIMESTAMP_URL names one.
set -euo pipefail
pfx=${1:?usage: sign-windows-program.sh CERT.pfx IN.exe OUT.exe}
in=${2:?usage: sign-windows-program.sh CERT.pfx IN.exe OUT.exe}
out=${3:?usage: sign-windows-program.sh CERT.pfx IN.exe OUT.exe}
if [ -z "${BATCHUNINST_SIGNING_PASSWORD+set}" ]; then
  echo "sign-windows-program.sh: BATCHUNINST_SIGNING_PASSWORD is not set" >&2
  exit 1
fi
timestamp=()
[ -z "${BATCHUNINST_SIGNING_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$BATCHUNINST_SIGNING_TIMESTAMP_URL")
rm -f "$out"
osslsigncode sign -pkcs12 "$pfx" -readpass <(printf %s "$BATCHUNINST_SIGNING_PASSWORD") \
  -h sha256 -n batchuninst "${timestamp[@]}" -in "$in" -out "$out" >/dev/null
