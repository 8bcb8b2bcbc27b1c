#!/usr/bin/env bash
# The README's demo through the built jqarc: pack a folder, list it, extract it elsewhere, and
# compare bytes and modification times. Usage: demo_roundtrip.sh JQARC FOLDER [STUB]
set -euo pipefail
jqarc=$1
folder=$2
stub=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy whose times are known and even (the archive keeps times in 2-second units).
cp -r "$folder" "$work/some-folder"
i=0
while IFS= read -r -d '' f; do
  touch -d "@$((1600000000 + 86400 * i))" "$f"
  i=$((i + 1))
done < <(find "$work/some-folder" -type f -print0 | sort -z)

cd "$work"
"$jqarc" a demo.jq some-folder
"$jqarc" l demo.jq
"$jqarc" x demo.jq -o out

diff -r some-folder out/some-folder
status=0
while IFS= read -r -d '' f; do
  want=$(stat -c %Y "$f")
  got=$(stat -c %Y "out/$f")
  if [ "$want" != "$got" ]; then
    echo "time of $f: $got, expected $want" >&2
    status=1
  fi
done < <(find some-folder -type f -print0)

# A second run must not replace the archive without -y, and must leave it as it was.
before=$(sha256sum demo.jq)
if "$jqarc" a demo.jq some-folder 2>/dev/null; then
  echo "an existing archive was replaced without -y" >&2
  status=1
fi
[ "$(sha256sum demo.jq)" = "$before" ] || { echo "the archive changed" >&2; status=1; }

# Self-extractors through the command line: a stub in front of the archive, made from the
# archive and in one step as a set of volumes whose last one the stub leads. Only a stub of
# ours is taken.
[ -n "$stub" ] || exit $status
cp "$stub" stub.bin
stubSize=$(stat -c %s stub.bin)
printf 'define title "demo"\r\n' > script.txt
"$jqarc" sfx stub.bin one.exe demo.jq --script script.txt
"$jqarc" a --sfx stub.bin --volume-size 500 --script script.txt set.exe some-folder
for exe in one.exe set.exe; do
  cmp -n "$stubSize" stub.bin "$exe" || { echo "$exe does not start with the stub" >&2; status=1; }
  "$jqarc" x "$exe" -o "out-$exe"
  diff -r some-folder "out-$exe/some-folder" || status=1
done
[ -f set.k00 ] || { echo "no volumes beside set.exe" >&2; status=1; }
exit $status
