#!/usr/bin/env python3
"""Ratio and speed by kind of data: jqarc's default, -m3 --filter auto --audio and -mx beside 7-Zip (LZMA2 -mx9 and PPMd
order 16), xz -9, zstd -19 --long and, for audio, flac -8, each on the same set.

  python3 bench/kinds/kinds_bench.py --build-dir build/release --corpus DIR
      [--sets text,x86,audio,mixed] [--modes default,m3,mx] [--threads N] [--mixed-mb 220]
      [--no-peers]

DIR is a benchmark corpus with text/, x86/ and audio/ folders (made by the team's
make-corpus.sh); the mixed set is made from this machine's files as parallel_bench.py makes it.
For each set and coder: the packed size and ratio (input bytes over archive bytes), wall and CPU
seconds of encoding and of decoding (jqarc t, 7zz t, xz -d, zstd -d, flac -d), and the peak
RSS of each. jqarc runs at -j 1 and -j N; 7-Zip, xz and zstd on one thread. At the end, a line
per set says whether the -j 1 and -j N archives were the same.
"""
import argparse
import filecmp
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "parallel"))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
from parallel_bench import make_set, measured, total_size  # noqa: E402
import peers as peer  # noqa: E402

# jqarc's modes: its default, the strongest fixed choice, and the choice by trial.
MODES = {"default": [], "m3": ["-m3", "--filter", "auto", "--audio"], "mx": ["-mx"]}
ROW = "%-8s %-30s %8s %7s | %7s %7s %7s | %7s %7s %7s"


def row(kind, name, packed, size, enc, dec):
    print(ROW % (kind, name, "%.2f" % (packed / 1e6), "%.3f" % (size / packed),
                 "%.1fs" % enc[0], "%.1fs" % enc[1], "%.0fM" % enc[2],
                 "%.1fs" % dec[0], "%.1fs" % dec[1], "%.0fM" % dec[2]), flush=True)


def sum_runs(runs):
    return (sum(r[0] for r in runs), sum(r[1] for r in runs), max(r[2] for r in runs))


def jqarc_rows(jqarc, kind, folder, size, modes, threads, work):
    same = []
    for mode in modes:
        args = MODES[mode]
        archives = {}
        for j in (1, threads):
            out = os.path.join(work, "%s-%s-j%d.jq" % (kind, mode, j))
            enc = measured([jqarc, "a", "-y", "-j", str(j)] + args + [out, "."], cwd=folder)
            dec = measured([jqarc, "t", "-j", str(j), out])
            archives[j] = out
            row(kind, "jqarc %s -j%d" % (" ".join(args) or "(default)", j),
                os.path.getsize(out), size, enc, dec)
        same.append("%s %s" % (mode, filecmp.cmp(archives[1], archives[threads],
                                                  shallow=False)))
        for j in archives:
            os.remove(archives[j])
    return same


def peer_rows(kind, folder, size, work):
    for name, options in (("7zz LZMA2 -mx9", ["-mx9"]),
                          ("7zz PPMd o16 256m", ["-m0=PPMd:mem=256m:o=16"])):
        got = peer.seven_zip(measured, folder, options, work)
        if got:
            row(kind, name, got[0], size, got[1], got[2])
    tar = peer.tar_of(folder, work)
    for name, coders in (("xz -9", peer.XZ), ("zstd -19 --long", peer.ZSTD)):
        got = peer.stream(measured, tar, *coders)
        if got:
            row(kind, name, got[0], size, got[1], got[2])
    if kind == "audio" and shutil.which("flac"):
        encs, decs, packed = [], [], 0
        for n in sorted(os.listdir(folder)):
            if not n.lower().endswith(".wav"):
                continue
            out = os.path.join(work, n + ".flac")
            with open(out, "wb") as f:
                encs.append(measured(["flac", "-8", "-s", "-c", os.path.join(folder, n)],
                                     stdout=f))
            decs.append(measured(["flac", "-d", "-s", "-c", out]))
            packed += os.path.getsize(out)
            os.remove(out)
        if encs:
            row(kind, "flac -8 (WAV files)", packed, size, sum_runs(encs), sum_runs(decs))
    os.remove(tar)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--sets", default="text,x86,audio,mixed")
    ap.add_argument("--modes", default="default,m3,mx")
    ap.add_argument("--threads", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--mixed-mb", type=int, default=220)
    ap.add_argument("--mixed-data", default="/tmp/jq-parallel-set")
    ap.add_argument("--no-peers", action="store_true")
    a = ap.parse_args()
    jqarc = os.path.abspath(os.path.join(a.build_dir, "src", "tools", "jqarc"))
    work = tempfile.mkdtemp(prefix="jq-kinds-")
    print("%d processors; encode and decode: wall, CPU, peak RSS" % os.cpu_count())
    print(ROW % ("set", "coder", "MB", "ratio", "enc", "cpu", "RSS", "dec", "cpu", "RSS"))
    identical = []
    try:
        for kind in a.sets.split(","):
            if kind == "mixed":
                folder = a.mixed_data
                make_set(folder, a.mixed_mb)
            else:
                folder = os.path.join(os.path.abspath(a.corpus), kind)
            size = total_size(folder)
            print("-- %s: %.1f MB" % (kind, size / 1e6), flush=True)
            same = jqarc_rows(jqarc, kind, folder, size, a.modes.split(","), a.threads, work)
            identical.append("%s: -j1 and -j%d archives identical: %s" % (
                kind, a.threads, ", ".join(same)))
            if not a.no_peers:
                peer_rows(kind, folder, size, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in identical:
        print(line)


if __name__ == "__main__":
    main()
