#!/usr/bin/env bash
# Writes certs/pinned_roots.pem: the public root certificates that connections to the backend
# trust, in a fixed order, each after a "# " line with the authority's name. Run once by hand
# (Debian's ca-certificates holds them all); the programs use the committed file, never the
# system's folders.
set -euo pipefail

src=${1:-/usr/share/ca-certificates/mozilla}
out="$(cd "$(dirname "$0")" && pwd)/certs/pinned_roots.pem"

roots=(
  "ISRG Root X1"
  "ISRG Root X2"
  "USERTrust RSA Certification Authority"
  "USERTrust ECC Certification Authority"
  "GTS Root R1"
  "GTS Root R3"
  "GTS Root R4"
  "DigiCert Global Root G2"
  "DigiCert Global Root G3"
  "Amazon Root CA 1"
  "Amazon Root CA 2"
  "Amazon Root CA 3"
  "Amazon Root CA 4"
)

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
for name in "${roots[@]}"; do
  file="$src/${name// /_}.crt"
  # Each file must hold exactly one certificate whose subject names the authority.
  [ "$(grep -c -- '-----BEGIN CERTIFICATE-----' "$file")" = 1 ] || { echo "$file: not one certificate" >&2; exit 1; }
  openssl x509 -in "$file" -noout -subject -nameopt utf8,sep_multiline | grep -qx " *CN=$name" \
    || { echo "$file: subject is not $name" >&2; exit 1; }
  printf '# %s\n' "$name" >>"$tmp"
  cat "$file" >>"$tmp"
done

# The committed text is 16,089 characters; anything else means a changed source.
size=$(wc -c <"$tmp")
[ "$size" = 16089 ] || { echo "unexpected size $size" >&2; exit 1; }
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "wrote $out"
