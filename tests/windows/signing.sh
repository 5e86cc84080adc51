#!/usr/bin/env bash
# Signing with a throw-away certificate made here: a test CA and a code-signing certificate it
# issued, the way an office's own CA would. scripts/windows-sign.sh signs copies of the program,
# the installer and the MSI, with the certificate and key as PEM files and once as a PKCS#12
# with a password file; osslsigncode verify then checks each signature against the test CA, and
# an unsigned copy must fail the same check. Any failure is named and fails the run.
#
#   signing.sh <build/windows> <scratch folder>
set -euo pipefail
OUT="$(realpath "$1")"
SCRATCH="$(realpath -m "$2")"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
cd "$SCRATCH"

failures=0
fail() { echo "signing test: $*" >&2; failures=$((failures + 1)); }

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=marvex-monitor test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout sign.key -out sign.csr -subj "/CN=marvex-monitor test signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > sign.ext
openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile sign.ext -out sign.pem 2>/dev/null
printf 'throw-away\n' > password
openssl pkcs12 -export -in sign.pem -inkey sign.key -certfile ca.pem -passout file:password -out sign.p12

VERSION="$(ls "$OUT"/marvex-monitor-*-win64.msi | sed 's/.*marvex-monitor-\(.*\)-win64.msi/\1/')"
cp "$OUT/pack/marvex-monitor.exe" program.exe
cp "$OUT/marvex-monitor-$VERSION-win64-setup.exe" setup.exe
cp "$OUT/marvex-monitor-$VERSION-win64.msi" package.msi
cp program.exe unsigned.exe

verified() { osslsigncode verify -CAfile ca.pem -in "$1" >verify.log 2>&1; }

verified unsigned.exe && fail "an unsigned file passed the check"
MARVEX_SIGN_CERT=sign.pem MARVEX_SIGN_KEY=sign.key bash "$ROOT/scripts/windows-sign.sh" \
  program.exe setup.exe package.msi >/dev/null || fail "windows-sign.sh failed with PEM files"
for file in program.exe setup.exe package.msi; do
  verified "$file" || fail "$file: the signature does not verify: $(tail -3 verify.log)"
done
cp unsigned.exe from-p12.exe
MARVEX_SIGN_PKCS12=sign.p12 MARVEX_SIGN_PASSWORD_FILE=password bash "$ROOT/scripts/windows-sign.sh" \
  from-p12.exe >/dev/null || fail "windows-sign.sh failed with a PKCS#12"
verified from-p12.exe || fail "the PKCS#12 signature does not verify: $(tail -3 verify.log)"
# Signed by a CA the check does not trust: refused.
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj "/CN=other" 2>/dev/null
osslsigncode verify -CAfile other.pem -in program.exe >/dev/null 2>&1 && fail "a signature passed against another CA"
# Without a certificate nothing changes.
cp unsigned.exe untouched.exe
bash "$ROOT/scripts/windows-sign.sh" untouched.exe >/dev/null
cmp -s unsigned.exe untouched.exe || fail "without a certificate the file changed"

if [ "$failures" -ne 0 ]; then
  echo "signing test: $failures check(s) failed" >&2
  exit 1
fi
echo "signing test: the program, the installer and the MSI signed and verified against a throw-away CA"
