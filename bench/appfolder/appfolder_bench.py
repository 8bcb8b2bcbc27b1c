#!/usr/bin/env python3
"""A Windows application folder as publishers ship it, made from this machine's files, packed by
jqarc's settings beside 7-Zip and xz.

  python3 bench/appfolder/appfolder_bench.py --build-dir build/release FOLDER [--mb 125]
      [--modes default,m2,m3,mx] [--no-parts] [--no-peers] [--threads 2] [--sfx]

FOLDER (say /tmp/jq-appfolder) is filled once, if empty, with MB megabytes in the shares of the
application folder the benchmark stands for: PE32 DLLs 34% (Wine's i386-windows), PE32+ DLLs 25%
(Wine's x86_64-windows), Python sources 15% (/usr/lib/python3*), documentation 13%
(/usr/share/doc: licence texts, changelogs, many of them .gz), icons 9% (/usr/share/icons) and
ELF x86-64 libraries 4% (/usr/lib/x86_64-linux-gnu), each part in a folder of its own, the files
of each source taken by name up to its share.

Prints two tables: the whole folder, and each part packed alone (--no-parts leaves it out).
For each coder: ratio (input over packed bytes), encode CPU seconds and peak RSS, decode CPU
seconds, decode wall seconds and peak RSS. jqarc encodes at -j THREADS and decodes (`jqarc t`) at
-j 1 and -j THREADS; 7-Zip (`7zz a -mx5`, `-mx9`, `7zz t`) and xz (`xz -9` of a tar, `xz -d`)
run on one thread. Runs itself at nice 19; the machine is shared.

--sfx prints the self-extractor table instead: a Linux console self-extractor of the whole
folder made by each tool (jqarc a --sfx with the console stub in each mode; 7-Zip's console SFX
module, /usr/lib/p7zip/7zCon.sfx of Debian's p7zip-full, with 7z a -mx5 and -mx9; makeself --xz),
its size, and the wall and CPU seconds of an unattended extraction into an empty folder.
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "parallel"))
sys.path.insert(0, os.path.join(HERE, "..", "x86_64"))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
from parallel_bench import measured, total_size  # noqa: E402
from x64_bench import image_kind  # noqa: E402
import peers as peer  # noqa: E402

# part, share of the folder, sources, which files
PARTS = [
    ("pe32", 34, ["/usr/lib/i386-linux-gnu/wine/i386-windows"], "pe32"),
    ("pe32+", 25, ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"], "pe32+"),
    ("python", 15, ["/usr/lib/python3", "/usr/lib/python3.11", "/usr/lib/python3.12",
                    "/usr/lib/python3.13"], ".py"),
    ("doc", 13, ["/usr/share/doc"], None),
    ("icons", 9, ["/usr/share/icons"], None),
    ("elf64", 4, ["/usr/lib/x86_64-linux-gnu"], "elf64"),
]
MODES = {"default": [], "m1": ["-m1"], "m2": ["-m2", "--filter", "auto"],
         "m3": ["-m3", "--filter", "auto"], "mx": ["-mx"]}
ROW = "%-7s %-24s %8s %7s | %7s %6s | %7s %7s %7s %6s"


def wanted(path, pick):
    if pick is None:
        return True
    if pick.startswith("."):
        return path.endswith(pick)
    return image_kind(path) == pick


def make_folder(folder, megabytes):
    if os.path.isdir(folder) and os.listdir(folder):
        return
    os.makedirs(folder, exist_ok=True)
    for part, share, sources, pick in PARTS:
        budget = (megabytes << 20) * share // 100
        taken = 0
        dest_root = os.path.join(folder, part)
        for src in sources:
            for base, dirs, names in os.walk(src):
                dirs.sort()
                if pick == "elf64":
                    dirs[:] = []
                for n in sorted(names):
                    p = os.path.join(base, n)
                    if os.path.islink(p) or not os.path.isfile(p):
                        continue
                    size = os.path.getsize(p)
                    if size > 8 << 20 or taken + size > budget or not wanted(p, pick):
                        continue
                    dest = os.path.join(dest_root, os.path.basename(src), os.path.relpath(p, src))
                    if os.path.exists(dest):
                        continue
                    os.makedirs(os.path.dirname(dest), exist_ok=True)
                    try:
                        shutil.copyfile(p, dest)
                    except OSError:
                        continue
                    taken += size


def row(part, name, packed, size, enc, dec, dec_j=None):
    print(ROW % (part, name, "%.2f" % (packed / 1e6), "%.3f" % (size / packed),
                 "%.1fs" % enc[1], "%.0fM" % enc[2], "%.1fs" % dec[1], "%.1fs" % dec[0],
                 "%.1fs" % dec_j[0] if dec_j else "", "%.0fM" % dec[2]), flush=True)


def pack_rows(part, folder, jqarc, modes, threads, peers, work):
    size = total_size(folder)
    print("-- %s: %.1f MB" % (part, size / 1e6), flush=True)
    for mode in modes:
        out = os.path.join(work, "set.jq")
        enc = measured([jqarc, "a", "-y", "-j", str(threads)] + MODES[mode] + [out, "."],
                       cwd=folder)
        dec = measured([jqarc, "t", "-j", "1", out])
        dec_j = measured([jqarc, "t", "-j", str(threads), out])
        row(part, "jqarc " + (" ".join(MODES[mode]) or "(default)"), os.path.getsize(out), size,
            enc, dec, dec_j)
        os.remove(out)
    if not peers:
        return
    for level in ("-mx5", "-mx9"):
        got = peer.seven_zip(measured, folder, [level], work)
        if got:
            row(part, "7zz a " + level, got[0], size, got[1], got[2])
    tar = peer.tar_of(folder, work)
    got = peer.stream(measured, tar, *peer.XZ)
    if got:
        row(part, "xz -9 (tar)", got[0], size, got[1], got[2])
    os.remove(tar)


SFX_ROW = "%-44s %8s %7s | %8s %7s"
P7ZIP_SFX = "/usr/lib/p7zip/7zCon.sfx"


def sfx_rows(folder, jqarc, stub, modes, work):
    """The self-extractors of the folder, each run unattended into an empty folder on every
    processor: file size, wall and CPU seconds of the extraction."""
    size = total_size(folder)
    print("-- self-extractors of the whole folder (%.1f MB), extracted unattended" % (size / 1e6))
    print(SFX_ROW % ("self-extractor", "MB", "ratio", "wall", "CPU"))
    makers = []
    for mode in modes:
        makers.append(("jqsfx " + (" ".join(MODES[mode]) or "(default)"),
                       [jqarc, "a", "-y"] + MODES[mode] + ["--sfx", stub, "{out}", "."],
                       ["{out}", "-y", "-d", "{dest}"]))
    if os.path.exists(P7ZIP_SFX) and shutil.which("7z"):
        for level in ("-mx5", "-mx9"):
            makers.append(("7-Zip 7zCon.sfx + 7z a " + level,
                           ["7z", "a", "-bd", "-sfx" + P7ZIP_SFX, level, "{out}", "."],
                           ["{out}", "-y", "-o{dest}"]))
    if shutil.which("makeself"):
        makers.append(("makeself --xz",
                       ["makeself", "--xz", "--nox11", "--quiet", "--tar-quietly", ".", "{out}",
                        "bench", "true"],
                       ["{out}", "--noexec", "--quiet", "--nox11", "--target", "{dest}"]))
    for name, make, run in makers:
        out = os.path.join(work, "setup.run")
        dest = os.path.join(work, "dest")
        shutil.rmtree(dest, ignore_errors=True)
        fill = lambda argv: [a.replace("{out}", out).replace("{dest}", dest) for a in argv]
        measured(fill(make), cwd=folder)
        os.chmod(out, 0o755)  # 7z writes its self-extractor without the execute bits
        ran = measured(fill(run), cwd=work)
        if total_size(dest) != size:
            sys.exit("%s extracted %d bytes of %d" % (name, total_size(dest), size))
        packed = os.path.getsize(out)
        print(SFX_ROW % (name, "%.2f" % (packed / 1e6), "%.3f" % (size / packed),
                         "%.1fs" % ran[0], "%.1fs" % ran[1]), flush=True)
        os.remove(out)
        shutil.rmtree(dest, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("folder")
    ap.add_argument("--mb", type=int, default=125)
    ap.add_argument("--modes", default="default,m2,m3,mx")
    ap.add_argument("--threads", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--no-parts", action="store_true")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--sfx", action="store_true",
                    help="only the self-extractor table: the console stub beside 7-Zip's "
                    "console SFX module (" + P7ZIP_SFX + ") and makeself --xz")
    a = ap.parse_args()
    os.nice(19)
    jqarc = os.path.abspath(os.path.join(a.build_dir, "src", "tools", "jqarc"))
    folder = os.path.abspath(a.folder)
    make_folder(folder, a.mb)
    modes = a.modes.split(",")
    work = tempfile.mkdtemp(prefix="jq-appfolder-")
    if a.sfx:
        stub = os.path.abspath(os.path.join(a.build_dir, "src", "shell", "jqsfx"))
        try:
            sfx_rows(folder, jqarc, stub, [m for m in modes if m in MODES], work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
    print("%d processors; jqarc encodes at -j %d; encode CPU and peak RSS, decode CPU, wall at "
          "-j 1 and -j %d, peak RSS" % (os.cpu_count(), a.threads, a.threads))
    print(ROW % ("part", "coder", "MB", "ratio", "enc", "RSS", "dec", "wall", "wall-j", "RSS"))
    try:
        pack_rows("whole", folder, jqarc, modes, a.threads, not a.no_peers, work)
        if not a.no_parts:
            for part, _, _, _ in PARTS:
                sub = os.path.join(folder, part)
                if os.path.isdir(sub):
                    pack_rows(part, sub, jqarc, modes, a.threads, not a.no_peers, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
