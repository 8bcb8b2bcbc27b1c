#!/usr/bin/env python3
"""End-to-end cases of jqarc's reading commands (l, t, x) as their users meet them: damaged
archives, errors with their reasons, choosing entries, overwrite answers on a terminal,
interruptions, folder times, the JSON listing with packed sizes, and extraction to standard
output.

  jqarc_read_cases.py --list
  jqarc_read_cases.py --jqarc JQARC --stub JQSFX --work DIR CASE
Exit status 0: pass, 1: failure.
"""
import calendar
import glob
import json
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import time

from case_table import CaseEnv, CaseTable, Failure, check  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from damaged_archives import TEXT, block_positions, corrupt, random_bytes, seven_blocks  # noqa: E402

case = CaseTable()


class Env(CaseEnv):
    def run(self, *args, **kw):
        return subprocess.run([self.jqarc, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=120, **kw)

    def pack(self, archive, folder, *options, warnings=False):
        """Packs the contents of folder (names relative to it) into archive; with warnings, exit
        status 1 (something was warned about) is accepted too."""
        out = self.path(archive)
        r = subprocess.run([self.jqarc, "a", "-y", *options, out, "."], cwd=self.path(folder),
                           capture_output=True, text=True, timeout=300)
        check(r.returncode == 0 or (warnings and r.returncode == 1),
              "jqarc a failed: %s" % r.stderr)
        return out

    def run_bytes(self, *args, cwd=None):
        """Runs jqarc with standard output taken as bytes, standard error as text."""
        r = subprocess.run([self.jqarc, *args], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=120, cwd=cwd)
        return r.returncode, r.stdout, r.stderr.decode(errors="replace")

    def json_listing(self, archive, *args):
        r = self.run("l", "--json", archive, *args)
        check(r.returncode == 0, "l --json %s: exit %d, %r" % (args, r.returncode, r.stderr))
        try:
            return json.loads(r.stdout)
        except ValueError as e:
            raise Failure("l --json %s: not JSON (%s): %r" % (args, e, r.stdout[:2000]))

    def fresh(self, name):
        p = self.path(name)
        shutil.rmtree(p, ignore_errors=True)
        os.makedirs(p)
        return p


def read(p):
    with open(p, "rb") as f:
        return f.read()


def listed(env, archive, *args):
    r = env.run("l", archive, *args)
    check(r.returncode == 0, "jqarc l %s: %s" % (args, r.stderr))
    rows = r.stdout.splitlines()[1:-1]
    return [row.split(None, 4)[4] for row in rows if not row.startswith("--")]


def files_below(root):
    found = set()
    for d, dirs, files in os.walk(root):
        for n in files:
            found.add(os.path.relpath(os.path.join(d, n), root))
    return found


def crc32_bzip2(data):
    """The catalogue's file CRC: CRC-32/BZIP2 (not zlib's reflected CRC-32)."""
    table = []
    for i in range(256):
        reg = i << 24
        for _ in range(8):
            reg = ((reg << 1) ^ 0x04C11DB7 if reg & 0x80000000 else reg << 1) & 0xFFFFFFFF
        table.append(reg)
    reg = 0xFFFFFFFF
    for b in data:
        reg = ((reg << 8) & 0xFFFFFFFF) ^ table[(reg >> 24) ^ b]
    return reg ^ 0xFFFFFFFF


def iso_utc(seconds):
    """A file time as the archive keeps it (two-second steps) in the listing's ISO form."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds - seconds % 2))


def archive_files(path):
    """The files of an archive: its volumes (name.k00, ...) and itself."""
    return sorted(glob.glob(os.path.splitext(path)[0] + ".k[0-9][0-9]")) + [path]


def damaged_set(env):
    """A three-block archive (folders, text, binary) whose binary block is damaged inside its
    second file; gives (archive, original folder)."""
    src = env.tree("damaged-src", {
        "text/a.txt": TEXT, "text/b.txt": TEXT[::-1],
        "bin/first.bin": random_bytes(200000, 1), "bin/second.bin": random_bytes(100000, 2)})
    archive = env.pack("damaged.jq", "damaged-src", "-m3", "--filter", "auto")
    positions = block_positions(env.jqarc, archive)
    check(len(positions) == 3, "expected three blocks, got %s" % positions)
    # Random bytes cost about a byte each: 250000 bytes into the block is inside second.bin.
    corrupt(archive, positions[2] + 250000)
    return archive, src


@case
def damaged_block(env):
    archive, src = damaged_set(env)
    # t: names the damaged entry, still checks the others, exits 2.
    r = env.run("t", archive)
    check(r.returncode == 2, "t: exit %d" % r.returncode)
    check("bin/second.bin: ERROR 303: CRC check failed." in r.stderr, "t: stderr %r" % r.stderr)
    check("first.bin: ERROR" not in r.stderr, "t: first.bin reported damaged: %r" % r.stderr)
    check("5 entries OK" in r.stdout and "1 damaged" in r.stdout, "t: stdout %r" % r.stdout)
    check(r.stderr.rstrip().endswith("1 damaged entry:\n  bin/second.bin"),
          "t: no closing list: %r" % r.stderr)

    # x where nothing was: every good file exact, the damaged one kept as decoded and named.
    out = env.fresh("damaged-out")
    r = env.run("x", archive, "-o", out)
    check(r.returncode == 2, "x: exit %d" % r.returncode)
    check("second.bin: ERROR 303: CRC check failed. Kept as decoded" in r.stderr,
          "x: stderr %r" % r.stderr)
    for rel in ("text/a.txt", "text/b.txt", "bin/first.bin"):
        check(read(os.path.join(out, rel)) == read(os.path.join(src, rel)), "x: %s differs" % rel)
    check(os.path.isfile(os.path.join(out, "bin/second.bin")), "x: damaged file not kept")
    check(not any(".part" in n for n in files_below(out)), "x: temporary file left")

    # x -y over existing files: the damaged entry never replaces what was there.
    for rel in ("bin/second.bin", "bin/first.bin"):
        with open(os.path.join(out, rel), "wb") as f:
            f.write(b"old " + rel.encode())
    r = env.run("x", archive, "-o", out, "-y")
    check(r.returncode == 2, "x -y: exit %d" % r.returncode)
    check("The file that was there is kept." in r.stderr, "x -y: stderr %r" % r.stderr)
    check(read(os.path.join(out, "bin/second.bin")) == b"old bin/second.bin",
          "x -y: the existing file was replaced by a damaged one")
    check(read(os.path.join(out, "bin/first.bin")) == read(os.path.join(src, "bin/first.bin")),
          "x -y: a good file was not replaced")


@case
def parallel_as_serial(env):
    """Blocks decoded on several threads give what one thread gives: the same files, the same
    messages in the same order, the same questions and the same exit status, with a damaged
    block in the middle."""
    archive, parts = seven_blocks(env.jqarc, env.work)

    def outcome(j, command, *extra):
        out = env.fresh("par-out")
        for rel in ("b/part1.bin", "b/part4.bin"):  # existing files: questions
            os.makedirs(os.path.dirname(os.path.join(out, rel)), exist_ok=True)
            with open(os.path.join(out, rel), "wb") as f:
                f.write(b"old")
        r = env.run(command, archive, "-j", str(j), *extra, *(["-o", out] if command == "x" else []))
        text = (r.stdout + r.stderr).replace(out, "OUT")
        return r.returncode, text, {rel: read(os.path.join(out, rel)) for rel in files_below(out)}

    for command, extra in (("t", ()), ("x", ()), ("x", ("-y",)), ("x", ("b/part[234].bin",))):
        serial = outcome(1, command, *extra)
        check(serial[0] == 2 and "part2.bin: ERROR 303" in serial[1], "serial: %r" % (serial,))
        parallel = outcome(3, command, *extra)
        check(parallel == serial, "%s %s: -j 3 gave %r\n-j 1 gave %r" % (
            command, extra, parallel[:2], serial[:2]))

    # Questions on a terminal come in the same order, and the answers act alike.
    shown = {}
    for j in (1, 3):
        out = env.fresh("par-tty")
        for rel in ("b/part1.bin", "b/part3.bin", "b/part5.bin"):
            os.makedirs(os.path.dirname(os.path.join(out, rel)), exist_ok=True)
            with open(os.path.join(out, rel), "wb") as f:
                f.write(b"old")
        status, text = run_on_terminal([env.jqarc, "x", archive, "-o", out, "-j", str(j)],
                                       ["n", "y", "n"])
        shown[j] = (status, text.replace(out, "OUT"),
                    {rel: read(os.path.join(out, rel)) for rel in files_below(out)})
    check(shown[1][:2] == shown[3][:2],
          "terminal: -j 3 gave %r\n-j 1 gave %r" % (shown[3][:2], shown[1][:2]))
    check(shown[1][2] == shown[3][2], "terminal: files differ: %s" % sorted(
        rel for rel in set(shown[1][2]) | set(shown[3][2])
        if shown[1][2].get(rel) != shown[3][2].get(rel)))
    check(shown[1][2]["b/part3.bin"] == parts["b/part3.bin"] and shown[1][2]["b/part1.bin"] == b"old",
          "answers not followed: %r" % shown[1][1])


@case
def parallel_many_small_files(env):
    """Blocks of many small files and a large one, decoded by helpers that must wait for room
    (a budget of 6 MB: one decoder and a little more) and a walk woken only now and then:
    every file comes out whole, for x and for t, and what is printed is what one thread
    prints."""
    rng = random.Random(27)
    files = {"m/%02d/%04d.txt" % (k // 100, k): rng.randbytes(rng.randrange(0, 3000))
             for k in range(1500)}
    files["m/07/big.bin"] = rng.randbytes(3 << 20)
    env.tree("many-src", files)
    archive = env.pack("many.jq", "many-src", "-m1", "--block-size", "1m")
    check(len(env.json_listing(archive)["blocks"]) >= 4, "fewer blocks than the case needs")
    results = {}
    for j in ("1", "3"):
        for command in ("x", "t"):
            out = env.fresh("many-out" + j + command)
            r = env.run(command, archive, "-j", j, "--memory", "6",
                        *(["-o", out] if command == "x" else []))
            check(r.returncode == 0, "%s -j %s: exit %d, %r" % (command, j, r.returncode, r.stderr))
            results[(j, command)] = (r.stdout.replace(out, "OUT"), r.stderr)
            if command == "x":
                got = {rel: read(os.path.join(out, rel)) for rel in files_below(out)}
                check(got == files, "x -j %s: %d files differ" % (j, sum(
                    got.get(rel) != data for rel, data in files.items())))
    for command in ("x", "t"):
        check(results[("1", command)] == results[("3", command)],
              "%s: -j 3 printed %r\n-j 1 printed %r" % (
                  command, results[("3", command)], results[("1", command)]))


@case
def errors(env):
    src = env.tree("err-src", {"a.txt": b"a" * 100000, "sub/f.txt": b"f"})
    archive = env.pack("err.jq", "err-src")
    elsewhere = env.fresh("elsewhere")
    afile = env.path("a-file")
    with open(afile, "w") as f:
        f.write("x")

    def in_the_way():
        out = env.fresh("err-out")
        os.makedirs(os.path.join(out, "a.txt"))
        return out

    def linked():
        out = env.fresh("err-out")
        os.symlink(elsewhere, os.path.join(out, "sub"))
        return out

    def limited():
        # A file-size limit makes the write fail as a full disk would.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

    # (what, make destination, extra options, error line, reason line, run setup)
    rows = [
        ("destination is a file", lambda: afile, [],
         "ERROR 002: Unable to open file named '%s/a.txt'." % afile, "Not a directory", None),
        ("folder in the file's way", in_the_way, ["-y", "a.txt"],
         "ERROR 002: Unable to open file named '{out}/a.txt'.", "Is a directory", None),
        ("link in the path", linked, ["sub/f.txt"],
         "ERROR 002: Unable to open file named '{out}/sub/f.txt'.",
         "a symbolic link is in the way (links are not followed)", None),
        ("write fails", lambda: env.fresh("err-out"), ["a.txt"],
         "ERROR 005: Unable to write to file '{out}/a.txt'.", "File too large", limited),
    ]
    for what, make, extra, line, reason, setup in rows:
        out = make()
        r = subprocess.run([env.jqarc, "x", archive, "-o", out, *extra], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=120, preexec_fn=setup)
        lines = r.stderr.splitlines()
        want = [line.format(out=out), "  " + reason]
        check(r.returncode == 2 and lines[-2:] == want,
              "%s: exit %d, stderr %r, wanted %r" % (what, r.returncode, r.stderr, want))
        if os.path.isdir(out):
            left = files_below(out)
            check(not any(".part" in n for n in left) and "a.txt" not in left,
                  "%s: left %s" % (what, sorted(left)))
        check(os.listdir(elsewhere) == [], "%s: wrote through the link" % what)

    # A self-extractor and a last volume cut short say that they look truncated.
    sfx = env.path("cut.sfx")
    r = subprocess.run([env.jqarc, "a", "-y", "--sfx", env.stub, sfx, "."], cwd=src,
                       capture_output=True, text=True)
    check(r.returncode == 0, "sfx: %s" % r.stderr)
    os.truncate(sfx, os.path.getsize(sfx) - 40)
    vols = env.path("vols.jq")
    r = subprocess.run([env.jqarc, "a", "-y", "-m0", "--volume-size", "60k", vols, "."], cwd=src,
                       capture_output=True, text=True)
    check(r.returncode == 0 and os.path.exists(env.path("vols.k00")), "volumes: %s" % r.stderr)
    os.truncate(vols, os.path.getsize(vols) - 40)
    for path, hint in ((sfx, "if it is a self-extractor, it looks truncated"),
                       (vols, "the last volume looks truncated")):
        r = env.run("l", path)
        lines = r.stderr.splitlines()
        check(r.returncode == 2 and lines[0] == "ERROR 101: Archive is not an JQ format archive."
              and hint in lines[1], "%s: %r" % (path, r.stderr))


@case
def volume_sets(env):
    """Any volume opens its set (l, t, x, sfx); without its last volume a volume says so. With a
    volume missing, x and t go on with every entry that does not need it, name it once, list the
    entries that do and end with the summary and status 2."""
    src = env.tree("vol-src", {"a/one.txt": TEXT, "a/two.txt": TEXT[::-1], "c.dat": bytes(range(256)) * 100,
                               "b/first.bin": random_bytes(60000, 7),
                               "b/second.bin": random_bytes(60000, 8)})
    # Blocks: text, c.dat, then the random files stored from volume 0 on (first.bin ends in
    # .k02, second.bin runs through .k03 to .k05); later.txt added in a block of its own
    # behind them.
    archive = env.pack("vols.jq", "vol-src", "-m3", "--filter", "auto", "--volume-size", "20k")
    with open(os.path.join(src, "later.txt"), "wb") as f:
        f.write(b"added later\n")
    r = subprocess.run([env.jqarc, "u", archive, "later.txt"], cwd=src, capture_output=True,
                       text=True, timeout=120)
    check(r.returncode == 0, "u: %s" % r.stderr)
    volumes = archive_files(archive)
    check(len(volumes) == 6, "volumes: %s" % volumes)
    want = listed(env, archive)
    for v in volumes[:-1]:
        check(listed(env, v) == want, "l %s lists otherwise" % v)
    for args in (["t", volumes[2]], ["x", volumes[0], "-o", env.path("whole")]):
        r = env.run(*args)
        check(r.returncode == 0, "%s: %d %r" % (args, r.returncode, r.stderr))
    check(files_below(env.path("whole")) == files_below(src), "x by the first volume")
    env.run("sfx", "-y", env.stub, env.path("set.exe"), volumes[1])
    check(os.path.exists(env.path("set.exe")) and os.path.exists(env.path("set.k00")),
          "sfx by a volume made no set")

    os.rename(volumes[3], env.path("hidden"))
    needs = ["b/second.bin"]
    good = sum(len(read(os.path.join(src, rel))) for rel in files_below(src) - set(needs))
    expect_tail = "jqarc: 1 entry needs the missing volume '%s':" % volumes[3]
    for args, summary in ((["x", volumes[1], "-o", env.path("out")],
                           "Done: 5 files (%d bytes) and 2 directories written, 1 not "
                           "extracted (a volume is missing)" % good),
                          (["x", "-j", "2", archive, "-o", env.path("out2")], None),
                          (["t", archive], "7 entries OK (%d bytes), 0 damaged, 1 not checked "
                                           "(a volume is missing)" % good)):
        r = env.run(*args)
        err = r.stderr.splitlines()
        check(r.returncode == 2 and expect_tail in err and err[-1].endswith(needs[0]) and
              sum("volume '%s' is missing" % volumes[3] in line for line in err) == 1 and
              (summary is None or r.stdout.splitlines()[-1] == summary),
              "%s: %d\n%s%s" % (args, r.returncode, r.stdout, r.stderr))
    for out in ("out", "out2"):
        got = files_below(env.path(out))
        check(got == files_below(src) - set(needs), "%s: %s" % (out, sorted(got)))
        for rel in got:
            check(read(os.path.join(env.path(out), rel)) == read(os.path.join(src, rel)),
                  "%s/%s differs" % (out, rel))
    os.rename(env.path("hidden"), volumes[3])

    os.rename(archive, env.path("hidden"))
    r = env.run("l", volumes[0])
    check(r.returncode == 2 and "it is volume 1 of a set, and the set's last volume" in r.stderr,
          "without the last volume: %r" % r.stderr)


@case
def selection(env):
    env.tree("sel-src", {"doc/zstd/README.md": b"r", "doc/zstd/x.txt": b"x",
                         "doc/zstdx/y.txt": b"y", "a.md": b"a", "src/a.c": b"c"})
    archive = env.pack("sel.jq", "sel-src")
    rows = [
        (["doc/zstd"], {"doc/zstd/README.md", "doc/zstd/x.txt"}),
        (["doc/zstd/*"], {"doc/zstd/README.md", "doc/zstd/x.txt"}),
        (["*.md"], {"doc/zstd/README.md", "a.md"}),
        (["*.md", "-x", "doc"], {"a.md"}),
        (["-x", "*.txt", "-x", "src"], {"doc/zstd/README.md", "a.md"}),
        (["src/a.c", "a.md"], {"src/a.c", "a.md"}),
        (["[as]*"], {"a.md", "src/a.c"}),
    ]
    for args, want in rows:
        files = {n for n in listed(env, archive, *args) if "." in n.split("/")[-1]}
        check(files == want, "l %s: %s" % (args, sorted(files)))
        out = env.fresh("sel-out")
        r = env.run("x", archive, "-o", out, *args)
        check(r.returncode == 0 and files_below(out) == want,
              "x %s: exit %d, %s %s" % (args, r.returncode, sorted(files_below(out)), r.stderr))
        r = env.run("t", archive, *args)
        check(r.returncode == 0 and "Everything is OK" in r.stdout, "t %s: %s" % (args, r.stdout))
    r = env.run("x", archive, "-o", env.fresh("sel-out"), "nothing*")
    check(r.returncode == 2 and "no entry matches 'nothing*'" in r.stderr, "unmatched: %r"
          % r.stderr)
    check(os.listdir(env.path("sel-out")) == [], "unmatched: something was extracted")


@case
def json_listing(env):
    # Names with a quote, a control character, non-ASCII letters and a separator (stored as
    # '\\'); files in two blocks; times with odd seconds.
    files = {'q"uote.txt': b"quote", "ctl\x01.txt": b"control", "empty.txt": b"",
             "Gr\u00fc\u00dfe/\u00f1and\u00fa.txt": TEXT, "bin/r.bin": random_bytes(100000, 4)}
    times = {'q"uote.txt': 981173107, "ctl\x01.txt": 1234567890, "empty.txt": 315532800,
             "Gr\u00fc\u00dfe/\u00f1and\u00fa.txt": 1700000001, "bin/r.bin": 946684800}
    env.tree("json-src", files, times)
    dirs = {"Gr\u00fc\u00dfe", "bin"}

    # (what, options of a; the files of the archive hold the stored block whole)
    rows = [
        ("stored", ["-m0"]),
        ("volumes", ["-m0", "--volume-size", "40k"]),
        ("encrypted", ["-m0", "-p", "pw"]),
        ("self-extractor, lz2", ["-m2", "--sfx", env.stub]),
    ]
    for what, options in rows:
        archive = env.pack("json-%d.jq" % rows.index((what, options)), "json-src", *options,
                           warnings=True)
        extra = ["-p", "pw"] if "-p" in options else []
        doc = env.json_listing(archive, *extra)
        a = doc["archive"]
        check(a["version"] == "1.02.05alpha" and a["encrypted"] == ("-p" in options)
              and a["entries"] == len(files) + len(dirs) == a["listed"] == len(doc["entries"])
              and a["blocks"] == len(doc["blocks"]), "%s: archive %r" % (what, a))
        check(a["volumes"] == len(archive_files(archive)) and (a["volumes"] > 1) ==
              ("--volume-size" in options), "%s: volumes %r" % (what, a))

        by_name = {e["name"]: e for e in doc["entries"]}
        check(set(by_name) == set(files) | dirs, "%s: names %s" % (what, sorted(by_name)))
        for name, e in by_name.items():
            stored = e["name_stored"].encode("latin-1")
            check(stored == name.replace("/", "\\").encode("cp1252"),
                  "%s: %r stored as %r" % (what, name, stored))
            block = doc["blocks"][e["block"]]
            check(e["method"] == block["method"] and e["filter"] == block["filter"],
                  "%s: %r method/filter differ from its block" % (what, name))
            for key in ("created", "accessed", "modified"):
                check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", e[key]),
                      "%s: %r %s %r" % (what, name, key, e[key]))
            if name in dirs:
                check(e["directory"] and e["attributes"] & 16 and e["attribute_letters"][4] == "D"
                      and e["size"] == 0, "%s: folder %r: %r" % (what, name, e))
                continue
            data = files[name]
            check(not e["directory"] and e["size"] == len(data) and
                  e["crc"] == "%08x" % crc32_bzip2(data), "%s: %r: %r" % (what, name, e))
            check(e["modified"] == iso_utc(times[name]),
                  "%s: %r modified %s, file %s" % (what, name, e["modified"], iso_utc(times[name])))

        # Packed sizes: within the archive's files, positive for a block with data, and for
        # the block that stores r.bin at least its bytes (across volumes too).
        total = sum(os.path.getsize(f) for f in archive_files(archive))
        blocks = doc["blocks"]
        check(sum(b["packed"] for b in blocks) <= total,
              "%s: packed %s > %d" % (what, [b["packed"] for b in blocks], total))
        for b in blocks:
            check(b["packed"] > 0 or b["size"] == 0, "%s: block %r" % (what, b))
            check(b["ratio"] is None if b["size"] == 0 else
                  abs(b["ratio"] - b["packed"] / b["size"]) < 0.0001, "%s: ratio %r" % (what, b))
        stored = blocks[by_name["bin/r.bin"]["block"]]
        if "-m0" in options:
            check(stored["size"] <= stored["packed"] <= stored["size"] + 64,
                  "%s: stored block %r" % (what, stored))
        # l -v shows the same packed sizes.
        r = env.run("l", "-v", archive, *extra)
        shown = [int(n) for n in re.findall(r"^-- block .*, packed (\d+)", r.stdout, re.M)]
        check(shown == [b["packed"] for b in blocks], "%s: l -v %r" % (what, r.stdout))

    # NAME patterns and -x as in the text listing; the blocks stay listed whole.
    archive = env.path("json-0.jq")
    doc = env.json_listing(archive, "*.txt", "-x", "Gr*")
    check({e["name"] for e in doc["entries"]} == {'q"uote.txt', "ctl\x01.txt", "empty.txt"}
          and doc["archive"]["listed"] == 3 and len(doc["blocks"]) == 2, "selection: %r" % doc)
    # Read as UTF-8, the stored bytes of the non-ASCII names are not UTF-8: the JSON is still
    # valid, "name" says what it can, and "name_stored" keeps the bytes.
    stored = sorted(e["name_stored"] for e in env.json_listing(archive)["entries"])
    doc = env.json_listing(archive, "--codepage", "65001")
    check(sorted(e["name_stored"] for e in doc["entries"]) == stored, "65001: %r" % doc)
    check(any(e["name"].startswith("Gr") and "\u00fc" not in e["name"] for e in doc["entries"]),
          "65001: names %r" % [e["name"] for e in doc["entries"]])
    # An archive path that is not UTF-8 still gives valid JSON.
    odd = os.path.join(os.fsencode(env.work), b"odd\xff\x01.jq")
    shutil.copy(archive, odd)
    r = subprocess.run([env.jqarc, "l", "--json", odd], capture_output=True, timeout=120)
    check(r.returncode == 0 and json.loads(r.stdout)["archive"]["path"].endswith(
        "odd\ufffd\u0001.jq"), "odd path: %r" % r.stdout[:300])


@case
def standard_output(env):
    src = env.tree("so-src", {
        "text/a.txt": TEXT, "text/b.txt": TEXT[::-1], "empty.txt": b"", "top.txt": b"top",
        "bin/first.bin": random_bytes(50000, 5), "bin/second.bin": random_bytes(30000, 6)})
    archive = env.pack("so.jq", "so-src", "-m3", "--filter", "auto")
    order = [e["name"] for e in env.json_listing(archive)["entries"] if not e["directory"]]
    # (NAMEs and options, the files whose bytes come out, in catalogue order)
    rows = [
        ([], set(order)),
        (["text"], {"text/a.txt", "text/b.txt"}),
        (["*.bin", "top.txt"], {"bin/first.bin", "bin/second.bin", "top.txt"}),
        (["-x", "bin/first.bin", "-x", "text/a.txt"],
         {"text/b.txt", "empty.txt", "top.txt", "bin/second.bin"}),
    ]
    for args, chosen in rows:
        cwd = env.fresh("so-cwd")
        status, out, err = env.run_bytes("x", "-so", archive, *args, cwd=cwd)
        want = b"".join(read(os.path.join(src, n)) for n in order if n in chosen)
        check(status == 0 and out == want, "%s: exit %d, %d bytes out, %d wanted, %r"
              % (args, status, len(out), len(want), err))
        check("Done: %d file" % len(chosen) in err, "%s: stderr %r" % (args, err))
        check(os.listdir(cwd) == [], "%s: wrote %s" % (args, os.listdir(cwd)))

    status, out, err = env.run_bytes("x", "-so", archive, "-o", env.path("so-cwd"))
    check(status == 2 and out == b"" and "takes no -o" in err, "-so -o: %d %r" % (status, err))

    # Standard output that cannot take the bytes: the error, with the system's reason.
    if os.path.exists("/dev/full"):
        with open("/dev/full", "wb") as full:
            r = subprocess.run([env.jqarc, "x", "-so", archive], stdin=subprocess.DEVNULL,
                               stdout=full, stderr=subprocess.PIPE, text=True, timeout=120)
        lines = r.stderr.splitlines()
        check(r.returncode == 2 and lines[-2:] == [
            "ERROR 005: Unable to write to file 'standard output'.",
            "  No space left on device"], "full: exit %d, %r" % (r.returncode, r.stderr))

    # A damaged entry: its bytes go out as decoded, it is named on standard error, exit 2.
    archive, src = damaged_set(env)
    order = [e["name"] for e in env.json_listing(archive)["entries"] if not e["directory"]]
    check(order[-1] == "bin/second.bin", "damaged: order %s" % order)
    good = b"".join(read(os.path.join(src, n)) for n in order[:-1])
    status, out, err = env.run_bytes("x", "-so", archive)
    check(status == 2 and out[:len(good)] == good and len(out) <= len(good) + 100000,
          "damaged: exit %d, %d bytes out, %d good: %r" % (status, len(out), len(good), err))
    check("bin/second.bin: ERROR 303: CRC check failed. Its bytes went out as decoded." in err
          and err.rstrip().endswith("1 damaged entry:\n  bin/second.bin"), "damaged: %r" % err)


def run_on_terminal(argv, answers):
    """Runs argv with a terminal as standard input and error; answers are typed in advance.
    Gives (exit status, everything shown on the terminal)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    os.write(fd, "".join(a + "\n" for a in answers).encode())
    shown = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 60)
        if not ready:
            os.kill(pid, signal.SIGKILL)
            break
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        shown += data
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), shown.decode(errors="replace")


@case
def overwrite_answers(env):
    env.tree("ow-src", {"d/a.txt": b"new a", "d/b.txt": b"new b", "d/c.txt": b"new c"})
    archive = env.pack("ow.jq", "ow-src")
    # (answers, which files are replaced afterwards, how many kept, questions shown)
    rows = [
        (["y", "n", "n"], "a", 2, 3),
        (["A"], "abc", 0, 1),
        (["N"], "", 3, 1),
        (["n", "A"], "bc", 1, 2),
        (["maybe", "y", "N"], "a", 2, 3),  # an unknown answer is asked again
    ]
    for answers, replaced, kept, asked in rows:
        out = env.fresh("ow-out")
        for n in "abc":
            os.makedirs(os.path.join(out, "d"), exist_ok=True)
            with open(os.path.join(out, "d", n + ".txt"), "wb") as f:
                f.write(b"old")
        status, shown = run_on_terminal([env.jqarc, "x", archive, "-o", out], answers)
        got = "".join(n for n in "abc" if read(os.path.join(out, "d", n + ".txt")) != b"old")
        check(status == 0 and got == replaced, "%s: exit %d, replaced %r: %s"
              % (answers, status, got, shown))
        # Questions for the files only, none for the existing folder d.
        questions = shown.count("already exists, overwrite?")
        check(questions == asked and "'%s/d' already" % out not in shown,
              "%s: %d questions: %s" % (answers, questions, shown))
        summary = "%d existing kept" % kept if kept else "existing kept"
        check((summary in shown) == bool(kept), "%s: summary %r" % (answers, shown))
        check("Done: %d file" % (3 - kept) in shown, "%s: summary %r" % (answers, shown))
    # Without a terminal nothing is replaced, and the summary says so.
    out = env.path("ow-out")
    r = env.run("x", archive, "-o", out)
    check(r.returncode == 0 and "Done: 0 files" in r.stdout and "3 existing kept" in r.stdout,
          "no terminal: %r %r" % (r.stdout, r.stderr))


@case
def interrupt(env):
    # Random bytes under the context model decode slowly enough to interrupt.
    env.tree("int-src", {"big.bin": random_bytes(4 << 20, 3)})
    archive = env.pack("int.jq", "int-src", "-m3")
    for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
        out = env.fresh("int-out")
        with open(os.path.join(out, "big.bin"), "wb") as f:
            f.write(b"the old file")
        p = subprocess.Popen([env.jqarc, "x", archive, "-o", out, "-y"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 60
        while not any(n.endswith(".part") and os.path.getsize(os.path.join(out, n)) > 0
                      for n in os.listdir(out)):
            check(time.time() < deadline and p.poll() is None, "no temporary file appeared")
            time.sleep(0.02)
        p.send_signal(sig)
        _, err = p.communicate(timeout=60)
        check(p.returncode == status, "%s: exit %d" % (sig, p.returncode))
        check("interrupted; removed the unfinished '%s/big.bin'" % out in err,
              "%s: stderr %r" % (sig, err))
        check(os.listdir(out) == ["big.bin"], "%s: left %s" % (sig, os.listdir(out)))
        check(read(os.path.join(out, "big.bin")) == b"the old file", "%s: old file changed" % sig)


@case
def folder_times(env):
    old, older = 981158400, 949363200  # 2001-02-03, 2000-02-01 (UTC)
    env.tree("time-src", {"top/mid/f.txt": b"f", "top/g.txt": b"g"},
             {"top/mid/f.txt": old, "top/mid": older, "top": old})
    archive = env.pack("time.jq", "time-src")
    out = env.fresh("time-out")
    r = env.run("x", archive, "-o", out)
    check(r.returncode == 0, "x: %s" % r.stderr)
    for rel, want in (("top", old), ("top/mid", older), ("top/mid/f.txt", old)):
        got = int(os.stat(os.path.join(out, rel)).st_mtime)
        check(got == want, "%s: modified %d, stored %d" % (rel, got, want))


@case
def texts(env):
    r = env.run("--version")
    check(r.returncode == 0 and re.fullmatch(r"jqarc \d+\.\d+\.\d+\n", r.stdout),
          "--version: %r" % r.stdout)
    for command, options in (("l", ["-p", "-x", "-v", "--json"]), ("t", ["-p", "-x"]),
                             ("x", ["-p", "-x", "-o", "-y", "-so"])):
        r = env.run(command, "--help")
        check(r.returncode == 0, "%s --help: exit %d" % (command, r.returncode))
        wide = [l for l in r.stdout.splitlines() if len(l) > 92]
        check(not wide, "%s --help: unwrapped lines %s" % (command, wide))
        for o in options:
            check(re.search(r"^\s+%s\b" % re.escape(o), r.stdout, re.M),
                  "%s --help: %s not described" % (command, o))


if __name__ == "__main__":
    sys.exit(case.main(Env))
