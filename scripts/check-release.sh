#!/usr/bin/env bash
# Checks the release that scripts/release.sh made in build-release/release:
# what the zip holds, that the program in it carries no debug information
# and no path of the machine it was built on, that SHA256SUMS verifies, that
# the same sources built again in another folder give the same bytes, and
# that a copy signed with a throwaway certificate verifies, and stops
# verifying once a byte of it changes. The signed copy is left as
# build-release/signed/batchuninst.exe, for the Windows suite to run.
set -euo pipefail
cd "$(dirname "$0")/.."
release=build-release/release
fail() {
  echo "release: $*" >&2
  exit 1
}
zip=$(ls "$release"/batchuninst-*-win32.zip)
package=$(basename "$zip" .zip)

# What the zip holds, in order, and the texts' CR LF line ends.
entries=$(zipinfo -1 "$zip")
expected=$(printf '%s\n' batchuninst.exe README.txt CHANGELOG.txt LICENSE.txt | sed "s|^|$package/|")
[ "$entries" = "$expected" ] || fail "$zip holds $(tr '\n' ' ' <<<"$entries"), not $(tr '\n' ' ' <<<"$expected")"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
for text in README.txt CHANGELOG.txt LICENSE.txt; do
  if grep -q $'[^\r]$' "$unpacked/$package/$text" || ! grep -q $'\r$' "$unpacked/$package/$text"; then
    fail "$text in the zip does not end its lines with CR LF"
  fi
done
cmp -s "$unpacked/$package/batchuninst.exe" "$release/batchuninst.exe" ||
  fail "the program beside the zip is not the one in it"

program=$release/batchuninst.exe
debug_sections=$(i686-w64-mingw32-objdump -h "$program" | awk '$2 ~ /^\.debug/ { print $2 }')
[ -z "$debug_sections" ] || fail "$program carries debug sections: $(tr '\n' ' ' <<<"$debug_sections")"
for file in "$unpacked/$package"/* "$release/batchuninst.exe.debug"; do
  if grep -qF "$PWD" "$file"; then fail "$(basename "$file") names the folder it was built in"; fi
done
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"

# The same sources, copied to another folder, built again a moment later.
# A copy rather than a clone, so that changes not yet committed count too;
# both builds take the commit's time.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
other=$(mktemp -d)/batchuninst-elsewhere
mkdir -p "$other"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$other"
sleep 1  # a second later at least, so that a time stamp left in shows
"$other/scripts/release.sh" >/dev/null
for file in "$package.zip" batchuninst.exe SHA256SUMS; do
  cmp -s "$release/$file" "$other/$release/$file" ||
    fail "$file differs when built again in $other: not reproducible"
done
rm -rf "$(dirname "$other")"

# A throwaway self-signed code-signing certificate, signing a copy.
signing=$(mktemp -d)
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signing/key.pem" -out "$signing/cert.pem" \
  -days 1 -subj "/CN=batchuninst throwaway test signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" 2>/dev/null
export BATCHUNINST_SIGNING_PASSWORD=throwaway
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" -out "$signing/test.pfx" \
  -passout env:BATCHUNINST_SIGNING_PASSWORD
mkdir -p build-release/signed
signed=build-release/signed/batchuninst.exe
scripts/sign-windows-program.sh "$signing/test.pfx" "$program" "$signed"
# The root is our own throwaway certificate: trusting it for the check
# leaves the signature and the file's hash to be checked.
osslsigncode verify -in "$signed" -CAfile "$signing/cert.pem" >/dev/null ||
  fail "the signed copy does not verify"
corrupted=$signing/corrupted.exe
cp "$signed" "$corrupted"
printf 'XXXXXXXX' | dd of="$corrupted" bs=1 seek=$(($(stat -c %s "$corrupted") / 3)) conv=notrunc 2>/dev/null
if osslsigncode verify -in "$corrupted" -CAfile "$signing/cert.pem" >/dev/null 2>&1; then
  fail "a signed copy with a changed byte still verifies"
fi
rm -rf "$signing"
echo "release: $zip holds $(paste -sd ' ' <<<"$entries");" \
  "no debug sections or build paths; SHA256SUMS verifies; built again elsewhere, the same bytes;" \
  "a throwaway-signed copy verifies, and fails once changed"
