#!/usr/bin/env bash
# Signs Windows files in place with osslsigncode (Authenticode, SHA-256) when a code-signing
# certificate is given; without one it does nothing and says so once. scripts/windows.sh calls it
# for the .exe (before it is packed), the installer and the MSI.
#
#   windows-sign.sh <file>...
#
# From the environment, the certificate as files (never as values, which would show in the
# process list):
#   MARVEX_SIGN_PKCS12         a .pfx/.p12 holding the certificate, its chain and the key, or
#   MARVEX_SIGN_CERT, MARVEX_SIGN_KEY   the certificate (with its chain) and the key, PEM or DER
#   MARVEX_SIGN_PASSWORD_FILE  the key's or the .pfx's password, when it has one
#   MARVEX_SIGN_TIMESTAMP      an RFC 3161 time-stamp server's URL (optional): the signature then
#                              stays valid after the certificate has expired
set -euo pipefail

if [ -n "${MARVEX_SIGN_PKCS12:-}" ]; then
  credentials=(-pkcs12 "$MARVEX_SIGN_PKCS12")
elif [ -n "${MARVEX_SIGN_CERT:-}" ] && [ -n "${MARVEX_SIGN_KEY:-}" ]; then
  credentials=(-certs "$MARVEX_SIGN_CERT" -key "$MARVEX_SIGN_KEY")
elif [ -n "${MARVEX_SIGN_CERT:-}${MARVEX_SIGN_KEY:-}" ]; then
  echo "windows-sign: MARVEX_SIGN_CERT and MARVEX_SIGN_KEY go together" >&2
  exit 1
else
  echo "windows-sign: no certificate given (MARVEX_SIGN_PKCS12, or MARVEX_SIGN_CERT and MARVEX_SIGN_KEY): not signed"
  exit 0
fi
[ -z "${MARVEX_SIGN_PASSWORD_FILE:-}" ] || credentials+=(-readpass "$MARVEX_SIGN_PASSWORD_FILE")
[ -z "${MARVEX_SIGN_TIMESTAMP:-}" ] || credentials+=(-ts "$MARVEX_SIGN_TIMESTAMP")

for file in "$@"; do
  signed="$file.signed"
  rm -f "$signed"
  osslsigncode sign "${credentials[@]}" -h sha256 -n "Мониторинг почты Marvex" \
    -in "$file" -out "$signed" >/dev/null
  mv -f "$signed" "$file"
  echo "windows-sign: signed $file"
done
