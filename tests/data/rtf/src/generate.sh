#!/usr/bin/env bash
# Regenerates the producer-written documents of tests/data/rtf from the sources
# here. Needs libreoffice-writer-nogui and pandoc (Debian).
set -euo pipefail
cd "$(dirname "$0")"
out=..
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for f in lo_mixed.fodt lo_web.html; do
  soffice --headless -env:UserInstallation=file://"$tmp"/profile --convert-to "rtf:Rich Text Format" --outdir "$tmp" "$f" >/dev/null 2>&1
  cp "$tmp/${f%.*}.rtf" "$out/${f%.*}.rtf"
done
pandoc -s -t rtf pandoc_notes.md -o "$out/pandoc_notes.rtf"
# Hand-written documents as LibreOffice saves them again after opening them.
for f in word_table word_headers_notes japanese_cp932; do
  cp "$out/$f.rtf" "$tmp/lo_resaved_$f.rtf"
  soffice --headless -env:UserInstallation=file://"$tmp"/profile --convert-to rtf --outdir "$tmp/resaved" "$tmp/lo_resaved_$f.rtf" >/dev/null 2>&1
  cp "$tmp/resaved/lo_resaved_$f.rtf" "$out/"
done
