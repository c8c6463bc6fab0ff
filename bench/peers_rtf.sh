#!/usr/bin/env bash
# Times `quarn text` against the RTF-to-text programs of Debian on one 10 MB
# document, in one hyperfine run, and prints each peer's time over ours; then
# the peak memory of `quarn text` on it. The peers are installed here and used
# for timing only.
#
# The document is the one bench/bench_rtf.cpp builds: the body of
# tests/data/rtf/lo_mixed.rtf (LibreOffice-written, mixed scripts) repeated
# to 10 MB under its head.
#
# Environment: QUARN_TOOL a built tool to time (default: build the release
# preset's); RUNS (default 10) timed runs per program; PEERS (default
# "catdoc unrtf pandoc libreoffice") the peers to run; SIZE_MB (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-10}
peers=${PEERS:-catdoc unrtf pandoc libreoffice}
size_mb=${SIZE_MB:-10}

packages=(hyperfine time catdoc unrtf pandoc libreoffice-writer-nogui)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ -n ${QUARN_TOOL:-} ]]; then
  tool=$(realpath "$QUARN_TOOL")
else
  bash scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target quarn_tool >/dev/null
  tool=$PWD/build/release/tools/quarn
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
doc=$work/doc.rtf
# The body: from the first \pard at the document's own group level to its
# closing brace.
perl -e '
  local $/; my $s = <STDIN>; my $target = $ARGV[0] * 1048576;
  my ($depth, $begin, $end) = (0, -1, -1);
  for (my $i = 0; $i < length $s; $i++) {
    my $c = substr($s, $i, 1);
    if ($c eq "\\") { $begin = $i if $depth == 1 && $begin < 0 && substr($s, $i, 5) eq "\\pard"; $i++; }
    elsif ($c eq "{") { $depth++; }
    elsif ($c eq "}") { if (--$depth == 0) { $end = $i; last; } }
  }
  die "no body\n" if $begin < 0 || $end < 0;
  my ($head, $body) = (substr($s, 0, $begin), substr($s, $begin, $end - $begin));
  my $doc = $head; $doc .= $body while length($doc) < $target;
  print $doc, "}\n";
' "$size_mb" < tests/data/rtf/lo_mixed.rtf > "$doc"
mkdir -p "$work/unrtf"
bytes=$(stat -c %s "$doc")
echo "Document: $bytes bytes (LibreOffice-written, mixed scripts)"

# Without a shell in between (-N), so that short runs are timed as they
# are; hyperfine throws the output away. unrtf writes the pictures it finds
# into the current directory, hence the directory the runs start in.
commands=(-n quarn "$tool text $doc")
for peer in $peers; do
  case $peer in
    catdoc) commands+=(-n catdoc "catdoc -d utf-8 $doc") ;;
    unrtf) commands+=(-n unrtf "unrtf --text $doc") ;;
    pandoc) commands+=(-n pandoc "pandoc -f rtf -t plain $doc -o /dev/null") ;;
    libreoffice)
      commands+=(-n libreoffice
        "soffice -env:UserInstallation=file://$work/profile --headless --convert-to 'txt:Text (encoded):UTF8' --outdir $work/lo $doc")
      ;;
    *) echo "unknown peer: $peer" >&2; exit 2 ;;
  esac
done

(cd "$work/unrtf" && hyperfine -N --warmup 2 --runs "$runs" --export-csv "$work/times.csv" "${commands[@]}")

echo
echo "Each program's mean time over quarn's (higher: quarn is faster):"
awk -F, -v bytes="$bytes" '
  NR == 1 { next }
  { name[NR] = $1; mean[NR] = $2; if ($1 == "quarn") ours = $2 }
  END {
    printf "  %-12s %8.3f s  %8.1f MB/s\n", "quarn", ours, bytes / 1048576 / ours
    for (i = 2; i <= NR; i++) if (name[i] != "quarn")
      printf "  %-12s %8.3f s  %8.1f MB/s  %8.1fx\n", name[i], mean[i], bytes / 1048576 / mean[i], mean[i] / ours
  }' "$work/times.csv"

echo
peak_kb=$(/usr/bin/time -v "$tool" text "$doc" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
awk -v kb="$peak_kb" -v bytes="$bytes" \
  'BEGIN { printf "Peak memory of quarn text: %.1f MB, %.2f times the document\n", kb / 1024, kb * 1024 / bytes }'
