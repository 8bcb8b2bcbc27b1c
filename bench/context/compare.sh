#!/usr/bin/env bash
# Method 3 beside 7-Zip's PPMd (order 16, 256 MB, one thread) and xz -9 on the same files.
# Usage: bench/context/compare.sh CORPUS_DIR [BUILD_DIR]
#   CORPUS_DIR as made by make-corpus.sh (its text/ and x86/ folders are measured);
#   BUILD_DIR defaults to build/release.
# Ratios are input bytes / coded bytes; speeds are decode MB/s of user CPU time, one thread.
# Both sides are given twice: the coded stream alone (method 3's block, 7-Zip's packed PPMd
# stream) and whole archives with names and times (jqarc a -m3 --filter auto, the .7z file).
set -euo pipefail
corpus=$(cd "${1:?usage: compare.sh CORPUS_DIR [BUILD_DIR]}" && pwd)
build=$(cd "${2:-build/release}" && pwd)
bench="$build/bench/context/context_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for set in text x86; do
  [ -d "$corpus/$set" ] || continue
  bytes=$(find "$corpus/$set" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
  echo "== $set: $bytes bytes"
  filter=0
  [ "$set" = text ] && filter=17
  echo "-- method 3 (256 MiB model, 16 MiB buffer, filter $filter)"
  "$bench" --filter "$filter" "$corpus/$set"
  if [ -x "$build/src/tools/jqarc" ]; then
    (cd "$corpus" && "$build/src/tools/jqarc" a "$work/$set.jq" "$set" -r -m3 --filter auto >/dev/null)
    size=$(stat -c %s "$work/$set.jq")
    echo "-- jqarc a -m3 --filter auto: archive $size  ratio $(awk -v a="$bytes" -v b="$size" 'BEGIN{printf "%.3f", a/b}')"
  fi

  (cd "$corpus" && 7zz a -bd -m0=PPMd:mem=256m:o=16 -mmt=1 "$work/$set.7z" "$set" >/dev/null)
  size=$(stat -c %s "$work/$set.7z")
  headers=$(7zz l -slt "$work/$set.7z" | awk -F' = ' '/^Headers Size/ {print $2}')
  t=$( { /usr/bin/time -f "%U %M" 7zz t -bd "$work/$set.7z" >/dev/null; } 2>&1 | tail -1)
  echo "-- 7zz PPMd: stream $((size - headers))  ratio $(awk -v a="$bytes" -v b="$((size - headers))" 'BEGIN{printf "%.3f", a/b}');" \
       " archive $size  ratio $(awk -v a="$bytes" -v b="$size" 'BEGIN{printf "%.3f", a/b}')" \
       " decode $(awk -v a="$bytes" -v t="${t% *}" 'BEGIN{printf "%.2f", a/1e6/t}') MB/s" \
       " peak RSS $(awk -v k="${t#* }" 'BEGIN{printf "%.1f", k/1024}') MiB"

  (cd "$corpus" && find "$set" -type f | LC_ALL=C sort | tar cf "$work/$set.tar" -T -)
  xz -9 -T1 -k -c "$work/$set.tar" >"$work/$set.tar.xz"
  size=$(stat -c %s "$work/$set.tar.xz")
  t=$( { /usr/bin/time -f "%U %M" xz -d -T1 -c "$work/$set.tar.xz" >/dev/null; } 2>&1 | tail -1)
  echo "-- xz -9: coded $size  ratio $(awk -v a="$bytes" -v b="$size" 'BEGIN{printf "%.3f", a/b}')" \
       " decode $(awk -v a="$bytes" -v t="${t% *}" 'BEGIN{printf "%.2f", a/1e6/t}') MB/s" \
       " peak RSS $(awk -v k="${t#* }" 'BEGIN{printf "%.1f", k/1024}') MiB"
done
