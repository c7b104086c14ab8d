#!/usr/bin/env bash
# Checks the release that scripts/release.sh made in build-release/release:
# what the zip holds, that the program in it carries no debug information,
# no symbol table and no path of the machine it was built on (the debug
# file beside it has the symbols), that SHA256SUMS verifies, and that the
# same sources built again in another folder give the same bytes.
# Then signing, through scripts/release.sh --sign with a throwaway
# certificate: a release whose certificate is missing, or whose password is
# wrong, fails and leaves the last release byte for byte; a signed release
# verifies, and stops verifying once a byte of it changes; a plain release
# after it is unsigned, and the same bytes as the first. The signed program
# is left as build-release/signed/batchuninst.exe, for the Windows suite to
# run; build-release/release is the unsigned release again.
set -euo pipefail
cd "$(dirname "$0")/.."
release=build-release/release
fail() {
  echo "release: $*" >&2
  exit 1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
zip=$(ls "$release"/batchuninst-*-win32.zip)
package=$(basename "$zip" .zip)

# What the zip holds, in order, and the texts' CR LF line ends.
entries=$(zipinfo -1 "$zip")
expected=$(printf '%s\n' batchuninst.exe README.txt CHANGELOG.txt LICENSE.txt | sed "s|^|$package/|")
[ "$entries" = "$expected" ] || fail "$zip holds $(tr '\n' ' ' <<<"$entries"), not $(tr '\n' ' ' <<<"$expected")"
unpacked=$scratch/unpacked
mkdir "$unpacked"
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
# The COFF symbol table, as the PE file header counts it (NumberOfSymbols,
# 16 bytes after the header's start, which the DOS header gives at byte
# 60): none. (PointerToSymbolTable still points past the sections, at the
# string table that holds the long name ".gnu_debuglink".)
word() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
symbols=$(word "$program" $(($(word "$program" 60) + 16)))
[ "$symbols" = 0 ] || fail "$program carries a COFF symbol table ($symbols symbols)"
i686-w64-mingw32-objdump -t "$program" | grep -x 'no symbols' >/dev/null ||
  fail "$program carries a COFF symbol table (objdump -t lists symbols)"
# (grep reads to the end, so that objdump never meets a closed pipe.)
i686-w64-mingw32-objdump -t "$release/batchuninst.exe.debug" | grep -E '[[:space:]]_main$' >/dev/null ||
  fail "batchuninst.exe.debug has no symbol table (no _main in it)"
grep -qaF batchuninst.exe.debug "$program" || fail "$program does not name its debug file"
for file in "$unpacked/$package"/* "$release/batchuninst.exe.debug"; do
  if grep -qF "$PWD" "$file"; then fail "$(basename "$file") names the folder it was built in"; fi
done
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"

# The same sources, copied to another folder, built again a moment later.
# A copy rather than a clone, so that changes not yet committed count too;
# both builds take the commit's time.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
other=$scratch/batchuninst-elsewhere
mkdir -p "$other"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$other"
sleep 1  # a second later at least, so that a time stamp left in shows
"$other/scripts/release.sh" >/dev/null
for file in "$package.zip" batchuninst.exe SHA256SUMS; do
  cmp -s "$release/$file" "$other/$release/$file" ||
    fail "$file differs when built again in $other: not reproducible"
done
rm -rf "$other"

# The release as it is now, to hold the next ones against.
before=$scratch/before
cp -a "$release" "$before"
unchanged() {
  diff -r -q "$before" "$release" >/dev/null && [ ! -e "$release.new" ] && [ ! -e "$release.old" ]
}
log=$scratch/log
# Runs a release that must fail, and checks that it left the last one.
refused() {
  local what=$1
  shift
  if "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "a release $what succeeded"
  fi
  unchanged || fail "a release $what did not leave the last release as it was"
}
# Runs a release that must succeed.
made() {
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "the release failed: $*"; }
}

# A throwaway self-signed code-signing certificate.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/key.pem" -out "$scratch/cert.pem" \
  -days 1 -subj "/CN=batchuninst throwaway test signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" 2>/dev/null
export BATCHUNINST_SIGNING_PASSWORD=throwaway
openssl pkcs12 -export -inkey "$scratch/key.pem" -in "$scratch/cert.pem" -out "$scratch/test.pfx" \
  -passout env:BATCHUNINST_SIGNING_PASSWORD

refused "with a missing certificate" scripts/release.sh --sign "$scratch/missing.pfx"
# The release step itself, past the script's own look at the certificate.
refused "step with a missing certificate" env BATCHUNINST_RELEASE_SIGNING_PFX="$scratch/missing.pfx" \
  cmake --build build-release --target release
# Fails while signing, with the new release half made.
refused "with the wrong password" env BATCHUNINST_SIGNING_PASSWORD=wrong \
  scripts/release.sh --sign "$scratch/test.pfx"

made scripts/release.sh --sign "$scratch/test.pfx"
# The root is our own throwaway certificate: trusting it for the check
# leaves the signature and the file's hash to be checked.
osslsigncode verify -in "$program" -CAfile "$scratch/cert.pem" >/dev/null ||
  fail "the signed release's program does not verify"
unzip -p "$release/$package.zip" "$package/batchuninst.exe" | cmp -s - "$program" ||
  fail "the signed release's zip does not hold its signed program"
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "the signed release's SHA256SUMS does not verify"
mkdir -p build-release/signed
signed=build-release/signed/batchuninst.exe
cp "$program" "$signed"
corrupted=$scratch/corrupted.exe
cp "$signed" "$corrupted"
printf 'XXXXXXXX' | dd of="$corrupted" bs=1 seek=$(($(stat -c %s "$corrupted") / 3)) conv=notrunc 2>/dev/null
if osslsigncode verify -in "$corrupted" -CAfile "$scratch/cert.pem" >/dev/null 2>&1; then
  fail "a signed program with a changed byte still verifies"
fi

# A plain release after the signed one, with the password still at hand:
# unsigned, and the first release's bytes again.
made scripts/release.sh
if osslsigncode verify -in "$program" -CAfile "$scratch/cert.pem" >/dev/null 2>&1; then
  fail "a plain release after a signed one is signed"
fi
unchanged || fail "a plain release after a signed one is not the first release's bytes"

echo "release: $zip holds $(paste -sd ' ' <<<"$entries");" \
  "no debug sections, symbol table or build paths; SHA256SUMS verifies;" \
  "built again elsewhere, the same bytes; a missing certificate or a wrong password" \
  "fails the release and leaves the last one; a throwaway-signed release verifies, and" \
  "fails once changed; a plain release after it is unsigned and the first one's bytes"
