#!/usr/bin/env python3
"""End-to-end cases of what a publisher meets: scripts checked and converted when they are
packed (jqarc a --script, jqarc sfx --script, --strict), programs that stay executable, folders
that are merged without a question, the free space checked before anything is written (on a
small tmpfs), and the messages of a missing file, a cut self-extractor and a full disk. The
console stub (--stub) is run with -y.

  jqarc_publisher_cases.py --list
  jqarc_publisher_cases.py --jqarc JQARC --stub JQSFX --work DIR CASE
Exit status 0: pass, 1: failure, 77: skipped (no tmpfs can be mounted here).
"""
import os
import random
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from case_table import CaseEnv, CaseTable, Skip, check  # noqa: E402

case = CaseTable()


class Env(CaseEnv):
    def run(self, *args, cwd=None, prefix=()):
        return subprocess.run([*prefix, self.jqarc, *args], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300, cwd=cwd or self.work)

    def script(self, data, name="setup.txt"):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def sfx(self, files, script=None, name="setup", code=(0,)):
        """A Linux self-extractor of the folder made from files, with a script (bytes)."""
        self.tree("src", files)
        args = ["a", "--sfx", self.stub, name]
        if script is not None:
            args += ["--script", self.script(script)]
        r = self.run(*args, "src")
        check(r.returncode in code, "jqarc a --sfx: %d %s" % (r.returncode, r.stderr))
        return self.path(name)

    def stub_run(self, exe, *args, cwd=None, prefix=()):
        return subprocess.run([*prefix, exe, "-y", *args], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120, cwd=cwd or self.work)


def text(r):
    return r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


def script_bytes(env, archive):
    r = env.run("l", "-v", archive)
    for line in r.stdout.decode().splitlines():
        if line.startswith("Script: "):
            return int(line.split()[1])
    return None


# --- scripts: encodings -------------------------------------------------------------------

SHOWN = "Müller “quoted” ‘single’ – café"
SCRIPT = 'define title "Setup für Müller"\non init do\nmessage "%s"\nend\n' % SHOWN
BOM = b"\xef\xbb\xbf"

# Each row: the script file's bytes, options, exit status, texts in jqarc's output, and the
# script's length as stored (CR LF line ends, one byte a character) when it is stored.
STORED = len(SCRIPT.encode("cp1252")) + SCRIPT.count("\n")
GREEK = 'on init do\nmessage "Ωmega"\nend\n'
ENCODINGS = {
    "utf8": (SCRIPT.encode(), [], 0, [], STORED),
    # The mark would have been the start of the first word, and the title lost with it.
    "utf8_with_bom": (BOM + SCRIPT.encode(), [], 0, [], STORED),
    "code_page_text": (SCRIPT.encode("cp1252"), [], 0,
                       ["note: setup.txt is not UTF-8 (setup.txt:1:22): it is stored as text of "
                        "code page 1252, as it stands"], STORED),
    "character_outside_the_code_page": (
        SCRIPT.replace("café", "Ωmega").encode(), [], 2,
        ["jqarc: setup.txt:3:37: 'Ω' (U+03A9) has no byte in code page 1252 (--codepage "
         "chooses another)"], None),
    "another_code_page": (GREEK.encode(), ["--codepage", "1253"], 0, [],
                          len(GREEK.encode("cp1253")) + GREEK.count("\n")),
    "byte_order_mark_then_no_utf8": (BOM + SCRIPT.encode("cp1252"), [], 2,
                                     ["setup.txt:1:22: a byte that is no UTF-8, in a script "
                                      "marked as UTF-8"], None),
    "utf16": (b"\xff\xfe" + SCRIPT.encode("utf-16-le"), [], 2,
              ["the script is UTF-16 text; save it as UTF-8"], None),
}


def encoding_case(name, row):
    data, options, status, messages, stored = row

    def run(env):
        env.tree("src", {"a.txt": b"a"})
        env.script(data)
        r = env.run("a", "--sfx", env.stub, "setup", "src", "--script", "setup.txt", *options)
        out = text(r)
        check(r.returncode == status, "status %d, not %d: %s" % (r.returncode, status, out))
        for m in messages:
            check(m in out, "missing %r in %r" % (m, out))
        if stored is None:
            check(not os.path.exists(env.path("setup")), "written after the error")
            return
        check(script_bytes(env, env.path("setup")) == stored,
              "stored %s bytes, not %d" % (script_bytes(env, env.path("setup")), stored))
        if options:
            return
        # The console stub shows the code page's text in the terminal's UTF-8.
        shown = env.stub_run(env.path("setup"), "-d", "out").stdout.decode()
        check("Setup für Müller\n" in shown and "[Message] %s\n" % SHOWN in shown, shown)
    run.__name__ = name
    return run


for _name, _row in ENCODINGS.items():
    case.cases["script_" + _name] = encoding_case(_name, _row)


# --- scripts: likely mistakes -------------------------------------------------------------

MISTAKES = b"""define titel "Setup"
text licence
The terms.
&end
on init do
textdlg licenc
bogus command here
end
on finised do
exit 1
end
"""
MISTAKES_REPORTED = [
    "setup.txt:1: the self-extractor reads no value 'titel', and no message, textdlg or title= "
    "shows it (did you mean 'title'?)",
    "setup.txt:2: the self-extractor reads no value 'licence', and no message, textdlg or "
    "title= shows it",
    "setup.txt:6: 'licenc' names no value: 'textdlg' shows the word itself (did you mean "
    "'licence'?); put a text meant as it stands in double quotes",
    "setup.txt:7: unknown command 'bogus'",
    "setup.txt:9: the event 'finised' is never run: the self-extractor runs 'init' and "
    "'finished', and a text dialog's ok= and cancel= the events they name (did you mean "
    "'finished'?)",
    "jqarc: warning: setup.txt: 5 likely mistakes in the script, stored as it is (--strict "
    "refuses it)",
]


@case
def script_mistakes(env):
    """Both ways of packing a script list its likely mistakes the way compilers do and end
    with status 1; --strict refuses it and writes nothing."""
    env.tree("src", {"a.txt": b"a"})
    env.script(MISTAKES)
    check(env.run("a", "bare.jq", "src").returncode == 0, "jqarc a bare.jq")
    for command in (["a", "--sfx", env.stub, "setup", "src"], ["sfx", env.stub, "setup",
                                                                "bare.jq"]):
        for strict in (False, True):
            if os.path.exists(env.path("setup")):
                os.remove(env.path("setup"))
            r = env.run(*command, "--script", "setup.txt", *(["--strict"] if strict else []))
            err = r.stderr.decode().splitlines()
            what = "%s%s" % (command[0], " --strict" if strict else "")
            check(err[:5] == MISTAKES_REPORTED[:5], "%s: %s" % (what, err))
            if strict:
                check(r.returncode == 2 and err[5:] == [
                    "jqarc: setup.txt: 5 likely mistakes in the script; --strict refuses it"],
                    "%s: %d %s" % (what, r.returncode, err))
                check(not os.path.exists(env.path("setup")), what + " wrote setup")
            else:
                check(r.returncode == 1 and err[5:] == MISTAKES_REPORTED[5:],
                      "%s: %d %s" % (what, r.returncode, err))
                check(script_bytes(env, env.path("setup")) is not None, what + ": no script")


@case
def script_clean(env):
    """The examples' scripts pass silently, with --strict too."""
    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
    env.tree("src", {"a.txt": b"a"})
    for name in ("hello-setup.txt", "run-setup.txt"):
        with open(os.path.join(examples, name), "rb") as f:
            env.script(f.read())
        r = env.run("a", "--sfx", env.stub, "setup", "src", "--script", "setup.txt", "--strict",
                    "-y")
        check(r.returncode == 0 and r.stderr == b"", "%s: %d %r" % (name, r.returncode, r.stderr))


# --- executables, folders, open -----------------------------------------------------------

PROGRAMS = {
    "bin/tool": b"\x7fELF\x02\x01\x01" + b"\0" * 57,
    "postinstall.sh": b"#!/bin/sh\necho installed > installed.txt\n",
    "readme.txt": b"#not a program\n",
    "data.bin": b"\x7fEL",
}
EXECUTABLE = {"bin/tool", "postinstall.sh"}


def modes(root):
    return {rel: stat.S_IMODE(os.stat(os.path.join(root, rel)).st_mode) for rel in PROGRAMS}


@case
def programs_stay_executable(env):
    """jqarc x and the console stub give a file that starts like a program (#!, ELF) the
    execute bits where it has read bits, after the umask; other files keep rw-r--r--. The
    script's open then runs the packed shell script."""
    script = b"on finished do\nopen src\\postinstall.sh\nend\n"
    exe = env.sfx(PROGRAMS, script)
    check(env.run("a", "bare.jq", "src").returncode == 0, "jqarc a bare.jq")
    for umask, readable in ((0o022, 0o644), (0o077, 0o600), (0o027, 0o640)):
        wanted = {rel: readable | (readable & 0o444) >> 2 if rel in EXECUTABLE else readable
                  for rel in PROGRAMS}
        old = os.umask(umask)
        try:
            x = env.path("x-%o" % umask)
            r = env.run("x", "bare.jq", "-o", x)
            check(r.returncode == 0, "x: %s" % text(r))
            got = modes(os.path.join(x, "src"))
            check(got == wanted, "jqarc x, umask %o: %s, not %s" % (umask, got, wanted))
            s = env.path("s-%o" % umask)
            os.makedirs(s)
            r = env.stub_run(exe, "-d", s)
            check(r.returncode == 0, "stub: %s" % text(r))
            got = modes(os.path.join(s, "src"))
            check(got == wanted, "stub, umask %o: %s, not %s" % (umask, got, wanted))
        finally:
            os.umask(old)
    # "open" started the packed script in the destination (it does not wait for it).
    import time
    for _ in range(100):
        if os.path.exists(os.path.join(env.path("s-22"), "installed.txt")):
            break
        time.sleep(0.05)
    check(os.path.exists(os.path.join(env.path("s-22"), "installed.txt")),
          "open did not run postinstall.sh")


@case
def open_says_why(env):
    """open that cannot start its target says why, and the run goes on."""
    script = (b'on finished do\nopen missing-program\nopen src\\notes.txt\n'
              b'open "C:\\nowhere\\x"\nmessage "after"\nend\n')
    exe = env.sfx({"notes.txt": b"plain text"}, script)
    env_vars = dict(os.environ, PATH="/nonexistent")
    r = subprocess.run([exe, "-y", "-d", "out"], capture_output=True, timeout=60, cwd=env.work,
                       env=env_vars, stdin=subprocess.DEVNULL)
    err = r.stderr.decode()
    check(r.returncode == 0, "status %d: %s" % (r.returncode, err))
    for want in ("[Error] open: cannot start 'missing-program': there is no such file in ",
                 "[Error] open: cannot start 'src\\notes.txt': it is not executable, and there is "
                 "no xdg-open to open it as a document",
                 "[Error] open: cannot start 'C:\\nowhere\\x': there is no such file in "):
        check(want in err, "missing %r in %r" % (want, err))
    check("[Message] after" in r.stdout.decode(), r.stdout.decode())


@case
def folders_are_merged(env):
    """Existing folders raise no question in the console stub or jqarc x, however deep; the
    files in them still do (answered No: kept)."""
    exe = env.sfx({"docs/guide/a.txt": b"new a", "docs/b.txt": b"new b", "docs/empty/.keep": b""})
    check(env.run("a", "bare.jq", "src").returncode == 0, "jqarc a bare.jq")
    for how in ("stub", "x"):
        out = env.path("out-" + how)
        env.tree("out-" + how, {"src/docs/guide/old.txt": b"old", "src/docs/b.txt": b"old b",
                                "src/docs/empty/x": b""})
        if how == "stub":
            r = env.stub_run(exe, "-d", out)
            asked = [line for line in r.stdout.decode().splitlines() if "[Query]" in line]
            check(asked == ["[Query] File '%s/src/docs/b.txt' already exists, overwrite? "
                            "[y/n]: n" % out], "stub asked %s" % asked)
        else:
            r = subprocess.run([env.jqarc, "x", "bare.jq", "-o", out], input=b"n\nn\nn\n",
                               capture_output=True, cwd=env.work, timeout=60)
            check("docs'" not in text(r) and "guide'" not in text(r) and "empty'" not in text(r),
                  "x asked about a folder: %s" % text(r))
        with open(os.path.join(out, "src/docs/b.txt"), "rb") as f:
            check(f.read() == b"old b", how + ": b.txt replaced after No")
        for rel, data in (("src/docs/guide/a.txt", b"new a"), ("src/docs/guide/old.txt", b"old")):
            with open(os.path.join(out, rel), "rb") as f:
                check(f.read() == data, "%s: %s" % (how, rel))


# --- free space, on a small file system ---------------------------------------------------

def in_small_filesystem(env, size, command):
    """Runs the shell command in a private mount namespace with a tmpfs of size mounted on
    $MNT (the folder 'mnt' of the case), and gives its output; skips where none can be
    mounted."""
    mnt = env.path("mnt")
    os.makedirs(mnt, exist_ok=True)
    probe = subprocess.run(["unshare", "-rm", "sh", "-c",
                            'mount -t tmpfs -o size=64k tmpfs "$0"', mnt], capture_output=True)
    if probe.returncode != 0:
        raise Skip("no tmpfs can be mounted here (unshare -rm: %s)" %
                   probe.stderr.decode(errors="replace").strip())
    r = subprocess.run(["unshare", "-rm", "sh", "-c",
                        'mount -t tmpfs -o size=%s tmpfs "$MNT" && cd "$MNT" && %s' % (size, command)],
                       capture_output=True, timeout=120, cwd=env.work,
                       env=dict(os.environ, MNT=mnt, JQARC=env.jqarc, WORK=env.work))
    return r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


def random_bytes(n, seed):
    return random.Random(seed).randbytes(n)


FILES_2M = {"app/part%02d.bin" % i: random_bytes(200 * 1024, i) for i in range(13)}


@case
def free_space_first(env):
    """On a 2 MB file system, 13 files of 200 KB: both ways of extracting refuse before writing
    anything, with the sizes needed and free; what fits is extracted."""
    env.sfx(FILES_2M, name="setup")
    check(env.run("a", "-m0", "big.jq", "src").returncode == 0, "jqarc a big.jq")
    need = sum(len(v) for v in FILES_2M.values())
    for how, command in (("stub", '"$WORK/setup" -y -d out'),
                         ("x", '"$JQARC" x "$WORK/big.jq" -o out -y')):
        out = in_small_filesystem(env, "2m", command + '; echo "status $?"; find . -type f')
        check("status 0" not in out and "./out/" not in out, "%s wrote: %s" % (how, out))
        check("ERROR 005: Unable to write to file '" in out, "%s: %s" % (how, out))
        check("the files to extract need %d bytes, and its file system has " % need in out and
              " free; nothing was written" in out, "%s: %s" % (how, out))
        out = in_small_filesystem(env, "4m", command + '; echo "status $?"; find . -type f | wc -l')
        check("status 0\n13\n" in out, "%s on 4 MB: %s" % (how, out))


@case
def full_disk_names_the_archive(env):
    """jqarc a on a full disk names the archive, not its temporary file, and leaves nothing."""
    env.tree("src", {"big.bin": random_bytes(600 * 1024, 7)})
    out = in_small_filesystem(env, "256k", '"$JQARC" a -m0 setup.jq "$WORK/src"; '
                                           'echo "status $?"; echo "left:"; ls -A; echo "."')
    check("status 2\nleft:\n.\n" in out, "status, or left behind: " + out)
    check("ERROR 005: Unable to write to file 'setup.jq'." in out and ".tmp" not in out, out)


# --- messages -----------------------------------------------------------------------------

@case
def stub_error_has_a_reason(env):
    """The console stub's ERROR 002 has the system's reason on the next line: here a file
    stands where a folder must be made."""
    exe = env.sfx({"locked/file.txt": b"x"})
    env.tree("out", {"src/locked": b"a file, not a folder"})
    err = env.stub_run(exe, "-d", "out").stderr.decode()
    check("[Error] ERROR 002: Unable to open file named '" in err and
          "file.txt'.\nNot a directory\n" in err, err)


@case
def cut_self_extractor(env):
    """A self-extractor whose archive lost its start (a download cut short there) says that it
    is not complete, rather than only that a read failed; so does jqarc."""
    exe = env.sfx({"a.txt": random_bytes(50000, 3)})
    whole = open(exe, "rb").read()
    stub = os.path.getsize(env.stub)
    for drop in (1000, 40000, len(whole) - stub - 100):
        cut = env.path("cut")
        with open(cut, "wb") as f:
            f.write(whole[:stub] + whole[stub + drop:])
        os.chmod(cut, 0o755)
        for r in (env.stub_run(cut, "-d", "out"), env.run("l", cut)):
            err = r.stderr.decode()
            check(r.returncode != 0 and "ERROR 006: Unable to read from file '" in err and
                  "cut'.\n" in err and "the file is not complete: its archive's " in err and
                  "bytes in front of its trailer (a part is missing)\n" in err,
                  "cut by %d: %d %r" % (drop, r.returncode, err))


if __name__ == "__main__":
    sys.exit(case.main(Env))
