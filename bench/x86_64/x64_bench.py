#!/usr/bin/env python3
"""x86 and x86-64 programs and libraries through jqarc's automatic filters, beside xz and 7-Zip.

  python3 bench/x86_64/x64_bench.py --build-dir build/release [--data /tmp/jq-x64-set]
      [--mb 12] [--modes m2,m3,mx] [--jqarc NAME=PATH ...] [--no-peers]

Builds three sets from this machine's files (the first MB megabytes, by name, of each source,
files of at most 4 MiB):
  elf64   x86-64 ELF libraries from /usr/lib/x86_64-linux-gnu
  pe32+   x86-64 DLLs of Wine's packages (/usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
  pe32    32-bit x86 DLLs of Wine's packages (/usr/lib/i386-linux-gnu/wine/i386-windows) or
          MinGW's i686 toolchain
and packs each with `jqarc a -m2 --filter auto`, `-m3 --filter auto` and `-mx` (at -j 2), and
with `xz -9` of a tar and `7zz a -mx9`. Prints the ratio (input over packed bytes) and, from
/usr/bin/time, the user and system CPU seconds and peak RSS of encoding and of decoding
(`jqarc t`, `xz -d`, `7zz t`). --jqarc NAME=PATH adds another jqarc build (say, one from before a
change) beside build-dir's, under that name. Runs itself at nice 19; the machine is shared.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import peers as peer  # noqa: E402

SOURCES = {
    "elf64": ["/usr/lib/x86_64-linux-gnu"],
    "pe32+": ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"],
    "pe32": ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/i686-w64-mingw32/lib",
             "/usr/lib/gcc/i686-w64-mingw32"],
}
MODES = {"m2": ["-m2", "--filter", "auto"], "m3": ["-m3", "--filter", "auto"], "mx": ["-mx"]}
ROW = "%-6s %-34s %8s %7s | %7s %7s | %7s %7s"


def image_kind(path):
    """elf64, pe32+, pe32 or None, from the file's header as jqarc reads it."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return None
    if head[:4] == b"\x7fELF" and len(head) >= 20 and head[5] == 1:
        machine = int.from_bytes(head[18:20], "little")
        return "elf64" if machine == 62 else None
    if head[:2] == b"MZ" and len(head) >= 0x40:
        pe = int.from_bytes(head[0x3C:0x40], "little")
        if pe + 6 <= len(head) and head[pe:pe + 4] == b"PE\0\0":
            machine = int.from_bytes(head[pe + 4:pe + 6], "little")
            return {0x14C: "pe32", 0x8664: "pe32+"}.get(machine)
    return None


def make_set(folder, kind, megabytes):
    if os.path.isdir(folder) and os.listdir(folder):
        return
    os.makedirs(folder, exist_ok=True)
    budget = megabytes << 20
    taken = 0
    for src in SOURCES[kind]:
        for base, dirs, names in os.walk(src):
            dirs.sort()
            if kind == "elf64":
                dirs[:] = []  # the libraries at the top level only
            for n in sorted(names):
                p = os.path.join(base, n)
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                size = os.path.getsize(p)
                if size > 4 << 20 or taken + size > budget or image_kind(p) != kind:
                    continue
                dest = os.path.join(folder, n)
                if os.path.exists(dest):
                    continue
                shutil.copyfile(p, dest)
                taken += size


def timed(argv, cwd=None, stdout=subprocess.DEVNULL):
    """Runs argv under /usr/bin/time: (user + system CPU seconds, peak RSS in MiB)."""
    with tempfile.NamedTemporaryFile(mode="r") as t:
        p = subprocess.run(["/usr/bin/time", "-o", t.name, "-f", "%U %S %M"] + argv, cwd=cwd,
                           stdout=stdout, stderr=subprocess.PIPE)
        if p.returncode not in (0, 1):
            sys.exit("%s failed (%d): %s" % (" ".join(argv), p.returncode,
                                             p.stderr.decode(errors="replace")[-500:]))
        user, system, rss = t.read().split()[-3:]
    return float(user) + float(system), int(rss) / 1024.0


def row(kind, name, packed, size, enc, dec):
    print(ROW % (kind, name, "%.2f" % (packed / 1e6), "%.3f" % (size / packed),
                 "%.1fs" % enc[0], "%.0fM" % enc[1], "%.1fs" % dec[0], "%.0fM" % dec[1]),
          flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--data", default="/tmp/jq-x64-set")
    ap.add_argument("--mb", type=int, default=12)
    ap.add_argument("--sets", default="elf64,pe32+,pe32")
    ap.add_argument("--modes", default="m2,m3,mx")
    ap.add_argument("--jqarc", action="append", default=[])
    ap.add_argument("--no-peers", action="store_true")
    a = ap.parse_args()
    os.nice(19)
    builds = [("jqarc", os.path.abspath(os.path.join(a.build_dir, "src", "tools", "jqarc")))]
    for given in a.jqarc:
        name, _, path = given.partition("=")
        builds.append((name, os.path.abspath(path)))
    work = tempfile.mkdtemp(prefix="jq-x64-")
    print("encode and decode: CPU seconds (user + system) and peak RSS; jqarc at -j 2")
    print(ROW % ("set", "coder", "MB", "ratio", "enc", "RSS", "dec", "RSS"))
    try:
        for kind in a.sets.split(","):
            folder = os.path.join(a.data, kind)
            make_set(folder, kind, a.mb)
            files = sorted(os.listdir(folder))
            size = sum(os.path.getsize(os.path.join(folder, n)) for n in files)
            print("-- %s: %d files, %.1f MB" % (kind, len(files), size / 1e6), flush=True)
            for name, jqarc in builds:
                for mode in a.modes.split(","):
                    out = os.path.join(work, "set.jq")
                    enc = timed([jqarc, "a", "-y", "-j", "2"] + MODES[mode] + [out] + files,
                                cwd=folder)
                    dec = timed([jqarc, "t", "-j", "2", out])
                    row(kind, "%s %s" % (name, " ".join(MODES[mode])), os.path.getsize(out),
                        size, enc, dec)
                    os.remove(out)
            if a.no_peers:
                continue
            tar = peer.tar_of(folder, work, files)
            got = peer.stream(timed, tar, *peer.XZ)
            if got:
                row(kind, "xz -9", got[0], size, got[1], got[2])
            os.remove(tar)
            got = peer.seven_zip(timed, folder, ["-mx9"], work, files)
            if got:
                row(kind, "7zz a -mx9", got[0], size, got[1], got[2])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
