#!/usr/bin/env python3
"""End-to-end cases of jqarc u and jqarc d: which blocks are copied as coded bytes and which are
coded again, replacing by time, deleting by name, archives of the reference corpus (encrypted,
in volumes, with an audio block) changed and read back, self-extractors that stay runnable,
and failures that leave the archive as it was.

  jqarc_update_cases.py --list
  jqarc_update_cases.py --jqarc JQARC --stub JQSFX --work DIR CASE
Exit status 0: pass, 1: failure.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus_locator import find_corpus  # noqa: E402

from case_table import CaseEnv, CaseTable, check  # noqa: E402

case = CaseTable()


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Env(CaseEnv):
    def run(self, *args, cwd=None):
        return subprocess.run([self.jqarc, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=300, cwd=cwd)

    def ok(self, *args, cwd=None):
        r = self.run(*args, cwd=cwd)
        check(r.returncode == 0, "jqarc %s: status %d\n%s%s" % (
            " ".join(args), r.returncode, r.stdout, r.stderr))
        return r

    def listing(self, archive, *options):
        return json.loads(self.ok("l", "--json", archive, *options).stdout)

    def extract(self, archive, *options):
        """Extracts archive into a fresh folder; returns {name: sha256} of its files."""
        out = self.path("out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        self.ok("x", "-y", archive, "-o", out, *options)
        files = {}
        for base, _, names in os.walk(out):
            for n in names:
                p = os.path.join(base, n)
                files[os.path.relpath(p, out).replace(os.sep, "/")] = sha(p)
        return files


def tree_hashes(root):
    return {os.path.relpath(os.path.join(b, n), root).replace(os.sep, "/"):
            sha(os.path.join(b, n)) for b, _, ns in os.walk(root) for n in ns}


def block_bytes(archive, block):
    """The coded bytes of a block of a single-volume archive."""
    with open(archive, "rb") as f:
        f.seek(block["start"] + block["position"])
        return f.read(block["packed"])


def blocks_with_start(env, archive, *options):
    """The listing, each block with the archive's start in the file (from the trailer)."""
    doc = env.listing(archive, *options)
    with open(archive, "rb") as f:
        f.seek(-32, 2)
        trailer = f.read()
    start = int.from_bytes(trailer[23:27], "big")
    for b in doc["blocks"]:
        b["start"] = start
    return doc


def entries_by_block(doc):
    blocks = {}
    for e in doc["entries"]:
        blocks.setdefault(e["block"], []).append((e["name"], e["crc"], e["size"]))
    return blocks


SOURCE = {
    "text/a.txt": b"The quick brown fox jumps over the lazy dog.\n" * 400,
    "text/b.txt": b"".join(b"line %d of a plain text file\n" % i for i in range(3000)),
    # Binary that compresses (random bytes would be stored in a block of their own).
    "bin/table.bin": b"".join(b"%c%c%c" % (i % 251, i * 7 % 256, i // 256 % 256)
                              for i in range(14000)),
    "bin/zeros.bin": bytes(70000),
    "top.txt": b"top\n" * 100,
}


@case
def blocks_copied(env):
    """u: blocks whose entries all stay are copied byte for byte; the block that loses the
    replaced file is coded again; new and changed files come out as they are now."""
    src = env.tree("src", SOURCE)
    archive = env.path("a.jq")
    env.ok("a", "-y", "-m3", "--filter", "auto", archive, ".", cwd=src)

    def update(*names, copied_at_least, summary):
        before = blocks_with_start(env, archive)
        old_entries = entries_by_block(before)
        old_bytes = {b["index"]: block_bytes(archive, b) for b in before["blocks"]}
        r = env.ok("u", archive, *names, cwd=src)
        check(summary in r.stdout, "summary: %s" % r.stdout)
        after = blocks_with_start(env, archive)
        new_entries = entries_by_block(after)
        copied = 0
        for k, block in enumerate(after["blocks"]):
            for j, entries in old_entries.items():
                if entries == new_entries.get(k) and before["blocks"][j]["packed"]:
                    check(block_bytes(archive, block) == old_bytes[j],
                          "block %d (old %d) is not byte-identical" % (k, j))
                    copied += 1
        check(copied >= copied_at_least, "%d blocks kept their bytes: %s" % (copied, new_entries))

    # A new file: every old block stays as it was.
    with open(os.path.join(src, "new.txt"), "wb") as f:
        f.write(b"a new file\n")
    update("new.txt", copied_at_least=2,
           summary="1 item added, 0 replaced; blocks: 3 copied as they were, 0 coded again, 1 new")
    # A changed file: its block is coded again without it, the others are copied.
    with open(os.path.join(src, "bin", "zeros.bin"), "wb") as f:
        f.write(bytes(100) + b"changed")
    update("bin/zeros.bin", copied_at_least=2,
           summary="0 items added, 1 replaced; blocks: 3 copied as they were, 1 coded again, 1 new")
    check(env.extract(archive) == tree_hashes(src), "extracted files differ from the source")
    t = env.ok("t", archive)
    check("Everything is OK" in t.stdout, t.stdout)


@case
def replace_by_time(env):
    """--update replaces an entry only with a file modified later; a directory already in the
    archive is not added twice; nothing to change leaves the file untouched."""
    src = env.tree("src", {"d/old.txt": b"old\n", "d/keep.txt": b"keep\n"})
    for rel in ("d/old.txt", "d/keep.txt"):
        os.utime(os.path.join(src, rel), (1_600_000_000, 1_600_000_000))
    archive = env.path("t.jq")
    env.ok("a", "-y", archive, "d", cwd=src)
    before = sha(archive)

    # Same times: nothing to do.
    r = env.ok("u", "--update", archive, "d", cwd=src)
    check("nothing to change" in r.stdout and sha(archive) == before, r.stdout)

    # An older file is not taken; a later one is.
    with open(os.path.join(src, "d", "old.txt"), "wb") as f:
        f.write(b"new contents\n")
    os.utime(os.path.join(src, "d", "old.txt"), (1_500_000_000, 1_500_000_000))
    env.ok("u", "--update", archive, "d/old.txt", cwd=src)
    check(sha(archive) == before, "an older file replaced the entry")
    os.utime(os.path.join(src, "d", "old.txt"), (1_700_000_000, 1_700_000_000))
    r = env.ok("u", "--update", archive, "d", cwd=src)
    check("0 items added, 1 replaced" in r.stdout, r.stdout)
    names = [e["name"] for e in env.listing(archive)["entries"]]
    check(sorted(names) == ["d", "d/keep.txt", "d/old.txt"], "entries: %s" % names)
    check(env.extract(archive) == tree_hashes(src), "extracted files differ")

    # Without --update a file replaces its entry whatever its time.
    os.utime(os.path.join(src, "d", "keep.txt"), (1_000_000_000, 1_000_000_000))
    r = env.ok("u", archive, "d/keep.txt", cwd=src)
    check("0 items added, 1 replaced" in r.stdout, r.stdout)


@case
def delete(env):
    """d: patterns, folders and -x choose what goes; a name that matches nothing changes
    nothing; deleting everything leaves an empty archive that reads as one."""
    src = env.tree("src", SOURCE)
    archive = env.path("d.jq")
    env.ok("a", "-y", "-m2", "--filter", "auto", archive, ".", cwd=src)
    before = sha(archive)

    r = env.run("d", archive, "no/such/*")
    check(r.returncode == 2 and "no entry matches" in r.stderr, r.stderr)
    check(sha(archive) == before, "a failed d changed the archive")

    os.chmod(archive, 0o600)  # a private archive stays private
    r = env.ok("d", archive, "text", "-x", "text/b.txt")
    check("2 entries deleted" in r.stdout, r.stdout)  # the folder and text/a.txt
    check(os.stat(archive).st_mode & 0o777 == 0o600,
          "mode after d: %o" % (os.stat(archive).st_mode & 0o777))
    names = sorted(e["name"] for e in env.listing(archive)["entries"])
    check(names == ["bin", "bin/table.bin", "bin/zeros.bin", "text/b.txt", "top.txt"],
          "entries: %s" % names)
    expected = tree_hashes(src)
    del expected["text/a.txt"]
    check(env.extract(archive) == expected, "extracted files differ")

    env.ok("d", archive, "*")
    doc = env.listing(archive)
    check(doc["entries"] == [] and doc["blocks"] == [], "not empty: %s" % doc)
    env.ok("t", archive)


def manifest_cases():
    with open(os.path.join(find_corpus(), "manifest.json")) as f:
        return {c["name"]: c for c in json.load(f)["cases"] if c.get("error") is None}


@case
def corpus_archives(env):
    """Archives of the reference corpus (encrypted, in volumes with a program leading the last
    one, an audio block) take a new file, lose one, and give exactly what they should."""
    cases = manifest_cases()
    new = env.tree("new", {"added/new.txt": b"added by jqarc u\n" * 10})
    for name in ("encrypted", "multivol", "encrypted_multivol", "audio_encrypted", "cm"):
        c = cases[name]
        folder = env.path("corpus", name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for v in c["volumes"]:
            shutil.copy(os.path.join(find_corpus(), v), folder)
            os.chmod(os.path.join(folder, v), 0o644)
        archive = os.path.join(folder, c["file"])
        pw = ["-p", c["options"]["password"]] if c["options"]["password"] is not None else []
        expected = {n: f["sha256"] for n, f in c["files"].items() if "sha256" in f}

        was = env.listing(archive, *pw)["archive"]
        env.ok("u", archive, "added", *pw, cwd=new)
        got = env.extract(archive, *pw)
        want = dict(expected, **{"added/new.txt": sha(os.path.join(new, "added", "new.txt"))})
        check(got == want, "%s after u: %s" % (name, sorted(set(got.items()) ^ set(want.items()))))
        if c["options"]["password"]:
            r = env.run("t", archive, "-p", "not the password")
            check(r.returncode == 2 and "ERROR 210" in r.stderr, "%s: %s" % (name, r.stderr))
        doc = env.listing(archive, *pw)["archive"]
        volumes = doc["volumes"]
        check((doc["encrypted"], doc["script"]) == (was["encrypted"], was["script"]),
              "%s: encryption or script not kept" % name)
        check((volumes > 1) == (len(c["volumes"]) > 1), "%s: %s volumes" % (name, volumes))

        gone = sorted(expected)[0]
        env.ok("d", archive, gone, *pw)
        del want[gone]
        got = env.extract(archive, *pw)
        check(got == want, "%s after d: %s" % (name, sorted(set(got.items()) ^ set(want.items()))))


@case
def self_extractor(env):
    """A self-extractor in volumes stays one: its program still leads the last volume, and it
    tests its archive as good after u and d."""
    src = env.tree("src", SOURCE)
    out = env.path("sfx")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    exe = os.path.join(out, "setup")
    env.ok("a", "-y", "-m1", "--sfx", env.stub, "--volume-size", "40k", exe, ".", cwd=src)
    check(os.path.exists(exe + ".k00"), "no volumes were made")
    with open(os.path.join(src, "later.txt"), "wb") as f:
        f.write(b"later\n")
    env.ok("u", exe, "later.txt", cwd=src)
    env.ok("d", exe, "top.txt")
    r = subprocess.run([exe, "-t"], capture_output=True, text=True, timeout=120, cwd=out,
                       stdin=subprocess.DEVNULL)
    check(r.returncode == 0, "the self-extractor's -t: %d %s%s" % (r.returncode, r.stdout, r.stderr))
    expected = tree_hashes(src)
    del expected["top.txt"]
    check(env.extract(exe) == expected, "extracted files differ")


@case
def damaged_archive_kept(env):
    """A block that must be coded again but cannot be read ends the command with the system's
    error; the archive is as it was and no temporary file is left."""
    folder = env.path("damaged")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(os.path.join(find_corpus(), "bad_data.exe"), folder)
    archive = os.path.join(folder, "bad_data.exe")
    os.chmod(archive, 0o644)
    before = sha(archive)
    r = env.run("d", archive, "data/first.bin")
    check(r.returncode == 2, "status %d: %s" % (r.returncode, r.stderr))
    check("ERROR 303" in r.stderr and "left as it was" in r.stderr, r.stderr)
    check(sha(archive) == before, "the archive changed")
    check(os.listdir(folder) == ["bad_data.exe"], "left behind: %s" % os.listdir(folder))

    r = env.run("u", env.path("missing.jq"), archive)
    check(r.returncode == 2 and "jqarc a" in r.stderr, r.stderr)


@case
def delete_refused_password(env):
    """d on an encrypted archive refuses a password its code page cannot hold, as l, t and x
    do, and a wrong or missing one with the system's errors; the archive is left as it was.
    With the right password the same command deletes."""
    password = "Paßwort 5€"
    src = env.tree("src", {"a.txt": b"first\n", "b.txt": b"second\n"})
    archive = env.path("p.jq")
    env.ok("a", "-y", archive, ".", "-p", password, cwd=src)
    before = sha(archive)
    # (options, the error's last line)
    for options, error in (
            (["-p", password, "--codepage", "437"],
             "jqarc: the password has a character that code page 437 cannot hold, so it "
             "cannot be the archive's (--codepage)"),
            (["-p", "密码"],
             "jqarc: the password has a character that code page 1252 cannot hold, so it "
             "cannot be the archive's (--codepage)"),
            (["-p", "Passwort 5€"],
             "ERROR 210: Encrytion key supplied is invalid for this archive."),
            ([], "ERROR 20f: Archive is encrypted, a key is required to access.")):
        r = env.run("d", archive, "a.txt", *options)
        last = r.stderr.splitlines()[-1] if r.stderr else ""
        check(r.returncode == 2 and last == error,
              "d %s: status %d, %r" % (" ".join(options), r.returncode, r.stderr))
        check(sha(archive) == before, "d %s changed the archive" % " ".join(options))
    left = sorted(os.listdir(env.path()))
    check(left == ["p.jq", "src"], "left behind: %s" % left)

    r = env.ok("d", archive, "a.txt", "-p", password)
    check("1 entry deleted" in r.stdout, r.stdout)
    check(env.extract(archive, "-p", password) == {"b.txt": sha(os.path.join(src, "b.txt"))},
          "extracted files differ")


if __name__ == "__main__":
    sys.exit(case.main(Env))
