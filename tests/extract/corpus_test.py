#!/usr/bin/env python3
"""Extracts every case of the reference corpus (tests/data/corpus/manifest.json) with jqarc and
compares what lands on disk with the manifest: the set of files and directories, sizes, SHA-256,
modification and access times, the read-only attribute, or the exact error text.

usage: corpus_test.py JQARC SOURCE_DIR
"""
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
from datetime import datetime, timezone

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus_locator import find_corpus  # noqa: E402


# Cases that need what this build cannot decode yet, by name, with the reason. Remove a line
# when its feature lands.
SKIP = {
}

# What this build decodes, for checking the decodable entries of a skipped case. Grow these
# as methods and filters land.
METHODS = {0, 1, 2, 3}
FILTERS = set(range(0, 19))  # 0 none, 1 executable, 2-10 delta, 11-16 no stage, 17-18 text
TYPE_FILTER = {1: 17, 3: 18, 4: 1, 6: 0, 9: 4, 10: 4, 11: 4}

TIMEOUT = 120


def decodable(entry):
    if entry["type"] in (7, 8):
        return True  # audio blocks use no method stage or filter
    if entry["method"] not in METHODS:
        return False
    f = TYPE_FILTER.get(entry["type"], entry["filter"])
    if f == 18 and entry["method"] != 3:
        f = 0
    return f in FILTERS


def dotless_temp_dir():
    """A fresh directory whose absolute path holds no '.': volume names are made from the
    last '.' of the whole path."""
    for base in (tempfile.gettempdir(), "/tmp"):
        if "." not in base:
            return tempfile.mkdtemp(prefix="jqcorpus", dir=base)
    raise RuntimeError("no temporary directory without a '.' in its path")


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 16), b""):
            h.update(chunk)
    return h.hexdigest()


def utc(text):
    return int(datetime.strptime(text, "%Y-%m-%d %H:%M:%S").replace(tzinfo=timezone.utc).timestamp())


def tree(root):
    files, dirs = set(), set()
    for d, subdirs, names in os.walk(root):
        rel = os.path.relpath(d, root)
        for s in subdirs:
            dirs.add(os.path.normpath(os.path.join(rel, s)).replace(os.sep, "/"))
        for n in names:
            files.add(os.path.normpath(os.path.join(rel, n)).replace(os.sep, "/"))
    return files, dirs


def run_case(jqarc, corpus, case, only=None):
    """Returns a list of problems (empty when the case passes). With only (a dict of
    destination path -> stored name), just those entries are extracted and checked."""
    problems = []
    work = dotless_temp_dir()
    try:
        for v in case["volumes"]:
            shutil.copy(os.path.join(corpus, v), os.path.join(work, v))
        out = os.path.join(work, "out")
        cmd = [jqarc, "x", os.path.join(work, case["file"]), "-o", out, "-y"]
        if only is not None:
            cmd += sorted(n.replace("\\", "/") for n in only.values())
        opts = case["options"]
        if not opts.get("full_paths", True):
            cmd.append("--no-paths")
        if opts.get("password") is not None:
            cmd += ["-p", opts["password"]]
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=TIMEOUT)
        if r.returncode not in (0, 2):
            return ["exit status %d: %s" % (r.returncode, r.stderr[-2000:])]
        err = case.get("error")
        if err:
            # jqarc names the entry before a damaged entry's error, and may add a line with the
            # reason after an error that ends the run; the error text itself is as stored.
            lines = r.stderr.splitlines()
            found = any(l == err["text"] or l.endswith(": " + err["text"]) or
                        (": " + err["text"] + " ") in l for l in lines)
            if r.returncode != 2 or not found:
                problems.append("expected %r (exit 2), got exit %d, stderr %r"
                                % (err["text"], r.returncode, r.stderr[-500:]))
            for rel, want in (case.get("files_before_error") or {}).items():
                p = os.path.join(out, rel)
                if not os.path.isfile(p):
                    problems.append("%s: not written before the error" % rel)
                elif sha256(p) != want["sha256"]:
                    problems.append("%s: wrong content" % rel)
            return problems
        if r.returncode != 0:
            return ["exit %d: %s" % (r.returncode, r.stderr[-1000:])]
        files, dirs = tree(out) if os.path.isdir(out) else (set(), set())
        want_files = set(case["files"]) if only is None else set(only)
        if files != want_files:
            problems.append("files differ: missing %s, unexpected %s"
                            % (sorted(want_files - files)[:5], sorted(files - want_files)[:5]))
        want_dirs = set(case.get("dirs", []))
        if only is None and case["options"].get("full_paths", True) and dirs != want_dirs:
            problems.append("directories differ: missing %s, unexpected %s"
                            % (sorted(want_dirs - dirs)[:5], sorted(dirs - want_dirs)[:5]))
        for rel, want in case["files"].items():
            if only is not None and rel not in only:
                continue
            p = os.path.join(out, rel)
            if not os.path.isfile(p):
                continue
            st = os.stat(p)  # before reading: reading may move the access time
            if st.st_size != want["size"]:
                problems.append("%s: size %d, want %d" % (rel, st.st_size, want["size"]))
            if int(st.st_mtime) != utc(want["mtime"]):
                problems.append("%s: mtime %s, want %s" % (
                    rel, datetime.fromtimestamp(int(st.st_mtime), timezone.utc), want["mtime"]))
            if int(st.st_atime) != utc(want["atime"]):
                problems.append("%s: atime %s, want %s" % (
                    rel, datetime.fromtimestamp(int(st.st_atime), timezone.utc), want["atime"]))
            read_only = not (st.st_mode & stat.S_IWUSR)
            if read_only != bool(want["attributes"] & 1):
                problems.append("%s: read-only %s, attributes %d" % (rel, read_only,
                                                                      want["attributes"]))
            if sha256(p) != want["sha256"]:
                problems.append("%s: content differs" % rel)
    finally:
        for d, _, names in os.walk(work):
            for n in names:
                os.chmod(os.path.join(d, n), 0o644)
        shutil.rmtree(work, ignore_errors=True)
    return problems


def run_skipped(jqarc, corpus, case):
    """A skipped case must still end cleanly: exit 0 or 2, no crash, no hang."""
    work = dotless_temp_dir()
    try:
        for v in case["volumes"]:
            shutil.copy(os.path.join(corpus, v), os.path.join(work, v))
        cmd = [jqarc, "t", os.path.join(work, case["file"])]
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=TIMEOUT)
        if r.returncode not in (0, 2):
            return ["exit status %d: %s" % (r.returncode, r.stderr[-2000:])]
        return []
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    jqarc, source_dir = sys.argv[1], sys.argv[2]
    del source_dir
    corpus = find_corpus()
    with open(os.path.join(corpus, "manifest.json")) as f:
        manifest = json.load(f)
    passed = failed = skipped = 0
    for case in manifest["cases"]:
        label = "%s (%s)" % (case["name"], ", ".join(
            "%s=%s" % (k, v) for k, v in sorted(case["options"].items())))
        if case["name"] in SKIP:
            problems = run_skipped(jqarc, corpus, case)
            if problems:
                failed += 1
                print("FAIL %s: skipped case did not end cleanly: %s" % (label, problems[0]))
                continue
            skipped += 1
            print("SKIP %s: needs %s" % (label, SKIP[case["name"]]))
            # Still check the entries this build can decode (blocks in other volumes, behind a
            # stub, ...), when the case is a good archive that needs no password.
            if case.get("error") or case["options"].get("password") is not None:
                continue
            by_name = {e["stored_name"]: e for e in case["entries"]}
            only = {rel: w["stored_name"] for rel, w in case["files"].items()
                    if decodable(by_name[w["stored_name"]])}
            if not only:
                continue
            problems = run_case(jqarc, corpus, case, only)
            if problems:
                failed += 1
                print("FAIL %s, its %d decodable entries" % (label, len(only)))
                for p in problems[:20]:
                    print("     %s" % p)
            else:
                passed += 1
                print("PASS %s, its %d decodable entries" % (label, len(only)))
            continue
        problems = run_case(jqarc, corpus, case)
        if problems:
            failed += 1
            print("FAIL %s" % label)
            for p in problems[:20]:
                print("     %s" % p)
        else:
            passed += 1
            print("PASS %s" % label)
    print("corpus: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
