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
message "accepted"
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


# Run and wait in a temporary folder. The script asks for a fresh folder below $TMPDIR and runs
# a shell script from it; every case ends with nothing left below $TMPDIR.
INSTALL_SH = b"""#!/bin/sh
# What the self-extractor ran: where, with what, in a folder of what mode; then a child that
# outlives this script by a second, and the end of the script with status 7.
pwd > "$1/folder"
stat -c %a . > "$1/mode"
printf '%s|' "$@" > "$1/arguments"
( sleep 1; echo done > "$1/child-wrote" ) &
exit 7
"""

RUN_SCRIPT = """define temporary yes
define destination "C:\\NotUsed"
on finished do
run /bin/sh app/install.sh "{work}" "two words" ""
end
"""


def temporary_folder_case(t, script, files=None, corpus=None):
    t.env = {"TMPDIR": os.path.join(t.work, "tmp")}
    os.makedirs(t.env["TMPDIR"])
    if corpus:
        t.make(corpus, script.replace("{work}", t.work))
    else:
        t.make_tree(files, script.replace("{work}", t.work))
    t.files_root = t.env["TMPDIR"]
    t.expect_files = {}  # the folder has gone, with everything in it


def read_file(t, name):
    with open(os.path.join(t.work, name)) as f:
        return f.read().strip()


@case
def run_and_wait(t):
    """The run ends only after the child the program left behind; its status is the
    self-extractor's; the program ran in a private folder, which is gone."""
    temporary_folder_case(t, RUN_SCRIPT, {"app/install.sh": INSTALL_SH, "app/data.txt": b"x"})
    t.args = ["-y"]
    t.expect_status = 7
    t.expect_out = ["Running /bin/sh app/install.sh " + t.work + " two words \n"]
    t.expect_absent = ["Extract To:", "[Message] Finished"]

    def ran_as_expected():
        if not os.path.exists(os.path.join(t.work, "child-wrote")):
            print("the self-extractor returned before the program's child ended")
            return False
        folder = read_file(t, "folder")
        ok = os.path.dirname(folder) == t.env["TMPDIR"] and \
            os.path.basename(folder).startswith("jqsfx-") and not os.path.exists(folder)
        ok = ok and read_file(t, "mode") == "700"
        ok = ok and read_file(t, "arguments") == f"{t.work}|two words||"
        if not ok:
            print("folder, mode or arguments:", folder, read_file(t, "mode"),
                  read_file(t, "arguments"))
        return ok
    t.checks.append(ran_as_expected)


@case
def run_interactive_exit_after(t):
    """Without -y: no form and no "Finished" either; an "exit" after the run wins over its
    status and still removes the folder."""
    temporary_folder_case(t, RUN_SCRIPT.replace("end\n", "exit 5\nend\n"),
                          {"app/install.sh": INSTALL_SH})
    t.expect_status = 5
    t.expect_absent = ["Extract To:", "[Message] Finished"]


@case
def run_missing_program(t):
    """A program that cannot be started ends the run with ERROR 209 and its reason."""
    temporary_folder_case(t, "define temporary yes\non finished do\nrun app/nothing.sh\nend\n",
                          {"app/install.sh": INSTALL_SH})
    t.args = ["-y"]
    t.expect_status = -521 & 0xFF
    t.expect_err = ["[Error] ERROR 209: Unable to run 'app/nothing.sh'.\nNo such file or directory"]


@case
def run_before_extraction(t):
    """In "init" nothing has been extracted: run refuses, and the folder is not even made."""
    temporary_folder_case(t, "define temporary yes\non init do\nrun /bin/true\nend\n",
                          {"app/install.sh": INSTALL_SH})
    t.args = ["-y"]
    t.expect_status = -521 & 0xFF
    t.expect_err = ["ERROR 209: Unable to run '/bin/true'.\na program is run from the extracted"]


@case
def run_folder_after_crc_error(t):
    """An error during the extraction removes the folder with what was written."""
    temporary_folder_case(t, RUN_SCRIPT, corpus="bad_crc.exe")
    t.args = ["-y"]
    t.expect_status = -771 & 0xFF
    t.expect_err = ["[Error] ERROR 303: CRC check failed."]


@case
def run_with_d_keeps_files(t):
    """-d names where the files go: no temporary folder, and they stay."""
    temporary_folder_case(t, RUN_SCRIPT, {"app/install.sh": INSTALL_SH})
    t.args = ["-y", "-d", "kept"]
    t.expect_status = 7
    t.files_root = os.path.join(t.work, "kept")
    t.expect_files = {"app/install.sh": hashlib.sha256(INSTALL_SH).hexdigest()}
    t.checks.append(lambda: read_file(t, "folder") == os.path.join(t.work, "kept"))


@case
def run_interrupted(t):
    """SIGTERM while the program runs: its process group is ended, the folder goes, and the
    self-extractor ends with 128 + 15."""
    sleeper = b"""#!/bin/sh
sleep 30 &
echo $! > "$1/sleeper"
wait
"""
    temporary_folder_case(t, RUN_SCRIPT, {"app/install.sh": sleeper})

    def interrupted():
        p = subprocess.Popen([t.exe, "-y"], cwd=t.work, env=dict(os.environ, **t.env),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        pid_file = os.path.join(t.work, "sleeper")
        for _ in range(400):
            if os.path.exists(pid_file) and os.path.getsize(pid_file) > 0:
                break
            time.sleep(0.05)
        p.send_signal(15)
        out, err = p.communicate(timeout=30)
        print(out.decode(errors="replace"), err.decode(errors="replace"))
        ok = p.returncode == 143 and b"interrupted; the temporary folder is removed" in err
        sleeper_pid = int(read_file(t, "sleeper"))
        try:
            os.kill(sleeper_pid, 0)
            print(f"the program's child {sleeper_pid} still runs")
            os.kill(sleeper_pid, 9)
            ok = False
        except ProcessLookupError:
            pass
        left = os.listdir(t.env["TMPDIR"])
        if left or p.returncode != 143:
            print(f"status {p.returncode}, left below TMPDIR: {left}")
        return ok and not left
    t.run = interrupted


# The command-line options, as a table. Each row: the archive (a corpus file, or "tree" for one
# made by jqarc from the few files in TREE), a script, the options, the answers on standard input,
# files that are there before, bytes flipped in the archive (offsets from its start), and what
# must come of it: exit status, lines in the output and the error output, lines that must not be
# there, and every file below the case's folder afterwards (but the self-extractor's own) ("stored.exe@DIR": the files of that
# corpus archive below DIR; other keys name one file and its bytes).

DRIVE_SCRIPT = """\
define destination "C:\\MyApp"
text notice
Read this first.
&end
on init do
message "Hello"
textdlg notice ok=accepted cancel=declined
end
on accepted do
message "accepted"
end
on declined do
exit 3
end
"""

# The answers a reader of standard input would take: they would decline, cancel and give a
# password, so an unattended run shows by its result that it read none of them.
REFUSALS = ["c", "c", "n", "c", "Secret pass 1"]

TREE = {"tree/a\x1b[31mred.txt": b"x", "tree/plain.txt": b"plain"}

OPTIONS = {
    "help": dict(args=["--help"], status=0,
                 out=["usage: setup [-d DIR] [-y]", "setup -l | -t [-y]", "Exit status:",
                      "253: ERROR 303"], files={}),
    "unknown_option": dict(args=["-x"], status=2, err=["setup: unknown option '-x'"], files={}),
    "list_and_test": dict(args=["-l", "-t"], status=2, err=["-l and -t go alone"], files={}),
    "d_without_dir": dict(args=["-d"], status=2, err=["-d needs a directory"], files={}),
    # -d presets the form's destination; Enter keeps it.
    "d_option": dict(args=["-d", "chosen"], answers=["", "", "", "g", ""], status=1,
                     out=["Extract To: chosen\n"], files={"stored.exe@chosen": None}),
    # A destination written for Windows lands below the current directory.
    "drive_destination": dict(script=DRIVE_SCRIPT, answers=["", "", "", "", "", "", "g", ""],
                              status=1, out=["Extract To: ./MyApp\n"],
                              files={"stored.exe@MyApp": None}),
    "drive_destination_with_d": dict(script=DRIVE_SCRIPT, args=["-y", "-d", "chosen"], status=0,
                                     out=["Extract To: chosen\n"],
                                     files={"stored.exe@chosen": None}),
    # Unattended: the script's presets, its text dialog answered OK, the overwrite question No;
    # a complete extraction ends with 0.
    "unattended": dict(script=DRIVE_SCRIPT, args=["-y"], answers=REFUSALS,
                       existing={"MyApp/ABC.txt": b"keep me"}, status=0,
                       out=["[Message] Hello", "[OK/Cancel]: OK", "[Message] accepted",
                            "Extract To: ./MyApp\n", "Overwrite existing files [y/N]: n\n",
                            "[Query] File './MyApp/ABC.txt' already exists, overwrite? [y/n]: n\n",
                            "[Message] Finished"],
                       files={"stored.exe@MyApp": None, "MyApp/ABC.txt": b"keep me"}),
    "unattended_overwrite_preset": dict(
        script="define overwrite yes\ndefine destination \\\\server\\share\\MyApp\n",
        args=["-y"], answers=REFUSALS, existing={"MyApp/ABC.txt": b"old"}, status=0,
        out=["Overwrite existing files [Y/n]: y\n"], not_out=["[Query]"],
        files={"stored.exe@MyApp": None}),
    # Names stored with a drive or a leading "\" go below the destination, not to the root.
    "absolute_stored_names": dict(archive={"C:\\jqsfx-case\\drive.txt": b"drive",
                                           "\\jqsfx-case\\rooted.txt": b"rooted",
                                           "rel\\r.txt": b"relative"},
                                  args=["-y", "-d", "chosen"], status=0,
                                  files={"chosen/jqsfx-case/drive.txt": b"drive",
                                         "chosen/jqsfx-case/rooted.txt": b"rooted",
                                         "chosen/rel/r.txt": b"relative"}),
    # Environment variables in the destination: %TEMP% is $TMPDIR, %USERPROFILE% $HOME; the rest
    # of the text goes below the variable's folder and never above it. A variable that is not
    # set ends the run with ERROR 208, naming it, and nothing is written.
    "temp_destination": dict(script="define destination \"%TEMP%\\MyApp\\..\\..\\App\"\n",
                             args=["-y"], env={"TMPDIR": "{work}/tmp"}, status=0,
                             out=["Extract To: {work}/tmp/App\n"],
                             files={"stored.exe@tmp/App": None}),
    "userprofile_d": dict(args=["-y", "-d", "%USERPROFILE%\\Setup"], env={"HOME": "{work}/home"},
                          status=0, files={"stored.exe@home/Setup": None}),
    "unset_variable": dict(script="define destination \"%JQ_CASE_UNSET%\\x\"\n", args=["-y"],
                           env={"JQ_CASE_UNSET": None}, status=-520 & 0xFF,
                           err=["[Error] ERROR 208: Unable to expand the destination "
                                "'%JQ_CASE_UNSET%\\x'.\nthe environment variable 'JQ_CASE_UNSET' "
                                "is not set\n"],
                           not_out=["Extract To:"], files={}),
    "unattended_encrypted": dict(archive="encrypted.exe", password="Secret pass 1", args=["-y"],
                                 answers=REFUSALS, status=-527 & 0xFF,
                                 err=["ERROR 20f: Archive is encrypted"], files={}),
    # -l and -t run no script command and write nothing.
    "list": dict(archive="multi_block.exe", script=DRIVE_SCRIPT, args=["-l"], status=0,
                 out=["        Size  Modified             Attr    Name\n",
                      "           0  2021-02-24 19:34:44  ....D.  tree/empty_dir\n",
                      "        1499  2023-06-01 12:00:00  .....A  tree/readme.txt\n",
                      "         540  2008-01-02 06:22:14  .....A  D:tree/drive.txt\n",
                      "       61829  11 files, 4 directories\n"],
                 not_out=["Hello"], files={}),
    # The script's title, texts and destination reach the terminal with their control
    # characters escaped, their lines kept.
    "script_control_characters": dict(
        script="define title \"Setup\x1b]0;owned\x07\"\ndefine destination \"out\x1b[2J\"\n"
               "text notice\nline one\x1b[31m\nline two\n&end\n"
               "on init do\nmessage \"hi\x1b[H\"\ntextdlg notice\nend\n",
        args=["-y"], status=0,
        out=["Setup\\x1B]0;owned\\x07\n", "[Message] hi\\x1B[H\n",
             "line one\\x1B[31m\nline two", "Extract To: out\\x1B[2J\n"],
        not_out=["\x1b", "\x07"], files={"stored.exe@out\x1b[2J": None}),
    "list_control_characters": dict(archive="tree", args=["-l"], status=0,
                                    out=["  tree/a\\x1B[31mred.txt\n"], not_out=["\x1b"], files={}),
    "test_good": dict(archive="multi_block.exe", script=DRIVE_SCRIPT, args=["-t"], status=0,
                      out=["Testing - tree/sub/deeper/d.bin\n",
                           "Everything is OK: 15 entries, 61829 bytes\n"],
                      not_out=["Hello"], files={}),
    "test_encrypted": dict(archive="encrypted.exe", password="Secret pass 1", args=["-t"],
                           answers=["Secret pass 1"], status=0, out=["Everything is OK"],
                           files={}),
    # A byte flipped in the stored block and one in the LZ block: every entry after the damage
    # in those blocks fails and is named; the blocks after them are tested still.
    "test_damaged": dict(archive="multi_block.exe", args=["-t", "-y"], flips=[700, 1528 + 300],
                         status=-771 & 0xFF,
                         err=["[Error] ERROR 303: CRC check failed.\n"
                              "[Error] failed: tree/readme.txt\n",
                              "[Error] failed: tree/late.txt\n",
                              "[Error] failed: tree/sub/a.txt\n",
                              "[Error] failed: tree/sub/deeper/d.bin\n"],
                         out=["Testing - tree/f.txt\n",
                              "8 of 15 entries are OK; failed: 7, not tested: 0\n"],
                         not_out=["failed: tree/notes.txt", "failed: tree/f.txt"], files={}),
    # Damage in the last entry of a block is that entry's alone.
    "test_damaged_last_of_block": dict(archive="multi_block.exe", args=["-t"], flips=[1520],
                                       status=-771 & 0xFF,
                                       err=["[Error] failed: tree/late.txt\n"],
                                       out=["14 of 15 entries are OK; failed: 1, not tested: 0"],
                                       files={}),
    # The middle volume is missing: the entry whose data runs into it fails, and so do the blocks
    # that start in it, before their first entry; the block in the last volume is tested still.
    "test_missing_volume": dict(archive="multivol.exe", args=["-t", "-y"], remove=["setup.k01"],
                                status=-2 & 0xFF,
                                err=["ERROR 002: Unable to open file named",
                                     "[Error] failed: vol/stored.bin\n",
                                     "[Error] failed: the block of vol/text.txt, before its first"
                                     " entry; not tested: its 1 entry\n"],
                                out=["Testing - vol/last.txt\n",
                                     "1 of 4 entries are OK; failed: 1, not tested: 2\n"],
                                files={}),
    # A block whose volume is missing, after a good block in the same pass: the error is the
    # missing block's, not the good block's last entry.
    "test_missing_volume_at_a_block_start": dict(
        archive="encrypted_multivol.exe", password="vol", args=["-t"], answers=["vol"],
        remove=["setup.k02"], status=-2 & 0xFF,
        err=["[Error] failed: the block of emv/text.txt, before its first entry; not tested: its"
             " 1 entry\n"],
        out=["1 of 2 entries are OK; failed: 0, not tested: 1\n"], not_out=["failed: emv/stored"],
        files={}),
    # A wrong CRC in the catalogue: that entry fails, the one after it in its block is good.
    "test_bad_crc": dict(archive="bad_crc.exe", args=["-t"], status=-771 & 0xFF,
                         err=["[Error] failed: crc/bad.txt\n"],
                         out=["2 of 3 entries are OK; failed: 1, not tested: 0"], files={}),
}


def option_case(name, row):
    def run(t):
        archive = row.get("archive", "stored.exe")
        if archive == "tree":
            t.make_tree(TREE)
        elif isinstance(archive, dict):
            t.make_stored_names(archive)
        else:
            t.make(archive, row.get("script"), row.get("password"))
        t.flip(row.get("flips", []))
        for rel in row.get("remove", []):
            os.remove(os.path.join(t.work, rel))
        for rel, content in row.get("existing", {}).items():
            t.existing(rel, content, below=t.work)
        t.args = row.get("args", [])
        t.env = {k: v if v is None else v.format(work=t.work) for k, v in row.get("env", {}).items()}
        t.answers = row.get("answers", [])
        t.expect_status = row["status"]
        t.expect_out = [o.replace("{work}", t.work) for o in row.get("out", [])]
        t.expect_err = row.get("err", [])
        t.expect_absent = row.get("not_out", [])
        t.files_root = t.work
        t.expect_files = {}
        for key, content in row["files"].items():
            if content is None:
                corpus, folder = key.split("@")
                for rel, sha in files_of(t.manifest(corpus)).items():
                    t.expect_files[os.path.join(folder, rel)] = sha
            else:
                t.expect_files[key] = hashlib.sha256(content).hexdigest()
    run.__name__ = name
    return run


for _name, _row in OPTIONS.items():
    CASES["option_" + _name] = option_case(_name, _row)


class Case:
    def __init__(self, args, name):
        self.args_ = args
        self.work = os.path.join(args.work, name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.dest = os.path.join(self.work, "out")
        os.makedirs(self.dest)
        self.exe = os.path.join(self.work, "setup")
        self.args = []
        self.env = {}  # variables set (or, with None, removed) for the self-extractor
        self.answers = []
        self.expect_status = 1
        self.expect_files = None
        self.expect_out = []
        self.expect_err = []
        self.expect_absent = []
        self.files_root = self.dest
        self.wait_for = None
        self.checks = []  # further checks after the run: each returns whether it held

    def corpus_cases(self):
        path = os.path.join(self.args_.corpus, "manifest.json")
        if not os.path.exists(path):
            print(f"corpus missing at {self.args_.corpus}")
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
        cmd = [self.args_.jqarc, "sfx", self.args_.stub, self.exe, os.path.join(self.args_.corpus, file)]
        if password is not None:
            cmd += ["-p", password]
        if script is not None:
            script_file = os.path.join(self.work, "script.txt")
            with open(script_file, "wb") as f:
                f.write(script.replace("\n", "\r\n").encode())
            cmd += ["--script", script_file]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        os.chmod(self.exe, 0o755)

    def make_tree(self, files, script=None):
        """A self-extractor made by jqarc from the given files (relative name: bytes), with a
        script when one is given."""
        src = os.path.join(self.work, "src")
        for rel, content in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            with open(os.path.join(src, rel), "wb") as f:
                f.write(content)
        cmd = [self.args_.jqarc, "a", "--sfx", self.args_.stub, self.exe]
        if script is not None:
            script_file = os.path.join(self.work, "script.txt")
            with open(script_file, "wb") as f:
                f.write(script.replace("\n", "\r\n").encode())
            cmd += ["--script", script_file]
        # Exit status 1: jqarc warns about names that Windows could not hold.
        p = subprocess.run(cmd + [os.path.dirname(next(iter(files)))], cwd=src,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if p.returncode not in (0, 1):
            raise RuntimeError(f"jqarc a failed with {p.returncode}")
        shutil.rmtree(src)

    def make_stored_names(self, files):
        """A self-extractor of entries with the given stored names (name: bytes), which jqarc
        would not store."""
        bare = os.path.join(self.work, "names.jq")
        subprocess.run([self.args_.stored_names, bare] +
                       [f"{name}={text.decode()}" for name, text in files.items()], check=True)
        subprocess.run([self.args_.jqarc, "sfx", self.args_.stub, self.exe, bare], check=True,
                       stdout=subprocess.DEVNULL)
        os.remove(bare)

    def flip(self, offsets):
        """Flips one byte at each offset from the start of the archive behind the stub."""
        if not offsets:
            return
        with open(self.exe, "r+b") as f:
            for offset in offsets:
                f.seek(os.path.getsize(self.args_.stub) + offset)
                b = f.read(1)[0]
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([b ^ 0x55]))

    def existing(self, rel, content, below=None):
        path = os.path.join(below or self.dest, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)

    def run(self):
        stdin = "".join(a + "\n" for a in self.answers)
        env = dict(os.environ)
        for name, value in self.env.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        p = subprocess.run([self.exe] + self.args, input=stdin.encode(), cwd=self.work, timeout=60,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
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
        for unwanted in self.expect_absent:
            if unwanted in out or unwanted in err:
                print(f"in the output, and should not be: {unwanted!r}")
                ok = False
        if self.wait_for:  # "open" does not wait for what it started
            for _ in range(100):
                if os.path.exists(os.path.join(self.dest, self.wait_for)):
                    break
                time.sleep(0.05)
        if self.expect_files is not None:
            found = {}
            for root, _, names in os.walk(self.files_root):
                for n in names:
                    full = os.path.join(root, n)
                    if root == self.work and (n.startswith("setup") or n == "script.txt"):
                        continue  # the self-extractor, its volumes and its script
                    with open(full, "rb") as f:
                        found[os.path.relpath(full, self.files_root)] = \
                            hashlib.sha256(f.read()).hexdigest()
            if found != self.expect_files:
                print(f"files {sorted(found)} differ from {sorted(self.expect_files)}")
                for k in self.expect_files:
                    if found.get(k) != self.expect_files[k]:
                        print(f"  {k}: {found.get(k)} != {self.expect_files[k]}")
                ok = False
        for check in self.checks:
            ok = check() and ok
        return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--stub")
    ap.add_argument("--jqarc")
    ap.add_argument("--stored-names")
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
