"""The frame of jqarc's end-to-end case scripts: a table of named cases, a failure that a case
raises with what went wrong, and the command line that lists the cases or runs one.

  SCRIPT --list
  SCRIPT --jqarc JQARC --stub JQSFX --work DIR CASE
"""
import argparse
import os
import shutil


class Failure(Exception):
    pass


class Skip(Exception):
    """A case that cannot run on this machine (a tool it needs is missing): exit status 77."""


def check(condition, what):
    if not condition:
        raise Failure(what)


class CaseEnv:
    """What every case script's environment has: the programs, the case's folder, and folders
    of files made from a table."""

    def __init__(self, jqarc, stub, work):
        self.jqarc, self.stub, self.work = jqarc, stub, work

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def tree(self, name, files, times=None):
        """Makes folder NAME afresh with the files {relative path: bytes}; times {path: epoch},
        deepest first so that a folder's time is not changed by what is set below it."""
        root = self.path(name)
        shutil.rmtree(root, ignore_errors=True)
        for rel, data in files.items():
            p = os.path.join(root, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        for rel, t in sorted((times or {}).items(), key=lambda kv: -kv[0].count("/")):
            os.utime(os.path.join(root, rel), (t, t))
        return root


class CaseTable:
    def __init__(self):
        self.cases = {}

    def __call__(self, fn):
        """Decorator: registers fn as a case under its name."""
        self.cases[fn.__name__] = fn
        return fn

    def main(self, make_env):
        """Lists the cases or runs one in a fresh folder below --work, with the environment
        make_env(jqarc, stub, work) gives; returns the exit status (0 pass, 1 failure, 77
        skipped)."""
        ap = argparse.ArgumentParser()
        ap.add_argument("--list", action="store_true")
        ap.add_argument("--jqarc")
        ap.add_argument("--stub")
        ap.add_argument("--work")
        ap.add_argument("case", nargs="?")
        a = ap.parse_args()
        if a.list:
            print("\n".join(self.cases))
            return 0
        work = os.path.join(os.path.abspath(a.work), a.case)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        try:
            self.cases[a.case](make_env(os.path.abspath(a.jqarc), os.path.abspath(a.stub), work))
        except Failure as f:
            print("FAIL %s: %s" % (a.case, f))
            return 1
        except Skip as s:
            print("SKIP %s: %s" % (a.case, s))
            return 77
        print("ok %s" % a.case)
        return 0
