#!/usr/bin/env bash
# Two builds of context_bench decoding the same stream, side by side: one on each processor at the
# same time, then again with the processors swapped. On a shared machine the two processors can
# differ by a third in speed, and from one minute to the next; a pair of runs sees the same
# conditions and the swap cancels the processors' difference, so the geometric mean of the two
# ratios is B's time over A's.
#
# Usage: bench/context/ab.sh BENCH_A BENCH_B CODED BYTES [PAIRS] [-- DECODER OPTIONS...]
#   CODED and BYTES as context_bench --keep wrote them (--decode-child CODED BYTES); the options
#   after -- are those the stream was coded with (--filter 17, --structured, --model MiB...).
set -euo pipefail
a=${1:?usage: ab.sh BENCH_A BENCH_B CODED BYTES [PAIRS] [-- OPTIONS...]}
b=${2:?}
coded=${3:?}
bytes=${4:?}
pairs=2
shift 4
if [ $# -gt 0 ] && [ "$1" != "--" ]; then pairs=$1; shift; fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for p in $(seq 1 "$pairs"); do
  ratios=()
  for cpu in 0 1; do
    /usr/bin/time -o "$work/a" -f "%U" taskset -c "$cpu" \
      "$a" "$@" --decode-child "$coded" "$bytes" >/dev/null 2>&1 &
    /usr/bin/time -o "$work/b" -f "%U" taskset -c $((1 - cpu)) \
      "$b" "$@" --decode-child "$coded" "$bytes" >/dev/null 2>&1 &
    wait
    ta=$(tail -1 "$work/a")
    tb=$(tail -1 "$work/b")
    echo "pair $p: A on processor $cpu ${ta}s, B on processor $((1 - cpu)) ${tb}s"
    ratios+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN {print b / a}')")
  done
  awk -v x="${ratios[0]}" -v y="${ratios[1]}" -v p="$p" \
    'BEGIN {printf "pair %d: B/A %.3f\n", p, sqrt(x * y)}'
done
