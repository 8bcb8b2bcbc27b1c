#!/usr/bin/env python3
"""End-to-end cases of the Linux console self-extractor: self-extractors made by jqarc from the
ELF stub, run with their terminal answers on standard input.

  console_case.py --list
  console_case.py --stub JQSFX --jqarc JQARC --work DIR [--corpus DIR] CASE
Exit status 0: pass, 1: failure.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus_locator import find_corpus  # noqa: E402


CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def files_of(c):
    return {k: v["sha256"] for k, v in c["files"].items()}


@case
def extract(t):
    t.make("stored.exe")
    t.answers = [t.dest, "", "", "g", ""]
    t.expect_status = 1
    t.expect_files = files_of(t.manifest("stored.exe"))
    t.expect_out = ["Extract To: ", "[Message] Finished"]


@case
def cancel(t):
    t.make("stored.exe")
    t.answers = [t.dest, "", "", "c"]
    t.expect_status = 1
    t.expect_files = {}


@case
def crc_error(t):
    t.make("bad_crc.exe")
    t.answers = [t.dest, "", "", ""]
    t.expect_status = -771 & 0xFF  # a POSIX exit status keeps the low 8 bits
    t.expect_err = ["[Error] ERROR 303: CRC check failed."]


@case
def overwrite_no(t):
    t.make("stored.exe")
    t.existing("ABC.txt", b"keep me")
    t.answers = [t.dest, "n", "", "g", "n", ""]
    t.expect_status = 1
    t.expect_files = files_of(t.manifest("stored.exe"))
    t.expect_files["ABC.txt"] = hashlib.sha256(b"keep me").hexdigest()
    t.expect_out = [f"[Query] File '{t.dest}/ABC.txt' already exists, overwrite? [y/n]"]


@case
def password_cancel(t):
    """The end of the input cancels the password entry: -527."""
    t.make("encrypted.exe", password="Secret pass 1")
    t.answers = []
    t.expect_status = -527 & 0xFF
    t.expect_err = ["[Error] ERROR 20f: Archive is encrypted, a key is required to access."]


@case
def password_ok(t):
    t.make("encrypted.exe", password="Secret pass 1")
    t.answers = ["Secret pass 1", t.dest, "", "", "g", ""]
    t.expect_status = 1
    for c in t.corpus_cases():
        if c["file"] == "encrypted.exe" and c["options"]["password"] == "Secret pass 1":
            t.expect_files = files_of(c)


SCRIPT = """\
define title "Console Test"
define overwrite yes
define paths flat
text notice
First line
second line
&end
on init do
message "Hello"
textdlg notice ok=next cancel=quit "title=Read This"
end
on next do
message accepted
end
on quit do
exit 3
end
on finished do
open touch made-by-open.txt "second file.txt"
end
"""


@case
def script_events(t):
    """init: message, text dialog, OK event; the form's presets; finished: "open" starts a
    program directly (no shell) in the destination with its parameters."""
    t.make("stored.exe", SCRIPT)
    t.answers = ["", "ok", "", t.dest, "", "", "g", ""]
    t.expect_status = 1
    t.expect_out = ["[Message] Hello", "==== Read This ====\nFirst line\nsecond line\n",
                    "[Message] accepted", "Console Test\nExtract To: ",
                    "Overwrite existing files [Y/n]", "Extract full pathnames [y/N]"]
    t.expect_files = files_of(t.manifest("stored.exe"))
    empty = hashlib.sha256(b"").hexdigest()
    t.expect_files.update({"made-by-open.txt": empty, "second": empty, "file.txt": empty})
    t.wait_for = "file.txt"


@case
def script_exit(t):
    t.make("stored.exe", SCRIPT)
    t.answers = ["", "c"]
    t.expect_status = 3
    t.expect_files = {}


class Case:
    def __init__(self, args, name):
        self.args = args
        self.work = os.path.join(args.work, name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.dest = os.path.join(self.work, "out")
        os.makedirs(self.dest)
        self.exe = os.path.join(self.work, "setup")
        self.answers = []
        self.expect_status = 1
        self.expect_files = None
        self.expect_out = []
        self.expect_err = []
        self.wait_for = None

    def corpus_cases(self):
        path = os.path.join(self.args.corpus, "manifest.json")
        if not os.path.exists(path):
            print(f"corpus missing at {self.args.corpus}")
            sys.exit(1)
        with open(path) as f:
            return json.load(f)["cases"]

    def manifest(self, file):
        for c in self.corpus_cases():
            if c["file"] == file and c["options"]["password"] is None:
                return c
        raise KeyError(file)

    def make(self, file, script=None, password=None):
        self.corpus_cases()
        cmd = [self.args.jqarc, "sfx", self.args.stub, self.exe, os.path.join(self.args.corpus, file)]
        if password is not None:
            cmd += ["-p", password]
        if script is not None:
            script_file = os.path.join(self.work, "script.txt")
            with open(script_file, "wb") as f:
                f.write(script.replace("\n", "\r\n").encode())
            cmd += ["--script", script_file]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        os.chmod(self.exe, 0o755)

    def existing(self, rel, content):
        with open(os.path.join(self.dest, rel), "wb") as f:
            f.write(content)

    def run(self):
        stdin = "".join(a + "\n" for a in self.answers)
        p = subprocess.run([self.exe], input=stdin.encode(), cwd=self.work, timeout=60,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")
        out = out.replace("\r\n", "\n")  # the script's text blocks keep their CR LF
        print(out)
        print(err, file=sys.stderr)
        ok = True
        if p.returncode != self.expect_status:
            print(f"exit status {p.returncode}, expected {self.expect_status}")
            ok = False
        for want in self.expect_out:
            if want not in out:
                print(f"missing in the output: {want!r}")
                ok = False
        for want in self.expect_err:
            if want not in err:
                print(f"missing in the error output: {want!r}")
                ok = False
        if self.wait_for:  # "open" does not wait for what it started
            for _ in range(100):
                if os.path.exists(os.path.join(self.dest, self.wait_for)):
                    break
                time.sleep(0.05)
        if self.expect_files is not None:
            found = {}
            for root, _, names in os.walk(self.dest):
                for n in names:
                    full = os.path.join(root, n)
                    with open(full, "rb") as f:
                        found[os.path.relpath(full, self.dest)] = hashlib.sha256(f.read()).hexdigest()
            if found != self.expect_files:
                print(f"files {sorted(found)} differ from {sorted(self.expect_files)}")
                for k in self.expect_files:
                    if found.get(k) != self.expect_files[k]:
                        print(f"  {k}: {found.get(k)} != {self.expect_files[k]}")
                ok = False
        return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--stub")
    ap.add_argument("--jqarc")
    ap.add_argument("--work")
    ap.add_argument("--corpus", default=os.environ.get("JQ_CORPUS_DIR") or find_corpus())
    ap.add_argument("case", nargs="?")
    args = ap.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    t = Case(args, args.case)
    CASES[args.case](t)
    return 0 if t.run() else 1


if __name__ == "__main__":
    sys.exit(main())
