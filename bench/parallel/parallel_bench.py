#!/usr/bin/env python3
"""Coding on one processor and on several: jqarc a (encode) and jqarc t (decode) at -j 1 and
-j N on a mixed set of this machine's files, beside the peers found on PATH (7zz, xz, zstd),
one after the other on the same set. Prints, for each coder: the archive's size and ratio,
then wall time, CPU time and peak RSS of encoding and of decoding; and whether -j 1 and -j N
gave the same archive.

  python3 bench/parallel/parallel_bench.py --build-dir build/release [--mb 220] [--methods 1,2]
      [--threads N] [--data DIR] [--no-peers]

The mixed set (made once in DIR, default /tmp/jq-parallel-set): documentation, headers,
shared libraries and programs of this machine, plus 10 MB of random bytes, up to --mb
megabytes. Access times are set ahead so that reading the files does not change what is stored.
"""
import argparse
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SOURCES = ["/usr/share/doc", "/usr/include", "/usr/lib/x86_64-linux-gnu", "/usr/bin",
           "/usr/share/man", "/usr/lib/python3"]


def make_set(folder, megabytes):
    if os.path.isdir(folder) and os.listdir(folder):
        return
    os.makedirs(folder, exist_ok=True)
    budget = megabytes << 20
    rng = random.Random(7)
    later = time.time() + 86400
    with open(os.path.join(folder, "random.bin"), "wb") as f:
        f.write(rng.randbytes(10 << 20))
    os.utime(os.path.join(folder, "random.bin"), (later, time.time()))
    budget -= 10 << 20
    per_source = budget // len(SOURCES)
    for src in SOURCES:
        taken = 0
        for base, dirs, names in os.walk(src):
            dirs.sort()
            for n in sorted(names):
                p = os.path.join(base, n)
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                size = os.path.getsize(p)
                if size > 24 << 20 or taken + size > per_source:
                    continue
                dest = os.path.join(folder, src.strip("/").replace("/", "_"),
                                    os.path.relpath(p, src))
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                try:
                    shutil.copyfile(p, dest)
                except OSError:
                    continue
                os.utime(dest, (later, os.path.getmtime(p)))
                taken += size
            if taken >= per_source:
                break


def measured(argv, cwd=None, stdout=subprocess.DEVNULL):
    """Runs argv; gives (wall seconds, CPU seconds of it, its peak RSS in MiB)."""
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        p = subprocess.Popen(argv, cwd=cwd, stdout=stdout, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode not in (0, 1):
            err.seek(0)
            sys.exit("%s failed (%d): %s" % (" ".join(argv), p.returncode,
                                             err.read().decode(errors="replace")[-500:]))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def total_size(folder):
    return sum(os.path.getsize(os.path.join(b, n)) for b, _, ns in os.walk(folder) for n in ns)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--mb", type=int, default=220)
    ap.add_argument("--methods", default="1,2")
    ap.add_argument("--threads", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--data", default="/tmp/jq-parallel-set")
    ap.add_argument("--no-peers", action="store_true")
    a = ap.parse_args()
    jqarc = os.path.abspath(os.path.join(a.build_dir, "src", "tools", "jqarc"))
    make_set(a.data, a.mb)
    size = total_size(a.data)
    work = tempfile.mkdtemp(prefix="jq-parallel-")
    print("set: %s, %.1f MB in %d files; %d processors" % (
        a.data, size / 1e6, sum(len(ns) for _, _, ns in os.walk(a.data)), os.cpu_count()))
    print("%-26s %7s %6s | %8s %8s %8s | %8s %8s %8s" % (
        "coder", "MB", "ratio", "enc wall", "enc cpu", "enc RSS", "dec wall", "dec cpu",
        "dec RSS"))
    try:
        for m in a.methods.split(","):
            archives = {}
            for j in (1, a.threads):
                out = os.path.join(work, "m%s-j%d.jq" % (m, j))
                enc = measured([jqarc, "a", "-y", "-m" + m, "--filter", "auto", "-j", str(j),
                                out, "."], cwd=a.data)
                dec = measured([jqarc, "t", "-j", str(j), out])
                packed = os.path.getsize(out)
                archives[j] = out
                print("%-26s %7.1f %6.2f | %7.1fs %7.1fs %6.0fMiB | %7.1fs %7.1fs %6.0fMiB" % (
                    "jqarc -m%s --filter auto -j%d" % (m, j), packed / 1e6, size / packed,
                    enc[0], enc[1], enc[2], dec[0], dec[1], dec[2]))
            # Compared in pieces: a process that held both archives would hand its size on as
            # the peak RSS of every program started after it.
            same = filecmp.cmp(archives[1], archives[a.threads], shallow=False)
            print("  -j1 and -j%d archives identical: %s" % (a.threads, same))
        if not a.no_peers:
            tar = os.path.join(work, "set.tar")
            subprocess.run(["tar", "cf", tar, "-C", a.data, "."], check=True)
            peers = []
            if shutil.which("7zz"):
                for t in (1, a.threads):
                    peers.append(("7zz LZMA2 -mx9 -mmt%d" % t,
                                  ["7zz", "a", "-bd", "-mx9", "-mmt%d" % t, "{out}.7z", "."],
                                  ["7zz", "t", "-bd", "-mmt%d" % t, "{out}.7z"], "{out}.7z", True))
            if shutil.which("xz"):
                peers.append(("xz -9 -T1", ["xz", "-9", "-T1", "-k", "-c", tar], ["xz", "-d", "-c",
                              "{out}.xz"], "{out}.xz", False))
            if shutil.which("zstd"):
                peers.append(("zstd -19 --long -T1", ["zstd", "-19", "--long", "-T1", "-c", tar],
                              ["zstd", "-d", "--long", "-c", "{out}.zst"], "{out}.zst", False))
            for name, enc_argv, dec_argv, out_pattern, in_set in peers:
                out = os.path.join(work, name.split()[0])
                target = out_pattern.format(out=out)
                if os.path.exists(target):
                    os.remove(target)
                argv = [x.format(out=out) for x in enc_argv]
                if in_set:
                    enc = measured(argv, cwd=a.data)
                else:
                    with open(target, "wb") as f:
                        enc = measured(argv, stdout=f)
                dec = measured([x.format(out=out) for x in dec_argv])
                packed = os.path.getsize(target)
                print("%-26s %7.1f %6.2f | %7.1fs %7.1fs %6.0fMiB | %7.1fs %7.1fs %6.0fMiB" % (
                    name, packed / 1e6, size / packed, enc[0], enc[1], enc[2], dec[0], dec[1],
                    dec[2]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
