#!/usr/bin/env python3
"""End-to-end cases of jqarc a as release pipelines use it: with SOURCE_DATE_EPOCH set, the same
files give the same bytes, made in another folder, later, with another -j, as an archive, a
set of volumes and a self-extractor.

  jqarc_create_cases.py --list
  jqarc_create_cases.py --jqarc JQARC --stub JQSFX --work DIR CASE
Exit status 0: pass, 1: failure.
"""
import json
import os
import subprocess
import sys
import time

from case_table import CaseEnv, CaseTable, check

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from damaged_archives import TEXT, random_bytes  # noqa: E402

case = CaseTable()

SOURCE_DATE = 1600000000  # 2020-09-13T12:26:40Z
OLD, NEW = 1500000000, 1700000000  # one file's time before it, one after it
FILES = {"app/readme.txt": TEXT, "app/bin/tool.bin": random_bytes(70000, 5),
         "app/docs/guide.txt": TEXT[::-1], "app/docs/empty.txt": b"", "app/z.dat": b"z" * 9000}


class Env(CaseEnv):
    def make(self, folder, options, epoch=SOURCE_DATE):
        """Makes the files afresh below folder (new inode times, the listing order the file
        system gives) and packs them there; returns the archive's files' bytes."""
        root = self.tree(folder, {os.path.join("src", k): v for k, v in FILES.items()})
        times = {p: OLD for p in FILES}
        times["app/z.dat"] = NEW
        for rel, t in sorted(times.items(), key=lambda kv: -kv[0].count("/")):
            os.utime(os.path.join(root, "src", rel), (t, t))
        env = dict(os.environ)
        env.pop("SOURCE_DATE_EPOCH", None)
        if epoch is not None:
            env["SOURCE_DATE_EPOCH"] = str(epoch)
        r = subprocess.run([self.jqarc, "a", "-y", *options, "out.exe", "src/app"], cwd=root,
                           env=env, capture_output=True, text=True, timeout=300)
        check(r.returncode == 0, "jqarc a %s: %s" % (options, r.stderr))
        names = sorted(n for n in os.listdir(root) if n.startswith("out."))
        out = {}
        for n in names:
            with open(os.path.join(root, n), "rb") as f:
                out[n] = f.read()
        return out


@case
def reproducible(env):
    """Two runs in different folders, seconds apart, with different -j: identical files."""
    cases = [("archive", ["-j", "1"], ["-j", "2"]),
             ("-m3 with filters", ["-m3", "--filter", "auto", "-j", "2"], ["-m3", "--filter", "auto", "-j", "1"]),
             ("volumes", ["--volume-size", "20k"], ["--volume-size", "20k", "-j", "3"]),
             ("self-extractor", ["--sfx", env.stub, "-j", "1"], ["--sfx", env.stub]),
             ("encrypted", ["-p", "secret", "-j", "2"], ["-p", "secret", "-j", "1"])]
    for what, first, second in cases:
        one = env.make("one", first)
        time.sleep(2.1)  # a later second, and a later two-second step of the stored times
        two = env.make("two", second)
        check(len(one) >= 1 and one == two, "%s: the two runs differ (%s)" % (
            what, [n for n in one if one.get(n) != two.get(n)] or "names"))
    # Stored times: none later than SOURCE_DATE_EPOCH, the earlier ones as they were.
    env.make("one", [])
    r = subprocess.run([env.jqarc, "l", "--json", env.path("one", "out.exe")], capture_output=True,
                       text=True, timeout=60)
    entries = json.loads(r.stdout)["entries"]
    clamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(SOURCE_DATE))
    old = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(OLD))
    for e in entries:
        # The folders were made now, as was z.dat's time in the future of SOURCE_DATE_EPOCH.
        want = clamp if e["directory"] or e["name"].endswith("z.dat") else old
        check(e["modified"] == want and e["created"] <= clamp and e["accessed"] <= clamp,
              "%s: %s %s %s (wanted modified %s)" % (e["name"], e["modified"], e["created"],
                                                     e["accessed"], want))
    # Without the variable the times of the moment are stored (the inodes' change times), so
    # the runs differ; a bad value is refused.
    one = env.make("one", [], epoch=None)
    time.sleep(2.1)
    check(one != env.make("two", [], epoch=None), "without SOURCE_DATE_EPOCH the runs agree")
    for bad in ("yesterday", "-5", "1e9", "99999999999999999999"):
        r = subprocess.run([env.jqarc, "a", "-y", env.path("bad.jq"), env.path("one", "src")],
                           env=dict(os.environ, SOURCE_DATE_EPOCH=bad), capture_output=True,
                           text=True, timeout=60)
        check(r.returncode == 2 and "SOURCE_DATE_EPOCH" in r.stderr and
              not os.path.exists(env.path("bad.jq")), "%s: %d %r" % (bad, r.returncode, r.stderr))


if __name__ == "__main__":
    sys.exit(case.main(Env))
