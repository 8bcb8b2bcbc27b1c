#!/usr/bin/env python3
"""The LZ methods' parse, build against build: ratio, encode CPU and decode speed by part.

  python3 bench/lz/parse_bench.py FOLDER --jqarc NAME=PATH [--jqarc NAME=PATH ...]
      [--modes m1,m2] [--repeat 5] [--no-parts] [--peer]

FOLDER is packed whole and, unless --no-parts, each of its subfolders alone (an application
folder as bench/appfolder makes it: pe32, pe32+, python, doc, icons, elf64), by each jqarc given
(say the build before a change and the one after), with -m1 and with -m2 --filter auto. Encoding
runs at -j 1, so its CPU time is the coder's; decoding is `jqarc t -j 1`, the median CPU time of
--repeat runs, the builds' archives taken in turn (the machine is shared: a single run moves by up
to 30% on a small part), and its speed is the input's megabytes over that time. Every archive is
decoded by the first jqarc given, so that only what the encoders chose differs. --peer adds `7zz a -mx5` (one thread) for scale. Runs itself at
nice 19.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import tempfile

MODES = {"m1": ["-m1"], "m2": ["-m2", "--filter", "auto"]}


def cpu_of(cmd, cwd=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def folder_size(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for f in files:
            p = os.path.join(root, f)
            if os.path.isfile(p) and not os.path.islink(p):
                total += os.path.getsize(p)
    return total


def rows(label, folder, builds, modes, repeat, peer, work):
    size = folder_size(folder)
    print("-- %s: %.1f MB" % (label, size / 1e6))
    reader = builds[0][1]
    for mode in modes:
        runs = []
        for name, jqarc in builds:
            out = os.path.join(work, "%s-%s-%s.jq" % (label.replace("+", "p"), mode, name))
            enc = cpu_of([jqarc, "a", "-y", "-j", "1"] + MODES[mode] + [out, "."], cwd=folder)
            runs.append((name, out, enc, []))
        for _ in range(repeat):
            for _, out, _, decs in runs:
                decs.append(cpu_of([reader, "t", "-j", "1", out]))
        for name, out, enc, decs in runs:
            dec = statistics.median(decs)
            packed = os.path.getsize(out)
            print("%-7s %-4s %-10s %12d %8.3f %9.1f %9.2f %9.1f" %
                  (label, mode, name, packed, size / packed, enc, dec, size / 1e6 / dec))
            os.remove(out)
    if peer and shutil.which("7zz"):
        out = os.path.join(work, "%s.7z" % label.replace("+", "p"))
        enc = cpu_of(["7zz", "a", "-bd", "-mmt1", "-mx5", out, "."], cwd=folder)
        dec = statistics.median(cpu_of(["7zz", "t", "-bd", "-mmt1", out]) for _ in range(repeat))
        packed = os.path.getsize(out)
        print("%-7s %-4s %-10s %12d %8.3f %9.1f %9.2f %9.1f" %
              (label, "", "7zz -mx5", packed, size / packed, enc, dec, size / 1e6 / dec))
        os.remove(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--jqarc", action="append", required=True, help="NAME=PATH")
    ap.add_argument("--modes", default="m1,m2")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--no-parts", action="store_true")
    ap.add_argument("--peer", action="store_true")
    a = ap.parse_args()
    os.nice(19)
    builds = [tuple(b.split("=", 1)) for b in a.jqarc]
    builds = [(n, os.path.abspath(p)) for n, p in builds]
    modes = a.modes.split(",")
    folder = os.path.abspath(a.folder)
    print("%-7s %-4s %-10s %12s %8s %9s %9s %9s" %
          ("part", "mode", "build", "bytes", "ratio", "enc CPU", "dec CPU", "dec MB/s"))
    with tempfile.TemporaryDirectory(prefix="parse_bench.") as work:
        rows("whole", folder, builds, modes, a.repeat, a.peer, work)
        if not a.no_parts:
            for part in sorted(os.listdir(folder)):
                sub = os.path.join(folder, part)
                if os.path.isdir(sub):
                    rows(part, sub, builds, modes, a.repeat, a.peer, work)


if __name__ == "__main__":
    main()
