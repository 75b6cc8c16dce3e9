#!/usr/bin/env bash
# Publishes a release on an update channel: writes the manifest for a release archive and signs it.
#
#   scripts/sign-update.sh --key release-key.pem --archive ssh-tarvel-0.3.2-linux-x86_64.tar.gz \
#       --url https://updates.example.org/ssh-tarvel-0.3.2-linux-x86_64.tar.gz \
#       [--notes notes.txt] [--date 2026-12-24] [--serial N] --out DIR
#     writes DIR/latest.json (version from the archive's VERSION file, size, SHA-256, and the serial:
#     N, by default the signing time in seconds since 1970, which must grow from one manifest of the
#     channel to the next: clients refuse a manifest with a smaller serial than one they have seen) and
#     DIR/latest.json.sig (the Ed25519 signature of latest.json's exact bytes, base64); upload both
#     beside each other and set updateUrl to latest.json's address.
#   scripts/sign-update.sh --new-key release-key.pem
#     makes a new Ed25519 key pair (keep the file secret) and prints its public key.
#   scripts/sign-update.sh --public-key release-key.pem
#     prints the public key for the updatePublicKey setting (or -DTARVEL_UPDATE_PUBLIC_KEY=...).
set -euo pipefail

public_key() { openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0; echo; }

key='' archive='' url='' notes='' date='' serial='' out=''
while [ $# -gt 0 ]; do
  case "$1" in
    --new-key) (umask 077 && openssl genpkey -algorithm ed25519 -out "$2"); public_key "$2"; exit 0 ;;
    --public-key) public_key "$2"; exit 0 ;;
    --key) key=$2; shift 2 ;;
    --archive) archive=$2; shift 2 ;;
    --url) url=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --date) date=$2; shift 2 ;;
    --serial) serial=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "unknown option $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
[ -n "$key" ] && [ -n "$archive" ] && [ -n "$url" ] && [ -n "$out" ] || { echo "need --key, --archive, --url and --out" >&2; exit 2; }
case "$url" in https://*) ;; *) echo "--url must be an https address" >&2; exit 2 ;; esac
serial=${serial:-$(date -u +%s)}
case "$serial" in ''|*[!0-9]*) echo "--serial must be a whole number" >&2; exit 2 ;; esac

version=$(tar -xzOf "$archive" --wildcards '*/VERSION' | head -n 1)
[ -n "$version" ] || { echo "$archive holds no VERSION file" >&2; exit 1; }
mkdir -p "$out"
VERSION="$version" URL="$url" SIZE=$(stat -c %s "$archive") SHA=$(sha256sum "$archive" | cut -d' ' -f1) \
NOTES_FILE="$notes" SERIAL="$serial" DATE="${date:-$(date -u +%Y-%m-%d)}" python3 - > "$out/latest.json" <<'PY'
import json, os
manifest = {"version": os.environ["VERSION"], "releaseDate": os.environ["DATE"]}
if os.environ["NOTES_FILE"]:
    with open(os.environ["NOTES_FILE"], encoding="utf-8") as f:
        manifest["releaseNotes"] = f.read().strip()
manifest["files"] = [{"url": os.environ["URL"], "size": int(os.environ["SIZE"]), "sha256": os.environ["SHA"]}]
manifest["serial"] = int(os.environ["SERIAL"])
print(json.dumps(manifest, ensure_ascii=False, indent=2))
PY
openssl pkeyutl -sign -rawin -inkey "$key" -in "$out/latest.json" | base64 -w0 > "$out/latest.json.sig"
echo >> "$out/latest.json.sig"
echo "signed $out/latest.json (version $version) with the key whose public half is $(public_key "$key")"
