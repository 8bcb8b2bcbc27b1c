#!/usr/bin/env python3
"""One end-to-end case of jqsfx.exe under Wine: builds the self-extractor, runs jqdrive.exe (which
starts it and works its dialogs step by step) on a virtual X display, then checks the exit status
the driver saw and the files on disk.

  wine_case.py --list                      the case names
  wine_case.py [dirs] --make-prefix        creates the Wine prefix the cases share
  wine_case.py [dirs] CASE                 runs one case
Exit status 0: pass, anything else: failure.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus_locator import find_corpus  # noqa: E402
from damaged_archives import seven_blocks  # noqa: E402


# The two ways the cases run. Some hosts cannot execute 32-bit x86 code at all (Wine's 32-bit
# loader fails with "Exec format error"); there the x86-64 build of the same sources runs under
# Wine's 64-bit loader, which the "wine" wrapper script does not pick while wine32 is installed.
KINDS = {
    "i386": {
        "build": "win32", "prefix": "wine-prefix", "arch": "win32", "loader": "wine",
        "line": "wine: PE32 build (this host executes 32-bit code)",
    },
    "x86-64": {
        "build": "win64", "prefix": "wine-prefix64", "arch": "win64",
        "loader": "/usr/lib/wine/wine64",
        "line": "wine: x86-64 build (this host cannot execute 32-bit code)",
    },
}
PROBE_STATUS = 42  # what jqprobe.exe ends with


def wine_env(build_dir, kind="i386"):
    k = KINDS[kind]
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": os.path.join(os.path.abspath(build_dir), k["prefix"]),
        "WINEARCH": k["arch"],
        "WINEDEBUG": "-all",
        # No Mono or Gecko installer prompts.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
    })
    if k["loader"].startswith("/"):
        env["WINELOADER"] = k["loader"]
    return env


def host_file(build_dir):
    """Where --make-prefix records which build this host runs."""
    return os.path.join(os.path.abspath(build_dir), "wine-host.json")


def host_kind(build_dir):
    """"i386" or "x86-64", as --make-prefix found; None before it has run."""
    try:
        with open(host_file(build_dir)) as f:
            return json.load(f)["kind"]
    except (OSError, ValueError, KeyError):
        return None


def windows_path(path):
    """The Wine name of a Unix path (drive Z: is the Unix root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_sfx(stub, archive_path, out):
    """The stub followed by the archive's own bytes (whatever stood in front of them in the
    given file is dropped), the trailer's archive start pointing past the stub."""
    with open(stub, "rb") as f:
        head = f.read()
    with open(archive_path, "rb") as f:
        data = bytearray(f.read())
    start = struct.unpack(">I", data[-32 + 23:-32 + 27])[0]
    data = data[start:]
    data[-32 + 23:-32 + 27] = struct.pack(">I", len(head))
    with open(out, "wb") as f:
        f.write(head + bytes(data))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Corpus:
    def __init__(self, root):
        self.root = root
        with open(os.path.join(root, "manifest.json")) as f:
            self.cases = json.load(f)["cases"]

    def case(self, file, full_paths=True, password=None):
        for c in self.cases:
            o = c["options"]
            if c["file"] == file and o["full_paths"] == full_paths and o["password"] == password:
                return c
        raise KeyError(file)


# Steps shared by the cases. DEST is replaced by the destination's Windows path.
MAIN = "JQ Self Extractor"


def go_steps(dest, finished=True):
    steps = [f"wait {MAIN}", f"set 102 {dest}", "click 103"]
    if finished:
        steps += ["wait Message", "msg Finished", "click 1"]
    return steps


CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


@case
def not_an_archive(t):
    """The bare stub: nothing appended, so no 'JQ' at its end."""
    t.sfx_from_stub_only()
    t.steps = ["wait Error", "msg ERROR 101: Archive is not an JQ format archive.", "click 1"]
    t.expect_status = -257


@case
def wrong_version(t):
    t.sfx("bad_version.exe", as_is=True)
    t.steps = ["wait Error",
               "msg ERROR 102: Archive is the wrong version. Version 1.03.01beta is required.",
               "click 1"]
    t.expect_status = -258


@case
def cancel(t):
    """Cancel before Go: nothing extracted, status 1, the dialog shows its defaults."""
    t.sfx("stored.exe")
    t.steps = [f"wait {MAIN}", f"caption {MAIN}", "text 102 c:\\temp", "check 105 0",
               "check 106 1", "click 2"]
    t.expect_status = 1
    t.expect_files = {}


@case
def about(t):
    t.sfx("stored.exe")
    t.steps = [f"wait {MAIN}", "click 104", "wait About",
               "msg JQ Self Extracting Archive.{n}Created by JQ high performance archiver "
               "v1.02 build 5 (alpha).{n}Written by the jqsfx developers.{n}{n}"
               f"jqsfx {t.args.jqsfx_version}",
               "click 1", f"wait {MAIN}", "close"]
    t.expect_status = 1


@case
def extract_stored(t):
    t.sfx("stored.exe")
    t.steps = go_steps(t.dest)
    t.expect_status = 1
    t.expect_manifest_files("stored.exe")


@case
def extract_paths(t):
    """Stored directories are made below the destination."""
    t.sfx("lz1_many.exe")
    t.steps = go_steps(t.dest)
    t.expect_status = 1
    t.expect_manifest_files("lz1_many.exe")


@case
def extract_flat(t):
    """Full paths off: every file lands directly in the destination."""
    t.sfx("cm.exe")
    t.steps = [f"wait {MAIN}", f"set 102 {t.dest}", "tick 106 0", "click 103",
               "wait Message", "msg Finished", "click 1"]
    t.expect_status = 1
    t.expect_manifest_files("cm.exe", flatten=True)


# DLLs the self-extractor uses, directly or through the ones it loads, that Windows looks for in
# the program's own folder unless told otherwise: the case plants a copy of jqplanted.dll under
# each name beside setup.exe. Not version.dll: Wine's user32.dll imports it (Windows' does not),
# so under Wine every program that imports user32.dll loads it before its WinMain runs, from its
# own folder first.
PLANTED_DLLS = ("comctl32.dll", "shell32.dll", "uxtheme.dll")


@case
def planted_dlls(t):
    """A self-extractor run from a folder where DLLs of its names were planted (its user's
    download folder) loads none of them, through the folder browser and an extraction. Wine is
    told to prefer a DLL it finds on the search path to its own (as Windows always does), so the
    planted one is taken whenever the program's folder is searched. Under Wine the common
    controls are redirected side by side to the manifest's version 6 whatever the search (as on
    Windows), so the planted comctl32.dll stays unused even by a program that imports it; a
    program that imports shell32.dll loads the planted one before its WinMain (Windows itself
    takes shell32.dll from the system folder, but not every DLL that it and the common controls
    load later); and the common controls load uxtheme.dll by name when they first draw. Wine's
    loader does not restrict that last load as SetDefaultDllDirectories asked (its own DLLs'
    delayed imports search the program's folder first whatever the process set), so under Wine
    only the program's loading uxtheme.dll from the system folder beforehand keeps the planted
    one out; on Windows the restriction alone would."""
    t.sfx("stored.exe")
    build = t.args.win64_dir if t.kind == "x86-64" else t.args.win32_dir
    planted = os.path.join(build, "tests", "wine", "driver", "jqplanted.dll")
    for name in PLANTED_DLLS:
        shutil.copyfile(planted, os.path.join(t.work, name))
    t.dll_overrides = ",".join(n[:-4] for n in PLANTED_DLLS) + "=n,b"
    t.never_written = [n + ".loaded" for n in PLANTED_DLLS]
    t.steps = [f"wait {MAIN}", "click 107", "wait Browse for Folder", "click 2"] + go_steps(t.dest)
    t.expect_status = 1
    t.expect_manifest_files("stored.exe")


def slow_sfx(t):
    """A self-extractor of one 2 MB file of random bytes coded with the context model: decoding
    it takes seconds whatever the host's file and message speed, so the extraction dialog can be
    seen and worked."""
    big = os.path.join(t.work, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(2 << 20))
    subprocess.run([t.args.jqarc, "a", "-m3", "big.jq", "big.bin"], check=True, cwd=t.work,
                   stdout=subprocess.DEVNULL)
    t.big_digest = sha256(big)
    os.remove(big)
    make_sfx(t.stub, os.path.join(t.work, "big.jq"), t.exe)


# Static control styles: the path ellipsis (the middle of a long path gives way, the file name
# stays) and no "&" prefixes (a name's "&" is shown, not taken as a mnemonic).
SS_PATHELLIPSIS_NOPREFIX = "0x8080"


@case
def extraction_dialog(t):
    """The bars' range is 0 to 4097; the current file's label holds the whole path (this one is
    longer than the label) and shortens it in the middle; Escape (Cancel) and the close box do
    not stop the extraction."""
    slow_sfx(t)
    t.steps = go_steps(t.dest, finished=False) + [
        "wait Extracting", "range 203 0 4097", "range 204 0 4097",
        f"style 202 {SS_PATHELLIPSIS_NOPREFIX} {SS_PATHELLIPSIS_NOPREFIX}",
        f"waittext 202 {t.dest}\\big.bin", "click 2", "close",
        "wait Message", "msg Finished", "click 1"]
    t.expect_status = 1
    t.expect_files = {"big.bin": t.big_digest}


@case
def browse_cancel(t):
    """Browse shows the shell's folder browser with our title; Cancel keeps the field."""
    t.sfx("stored.exe")
    t.steps = [f"wait {MAIN}", "set 102 D:\\kept", "click 107", "wait Browse for Folder",
               "msg Choose a destination directory", "click 2", f"wait {MAIN}",
               "text 102 D:\\kept", "click 2"]
    t.expect_status = 1


@case
def overwrite_no(t):
    """An existing file raises the question; No keeps it and the rest is extracted."""
    t.sfx("stored.exe")
    t.existing("ABC.txt", b"keep me")
    t.steps = go_steps(t.dest, finished=False) + [
        "wait Query", f"msg File '{t.dest}\\ABC.txt' already exists, overwrite", "click 7",
        "wait Message", "msg Finished", "click 1"]
    t.expect_status = 1
    t.expect_manifest_files("stored.exe", replace={"ABC.txt": b"keep me"})


@case
def overwrite_yes(t):
    t.sfx("stored.exe")
    t.existing("ABC.txt", b"replace me")
    t.steps = go_steps(t.dest, finished=False) + [
        "wait Query", "click 6", "wait Message", "msg Finished", "click 1"]
    t.expect_status = 1
    t.expect_manifest_files("stored.exe")


@case
def folders_merged(t):
    """Existing folders raise no question (they are merged), and everything is extracted."""
    files = {"docs/guide/a.txt": b"new a", "docs/b.txt": b"new b", "docs/empty/.keep": b""}
    src = os.path.join(t.work, "src")
    for rel, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
        with open(os.path.join(src, rel), "wb") as f:
            f.write(data)
    subprocess.run([t.args.jqarc, "a", "--sfx", t.stub, t.exe, "docs"], cwd=src, check=True,
                   stdout=subprocess.DEVNULL)
    for rel in ("docs", "docs/guide", "docs/empty"):
        os.makedirs(os.path.join(t.dest_dir, rel), exist_ok=True)
    t.steps = go_steps(t.dest)
    t.expect_status = 1
    t.expect_files = {rel: hashlib.sha256(data).hexdigest() for rel, data in files.items()}


@case
def free_space_first(t):
    """The destination's file system cannot hold the files: silent and with dialogs, the
    self-extractor refuses before it writes anything, naming the sizes needed and free (-5);
    where they fit, everything is extracted. The destinations are two tmpfs (2 MB and 4 MB)
    mounted in a private mount namespace for the run; what they held is listed before it ends."""
    src = os.path.join(t.work, "src")
    os.makedirs(os.path.join(src, "app"))
    need = 0
    for i in range(13):
        data = random.Random(i).randbytes(200 * 1024)
        need += len(data)
        with open(os.path.join(src, "app", "part%02d.bin" % i), "wb") as f:
            f.write(data)
    subprocess.run([t.args.jqarc, "a", "-m0", "--sfx", t.stub, t.exe, "app"], cwd=src,
                   check=True, stdout=subprocess.DEVNULL)
    small, big = os.path.join(t.dest_dir, "small"), os.path.join(t.dest_dir, "big")
    for d in (small, big):
        os.makedirs(d)
    mount = 'mount -t tmpfs -o size=2m tmpfs "$0" && mount -t tmpfs -o size=4m tmpfs "$1"'
    probe = subprocess.run(["unshare", "-rm", "sh", "-c", mount, small, big], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: no tmpfs can be mounted here (unshare -rm: %s)" %
              probe.stderr.decode(errors="replace").strip())
        sys.exit(77)
    listing = os.path.join(t.work, "listing.txt")
    t.wrap = ["unshare", "-rm", "sh", "-c",
              mount + ' && l="$2" && shift 2 && "$@"; s=$?; (cd "$0/.." && find small big -type f'
              ' | sort) >"$l"; exit $s', small, big, listing]
    refusal = "the files to extract need %d bytes, and its file system has " % need
    t.all_steps = [
        f"run setup.exe -y -d {t.dest}\\small", "quiet", "exit -5",
        "run setup.exe", f"wait {MAIN}", f"set 102 {t.dest}\\small", "click 103", "wait Error",
        "msghas ERROR 005: Unable to write to file '", "msghas " + refusal,
        "msghas  free; nothing was written", "click 1", "exit -5",
        f"run setup.exe -y -d {t.dest}\\big", "quiet", "exit 0",
    ]

    def nothing_in_small():
        with open(listing) as f:
            found = f.read().split()
        wanted = ["big/app/part%02d.bin" % i for i in range(13)]
        if found != wanted:
            print(f"files on the two file systems: {found}, expected {wanted}")
            return False
        return True
    t.after = nothing_in_small


@case
def crc_error(t):
    """A damaged file: the error box belongs to the extraction, the status is -771."""
    t.sfx("bad_crc.exe")
    t.steps = go_steps(t.dest, finished=False) + [
        "wait Error", "msg ERROR 303: CRC check failed.", "click 1"]
    t.expect_status = -771
    t.expect_files_before_error("bad_crc.exe")


@case
def bad_data(t):
    t.sfx("bad_data.exe")
    t.steps = go_steps(t.dest, finished=False) + [
        "wait Error", "msg ERROR 303: CRC check failed.", "click 1"]
    t.expect_status = -771
    t.expect_files_before_error("bad_data.exe")


@case
def damaged_middle_block(t):
    """Seven blocks, decoded on every processor, with a damaged block in the middle: what the
    user meets is what one thread gives. The question about part1.bin comes first (No keeps the
    old file), then the CRC error of part2.bin, its file complete as decoded, and the run ends
    with -771; nothing of the blocks after it is written or asked about (part4.bin is there
    already and stays as it was)."""
    archive, files = seven_blocks(t.args.jqarc, t.work)
    make_sfx(t.stub, archive, t.exe)
    t.existing("b/part1.bin", b"old 1")
    t.existing("b/part4.bin", b"old 4")
    t.steps = go_steps(t.dest, finished=False) + [
        "wait Query", f"msg File '{t.dest}\\b\\part1.bin' already exists, overwrite",
        "click 7", "wait Error", "msg ERROR 303: CRC check failed.", "click 1"]
    t.expect_status = -771
    # part2.bin as decoded, by jqarc on one thread, which keeps a damaged file where nothing was.
    serial = os.path.join(t.work, "serial")
    r = subprocess.run([t.args.jqarc, "x", archive, "b/part2.bin", "-j", "1", "-o", serial],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    if r.returncode != 2 or "part2.bin: ERROR 303" not in r.stderr:
        raise SystemExit(f"jqarc x -j 1: status {r.returncode}, {r.stderr!r}")
    t.expect_files = {"t/a.txt": hashlib.sha256(files["t/a.txt"]).hexdigest(),
                      "b/part1.bin": hashlib.sha256(b"old 1").hexdigest(),
                      "b/part2.bin": sha256(os.path.join(serial, "b", "part2.bin")),
                      "b/part4.bin": hashlib.sha256(b"old 4").hexdigest()}


@case
def password_cancel(t):
    """Cancelling the password dialog: -527, before the main dialog shows."""
    t.sfx("encrypted.exe")
    t.steps = ["wait Password Entry", "text 701 Please enter the password:", "click 2",
               "wait Error", "msg ERROR 20f: Archive is encrypted, a key is required to access.",
               "click 1"]
    t.expect_status = -527


@case
def password_ok(t):
    """The right password opens the archive; its script then names the dialog."""
    t.sfx("encrypted.exe")
    t.steps = ["wait Password Entry", "set 402 Secret pass 1", "click 1", "wait encrypted",
               f"set 102 {t.dest}", "click 103", "wait Message", "msg Finished", "click 1"]
    t.expect_status = 1
    t.expect_manifest_files("encrypted.exe", password="Secret pass 1")


@case
def password_wrong(t):
    t.sfx("encrypted.exe")
    t.steps = ["wait Password Entry", "set 402 secret pass 1", "click 1", "wait Error",
               "msg ERROR 210: Encrytion key supplied is invalid for this archive.", "click 1"]
    t.expect_status = -528


@case
def script_values(t):
    """The script presets caption, destination and both boxes."""
    t.sfx("script.exe")
    t.steps = [f"wait JQ reference archive", "text 102 jq_script_out", "check 105 1",
               "check 106 1", "click 2"]
    t.expect_status = 1


# A script in the archive's own style: CR LF line ends, values, a text block and events.
SCRIPT = """\
# test script
define title "Setup Test"
define destination "DEST"
define overwrite YES
define paths relative
text notice
Welcome line one
line two
&end
on init do
message "Hello from init"
TextDlg notice OK=accepted Cancel=refused "title=Notice Title"
end
on accepted do
message "accepted"
end
on refused do
exit 3
end
on finished do
message "All done"
textdlg "Bye" cancel=quit
end
on quit do
exit 7
end
"""


@case
def script_events(t):
    """init: a message and a text dialog whose OK runs an event; the script's values preset the
    dialog; finished: a message and a text dialog (default caption) whose Cancel exits 7."""
    t.sfx_with_script("stored.exe", SCRIPT.replace("DEST", t.dest))
    t.steps = ["wait Message", "msg Hello from init", "click 1",
               "wait Notice Title", "text 302 Welcome line one{r}{n}line two{r}{n}", "click 1",
               "wait Message", "msg accepted", "click 1",
               "wait Setup Test", f"text 102 {t.dest}", "check 105 1", "check 106 0",
               "click 103", "wait Message", "msg Finished", "click 1",
               "wait Message", "msg All done", "click 1",
               f"wait {MAIN}", "text 302 Bye", "click 2"]
    t.expect_status = 7
    t.expect_manifest_files("stored.exe")


@case
def script_exit(t):
    """Cancel in the init event's text dialog runs "exit 3" before the main dialog shows."""
    t.sfx_with_script("stored.exe", SCRIPT.replace("DEST", t.dest))
    t.steps = ["wait Message", "click 1", "wait Notice Title", "close"]
    t.expect_status = 3
    t.expect_files = {}


@case
def silent(t):
    """-y and /S with the destination options (-d, /D= with spaces, unquoted and last, -oDIR)
    and -p: no window at all shows up; a complete extraction ends with 0, an error with its code
    (the archive needs a password, a wrong one, a CRC error), a bad command line with 2. Without
    -y the bad command line and /? show a box instead."""
    t.sfx("stored.exe")
    root = t.need_corpus().root
    make_sfx(t.stub, os.path.join(root, "encrypted.exe"), os.path.join(t.work, "enc.exe"))
    make_sfx(t.stub, os.path.join(root, "bad_crc.exe"), os.path.join(t.work, "crc.exe"))
    crc_dest = windows_path(os.path.join(t.work, "crc"))  # outside the checked folder
    d = t.dest
    t.all_steps = [
        f"run setup.exe -y -d {d}\\y", "quiet", "exit 0",
        f"run setup.exe /S /D={d}\\with space", "quiet", "exit 0",
        f"run setup.exe -o{d}\\o /S", "quiet", "exit 0",
        f"run enc.exe -y -d {d}\\enc", "quiet", "exit -527",
        f"run enc.exe -y -p wrong -d {d}\\enc", "quiet", "exit -528",
        f"run enc.exe -p \"Secret pass 1\" /S -d {d}\\pw", "quiet", "exit 0",
        f"run crc.exe -y -d {crc_dest}", "quiet", "exit -771",
        "run setup.exe -y -x", "quiet", "exit 2",
        "run setup.exe -x", f"wait {MAIN}", "click 1", "exit 2",
        "run setup.exe /?", f"wait {MAIN}", "click 1", "exit 0",
    ]
    stored = t.need_corpus().case("stored.exe")["files"]
    t.expect_files = {}
    for folder in ("y", "with space", "o"):
        t.expect_files.update({os.path.join(folder, k): v["sha256"] for k, v in stored.items()})
    encrypted = t.need_corpus().case("encrypted.exe", password="Secret pass 1")["files"]
    t.expect_files.update({os.path.join("pw", k): v["sha256"] for k, v in encrypted.items()})


@case
def destination_variables(t):
    """%NAME% in the script's destination: the field shows the system's expansion of
    %ProgramFiles% and %TEMP%; a variable that is not set is an error box that names it (status
    -520), or, silent, the status alone. -d expands its variables too."""
    t.sfx_with_script("stored.exe", 'define destination "%ProgramFiles%\\JQ Case"\n', "pf.exe")
    t.sfx_with_script("stored.exe", 'define destination "%TEMP%\\jq%%"\n', "tmp.exe")
    t.sfx_with_script("stored.exe", 'define destination "%JQ_CASE_UNSET%\\x"\n', "unset.exe")
    t.sfx("stored.exe")
    t.env = {"JQ_CASE_DIR": t.dest}
    os.environ.pop("JQ_CASE_UNSET", None)
    t.all_steps = [
        "run pf.exe", f"wait {MAIN}", "text 102 {env:ProgramFiles}\\JQ Case", "click 2", "exit 1",
        "run tmp.exe", f"wait {MAIN}", "text 102 {env:TEMP}\\jq%", "click 2", "exit 1",
        "run unset.exe", "wait Error",
        "msg ERROR 208: Unable to expand the destination '%JQ_CASE_UNSET%\\x'.{n}"
        "the environment variable 'JQ_CASE_UNSET' is not set", "click 1", "exit -520",
        "run unset.exe -y", "quiet", "exit -520",
        "run setup.exe -y -d %JQ_CASE_DIR%\\vars", "quiet", "exit 0",
    ]
    stored = t.need_corpus().case("stored.exe")["files"]
    t.expect_files = {os.path.join("vars", k): v["sha256"] for k, v in stored.items()}


def run_setup_sfx(t, script, out="setup.exe"):
    """A self-extractor of jqspawn.exe (tests/wine/driver/spawn.cpp) with the given script, made
    by jqarc as a publisher would."""
    build = t.args.win64_dir if t.kind == "x86-64" else t.args.win32_dir
    app = os.path.join(t.work, "app")
    os.makedirs(app, exist_ok=True)
    shutil.copyfile(os.path.join(build, "tests", "wine", "driver", "jqspawn.exe"),
                    os.path.join(app, "jqspawn.exe"))
    script_file = os.path.join(t.work, "script.txt")
    with open(script_file, "wb") as f:
        f.write(script.replace("\n", "\r\n").encode("cp1252"))
    subprocess.run([t.args.jqarc, "a", "--sfx", t.stub, "--script", script_file,
                    os.path.join(t.work, out), "jqspawn.exe"], check=True, cwd=app,
                   stdout=subprocess.DEVNULL)



RUN_SPAWN_SCRIPT = """define temporary yes
on finished do
run jqspawn.exe parent "{work}" "two words" ""
end
"""


@case
def run_and_wait(t):
    """The script extracts into a fresh temporary folder and runs a program from it, which
    starts a child that writes a file three seconds later and ends with 7. The self-extractor ends
    only after the child has written, with status 7, and the folder is gone; silent (-y) as well
    as with its dialogs, where the extraction dialog says what runs (no main dialog, no
    "Finished"). An error during the extraction removes the folder too."""
    work = windows_path(t.work)
    run_setup_sfx(t, RUN_SPAWN_SCRIPT.replace("{work}", work))
    started = time.time()
    t.sfx_with_script("bad_crc.exe", RUN_SPAWN_SCRIPT.replace("{work}", work), "crc.exe")
    wrote = f"{work}\\child-wrote.txt"
    running = f"jqspawn.exe parent {work} two words "
    t.all_steps = [
        "run setup.exe -y", "quiet", "exit 7", f"exists {wrote}",
        f"run cmd /c del {wrote}", "exit 0", f"missing {wrote}",
        "run setup.exe", "wait Running", "caption Running", "text 121 Running - ",
        f"text 202 {running}", f"absent {MAIN} 100", "exit 7", f"exists {wrote}",
        "run crc.exe -y", "quiet", "exit -771",
    ]
    t.expect_files = {}

    def after():
        # Wine takes the user's temporary folder from its registry, not from $TEMP: it is found
        # through the folder the program ran in.
        with open(os.path.join(t.work, "folder.txt")) as f:
            folder = f.read()
        drive, _, rest = folder.partition(":\\")
        name = rest.rsplit("\\", 1)[-1]
        temp = os.path.join(wine_env(t.args.build_dir, t.kind)["WINEPREFIX"],
                            f"drive_{drive.lower()}", *rest.split("\\")[:-1])
        ok = name.startswith("jqsfx-") and len(name) == 6 + 16 and os.path.isdir(temp)
        if not ok:
            print(f"the program ran in {folder}, not in a new folder jqsfx-... of the user's")
        left = [n for n in os.listdir(temp) if n.startswith("jqsfx-") and
                os.path.getmtime(os.path.join(temp, n)) >= started - 1]
        if left:
            print(f"left in the temporary folder: {left}")
            ok = False
        with open(os.path.join(t.work, "arguments.txt")) as f:
            arguments = f.read()
        if arguments != "two words||":
            print(f"the program was given {arguments!r}")
            ok = False
        return ok
    t.after = after


# A text longer than the dialog, with a line far wider than it: the dialog opens at the top.
LONG_LINE = " ".join(f"word{i}" for i in range(80))
LONG_TEXT_LINES = ["Read me first", LONG_LINE] + [f"line {i}" for i in range(3, 41)]
LONG_TEXT_SCRIPT = ("text readme\n" + "\n".join(LONG_TEXT_LINES) + "\n&end\n"
                    "on init do\ntextdlg readme \"title=Read Me\" cancel=quit\nend\n"
                    "on quit do\nexit 4\nend\n")
# A script with letters and typographic quotes beyond ASCII, in each form jqarc takes: UTF-8
# with and without a byte-order mark, and code page 1252 text. The dialog shows it the same.
UTF8_TEXT = "Herr Müller sagt: „Grüße“ – “quoted” and ‘single’ – 5 €"
UTF8_SCRIPT = ("text licence\n" + UTF8_TEXT + "\n&end\n"
               "on init do\ntextdlg licence \"title=Lizenz für Müller\"\nend\n")
SCRIPT_FORMS = {"utf8": UTF8_SCRIPT.encode(), "utf8_bom": b"\xef\xbb\xbf" + UTF8_SCRIPT.encode(),
                "cp1252": UTF8_SCRIPT.encode("cp1252")}


def script_encoding_case(form):
    def run(t):
        t.sfx_with_script("stored.exe", SCRIPT_FORMS[form])
        t.steps = ["wait Lizenz für Müller", "text 302 " + UTF8_TEXT + "{r}{n}", "click 1",
                   f"wait {MAIN}", "click 2"]
        t.expect_status = 1
    run.__name__ = "script_" + form
    run.__doc__ = "The text dialog shows a script given as %s with its letters and quotes." % form
    return run


for _form in SCRIPT_FORMS:
    CASES["script_" + _form] = script_encoding_case(_form)


ES_AUTOHSCROLL = "0x80"


@case
def text_dialog(t):
    """The script's text dialog opens with the caret at the top of its text and nothing
    selected; its lines wrap at the control's width (no sideways scrolling), so the long line
    takes more than one line on the screen."""
    t.sfx_with_script("stored.exe", LONG_TEXT_SCRIPT)
    t.steps = ["wait Read Me", "focus 302", "sel 302 0 0", "topline 302 0",
               f"style 302 {ES_AUTOHSCROLL} 0", f"minlines 302 {len(LONG_TEXT_LINES) + 2}",
               "click 1", f"wait {MAIN}", "click 2"]
    t.expect_status = 1


SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = os.path.join(SOURCE_DIR, "examples", "hello")
EXAMPLE_SCRIPT = os.path.join(SOURCE_DIR, "examples", "hello-setup.txt")


@case
def example_setup(t):
    """The bundled example as its users would make it: jqarc a --sfx with the example script. The
    script's welcome text, the dialog it presets, Go, "Finished" and the script's last message."""
    subprocess.run([t.args.jqarc, "a", "--sfx", t.stub, "--script", EXAMPLE_SCRIPT, t.exe,
                    "hello"], check=True, cwd=os.path.dirname(EXAMPLE), stdout=subprocess.DEVNULL)
    t.steps = ["wait Welcome", "click 1", "wait Hello Setup", "text 102 hello-out", "check 105 1",
               f"set 102 {t.dest}", "click 103", "wait Message", "msg Finished", "click 1",
               "wait Message", "msg The hello example is unpacked.", "click 1"]
    t.expect_status = 1
    t.expect_files = {}
    for root, _, files in os.walk(EXAMPLE):
        for n in files:
            full = os.path.join(root, n)
            t.expect_files[os.path.relpath(full, os.path.dirname(EXAMPLE))] = sha256(full)


def sign_in_place(t, path):
    """Signs path as its publisher would (osslsigncode, with a certificate made for the case);
    the case is skipped where the tools are missing."""
    for tool in ("osslsigncode", "openssl"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed (scripts/setup installs it)")
            sys.exit(77)
    cert, key = os.path.join(t.work, "cert.pem"), os.path.join(t.work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=test", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    unsigned = path + ".unsigned"
    os.replace(path, unsigned)
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", unsigned,
                    "-out", path], check=True, capture_output=True)
    subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path], check=True,
                   capture_output=True)
    os.remove(unsigned)


@case
def signed_setup(t):
    """The example self-extractor, signed: it finds its archive in front of the certificate
    table, the script runs and the files come out."""
    example_setup(t)
    sign_in_place(t, t.exe)


@case
def branded_signed(t):
    """The example self-extractor branded by its publisher (an icon of several images, version
    strings, requireAdministrator) and signed afterwards: it runs as the plain one does."""
    example_setup(t)
    icon = os.path.join(SOURCE_DIR, "src", "resources", "jqsfx.ico")
    subprocess.run([t.args.jqarc, "a", "-y", "--sfx", t.stub, "--script", EXAMPLE_SCRIPT,
                    "--icon", icon, "--version-info", "ProductName=Hello Setup",
                    "--version-info", "FileVersion=2.5.0.1", "--admin", t.exe, "hello"],
                   check=True, cwd=os.path.dirname(EXAMPLE), stdout=subprocess.DEVNULL)
    sign_in_place(t, t.exe)


@case
def signed_then_appended(t):
    """Bytes added to a signed self-extractor: the error box names the error and the reason."""
    example_setup(t)
    sign_in_place(t, t.exe)
    with open(t.exe, "ab") as f:
        f.write(b"x" * 24)
    t.steps = ["wait Error",
               "msg ERROR 101: Archive is not an JQ format archive.{n}24 bytes follow the "
               "certificate table of the signed file: they were added after it was signed, and "
               "Windows refuses such a signature", "click 1"]
    t.expect_status = -257
    t.expect_files = {}


@case
def jqarc_exe_signed(t):
    """jqarc.exe on a signed self-extractor: t and l -v read it (l -v says it is signed), u
    writes it unsigned with a warning, and x gives the files."""
    subprocess.run([t.args.jqarc, "a", "--sfx", t.stub, t.exe, "hello"], check=True,
                   cwd=os.path.dirname(EXAMPLE), stdout=subprocess.DEVNULL)
    sign_in_place(t, t.exe)
    t.runner = lambda: jqarc_exe_on_signed(t)


def run_jqarc_exe(t, commands, env=None):
    """Runs jqarc.exe of the case's build once per entry of commands (name: argument list, or
    None to leave it out) in one start of Wine: a batch file for its command interpreter writes
    each command's output (stdout and stderr; stdout alone for a name ending in "-so") and exit
    status to files of their own. An entry whose name starts with "copy:" copies the file its
    value names to "copy-" followed by that name at its place in the order. Returns {name: (status, output bytes)}; a
    command that did not run has status None."""
    build = t.args.win64_dir if t.kind == "x86-64" else t.args.win32_dir
    exe = windows_path(os.path.join(build, "src", "tools", "jqarc.exe"))
    lines = ["@echo off"]
    for name, args in commands.items():
        if args is None:
            continue
        if name.startswith("copy:"):
            lines.append(f'copy /y "{args}" "copy-{args}" > nul')
            continue
        err = "nul" if name.endswith("-so") else "&1"
        quoted = " ".join(f'"{a}"' for a in args)
        lines.append(f'"{exe}" {quoted} > {name}.out 2>{err}')
        # The redirection first: "echo 1> file" would send nothing to file.
        lines.append(f"> {name}.status echo %ERRORLEVEL%")
    with open(os.path.join(t.work, "jqarc.cmd"), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run([KINDS[t.kind]["loader"], "cmd", "/c", "jqarc.cmd"], cwd=t.work,
                   env=env or wine_env(t.args.build_dir, t.kind), stdin=subprocess.DEVNULL,
                   timeout=300)
    results = {}
    for name, args in commands.items():
        if args is None or name.startswith("copy:"):
            continue
        try:
            with open(os.path.join(t.work, f"{name}.out"), "rb") as f:
                out = f.read()
            with open(os.path.join(t.work, f"{name}.status")) as f:
                status = int(f.read().strip())
        except (OSError, ValueError) as e:
            out, status = b"", None
            print(f"jqarc.exe {' '.join(args)}: did not run ({e})")
        print(f"jqarc.exe {' '.join(args)}: status {status}")
        if not name.endswith("-so"):
            print(out.decode("cp1252", errors="replace"))
        results[name] = (status, out)
    return results


def jqarc_exe_on_signed(t):
    with open(os.path.join(t.work, "extra.txt"), "wb") as f:
        f.write(b"added to a signed file\r\n")
    results = run_jqarc_exe(t, {
        "test": ["t", "setup.exe"],
        "list": ["l", "-v", "setup.exe"],
        "update": ["u", "setup.exe", "extra.txt"],
        "extract": ["x", "setup.exe", "-o", "out"],
    })
    for name, want in (("test", "Everything is OK"), ("list", "Signed: certificate table of"),
                       ("update", "'setup.exe' was signed; its signature is removed and it "
                                  "must be signed again"),
                       ("extract", "Done:")):
        status, out = results[name]
        if status != 0 or want not in out.decode("cp1252", errors="replace"):
            print(f"FAIL: {name}: status {status}, no {want!r}")
            return False
    listing = subprocess.run([t.args.jqarc, "l", "-v", t.exe], capture_output=True, text=True)
    if "Signed:" in listing.stdout:
        print("FAIL: still signed after u")
        return False
    with open(os.path.join(t.dest_dir, "extra.txt"), "rb") as f:
        if f.read() != b"added to a signed file\r\n":
            print("FAIL: extra.txt differs")
            return False
    for root, _, files in os.walk(EXAMPLE):
        for n in files:
            rel = os.path.relpath(os.path.join(root, n), os.path.dirname(EXAMPLE))
            if sha256(os.path.join(t.dest_dir, rel)) != sha256(os.path.join(root, n)):
                print(f"FAIL: {rel} differs")
                return False
    print("PASS")
    return True


# The folder jqarc_exe packs: a subfolder below a subfolder, an empty file, a name outside ASCII
# (in code page 1252, Wine's code page for the default locale) and bytes of every value.
JQARC_TREE = {
    "top.txt": b"first line\r\nsecond line\n",
    "sub/data.bin": bytes(range(256)) * 300,
    "sub/caf\u00e9 cr\u00e8me.txt": "cr\u00e8me br\u00fbl\u00e9e\n".encode() * 50,
    "sub/deeper/empty.txt": b"",
}
# A name code page 1252 cannot hold: jqarc.exe skips it with a warning (status 1).
JQARC_UNNAMED = "sub/\u03bb\u03cc\u03b3\u03bf\u03c2.txt"


@case
def jqarc_exe(t):
    """jqarc.exe, the Windows build of the tool: packs a folder (skipping, with a warning, a name
    the system code page cannot hold), lists it, makes a self-extractor of it with the stub given
    by path (and finds the PE32 stub for --sfx win32 in its build tree), adds a file to it and
    deletes one with u and d, extracts the self-extractor again and compares the files byte for
    byte."""
    t.runner = lambda: jqarc_roundtrip(t)


def jqarc_roundtrip(t):
    for rel, content in list(JQARC_TREE.items()) + [(JQARC_UNNAMED, b"skipped")]:
        path = os.path.join(t.work, "tree", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)

    env = wine_env(t.args.build_dir, t.kind)
    # UTF-8 file names on the Unix side (a locale every Debian has), and Wine's default Windows
    # locale, English (United States), whose code page is 1252.
    env["LC_ALL"] = "C.UTF-8"

    with open(os.path.join(t.work, "extra.txt"), "wb") as f:
        f.write(b"added by jqarc.exe u\r\n")
    results = run_jqarc_exe(t, {
        "pack": ["a", "tree.jq", "tree"],
        # The listing shows the stored names: code page 1252 text, as jqarc.exe writes it.
        "list": ["l", "tree.jq"],
        "sfx": ["a", "--sfx", windows_path(t.stub), "setup.exe", "tree"],
        # --sfx win32 is the PE32 stub, looked for from jqarc.exe's own folder.
        "named": ["a", "--sfx", "win32", "named.exe", "tree"] if t.args.win32_dir else None,
        # x -so: the bytes as they are ("\n" stays, no "\r" comes in), in the listing's order,
        # the messages on stderr.
        "x-so": ["x", "-so", "tree.jq", "tree/top.txt", "tree/sub/data.bin"],
        # u and d change the self-extractor in place: the new file replaces the old one once it
        # is complete and nothing holds the old one open any more.
        "copy:made": "setup.exe",
        "update": ["u", "setup.exe", "extra.txt"],
        "delete": ["d", "setup.exe", "tree/top.txt"],
        "extract": ["x", "setup.exe", "-o", "out"],
    }, env)

    def fail(text):
        print(f"FAIL: {text}")
        return False

    status, out = results["pack"]
    if status != 1 or b"outside the system's code page: skipped" not in out:
        return fail("jqarc.exe a did not warn about the name outside code page 1252")
    status, out = results["list"]
    if status != 0:
        return fail("jqarc.exe l did not succeed")
    for rel in JQARC_TREE:
        if ("tree/" + rel).encode("cp1252") not in out.replace(b"\\", b"/"):
            return fail(f"jqarc.exe l does not list tree/{rel}")
    # The names went in as code page 1252 bytes: the Linux jqarc reads them back as such.
    native = subprocess.run([t.args.jqarc, "l", os.path.join(t.work, "tree.jq")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    for rel in JQARC_TREE:
        if ("tree/" + rel).encode() not in native.stdout:
            print(native.stdout.decode(errors="replace"))
            return fail(f"the Linux jqarc does not read tree/{rel} from the archive")

    def begins_with(name, stub):
        with open(stub, "rb") as a, open(os.path.join(t.work, name), "rb") as b:
            return b.read().startswith(a.read())

    if results["sfx"][0] != 1:
        return fail("jqarc.exe a --sfx STUB did not succeed")
    if not begins_with("copy-setup.exe", t.stub):
        return fail("setup.exe does not begin with the stub")
    if t.args.win32_dir:
        if results["named"][0] != 1:
            return fail("jqarc.exe a --sfx win32 did not succeed")
        if not begins_with("named.exe", os.path.join(t.args.win32_dir, "src", "shell", "jqsfx.exe")):
            return fail("named.exe does not begin with the PE32 stub")

    streamed = results["x-so"][1]
    if streamed != JQARC_TREE["sub/data.bin"] + JQARC_TREE["top.txt"]:
        return fail(f"jqarc.exe x -so gave {len(streamed)} bytes, not the files' own")

    if results["update"][0] != 0:
        return fail("jqarc.exe u did not succeed")
    if results["delete"][0] != 0:
        return fail("jqarc.exe d did not succeed")
    if not begins_with("setup.exe", t.stub):
        return fail("setup.exe does not begin with the stub after u and d")

    if results["extract"][0] != 0:
        return fail("jqarc.exe x did not succeed")
    found = {}
    for root, _, files in os.walk(t.dest_dir):
        for n in files:
            full = os.path.join(root, n)
            with open(full, "rb") as f:
                found[os.path.relpath(full, t.dest_dir).replace(os.sep, "/")] = f.read()
    expected = {"tree/" + rel: content for rel, content in JQARC_TREE.items()}
    del expected["tree/top.txt"]
    expected["extra.txt"] = b"added by jqarc.exe u\r\n"
    for rel in sorted(set(found) | set(expected)):
        if found.get(rel) != expected.get(rel):
            return fail(f"{rel}: extracted {len(found.get(rel) or b'')} bytes, "
                        f"expected {len(expected.get(rel) or b'')}"
                        + ("" if rel in found else " (missing)")
                        + ("" if rel in expected else " (unexpected)"))
    print("PASS")
    return True


@case
def jqarc_exe_windows_names(t):
    """jqarc.exe takes entry names and patterns as Windows users type them: '\\' between
    folders, any letter case (l, x, x -x and d); a name that matches nothing is still an error;
    /? is help, for jqarc.exe and for a command."""
    t.runner = lambda: jqarc_windows_names(t)


def jqarc_windows_names(t):
    tree = {"MyApp/README.TXT": b"read me\r\n", "MyApp/docs/Guide.txt": b"guide\r\n",
            "MyApp/src/main.c": b"int main(void) { return 0; }\n"}
    for rel, content in tree.items():
        path = os.path.join(t.work, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    for name in ("app.jq", "del.jq"):
        subprocess.run([t.args.jqarc, "a", name, "MyApp"], cwd=t.work, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
    # (name, arguments, status, what the output lists or says, what it must not list)
    table = [
        ("l-folder", ["l", "app.jq", "MyApp\\docs"], 0, [b"MyApp\\docs\\Guide.txt"],
         [b"README"]),
        ("l-case", ["l", "app.jq", "myapp\\readme.txt"], 0, [b"MyApp\\README.TXT"], [b"Guide"]),
        ("l-pattern", ["l", "app.jq", "MYAPP\\*.TXT"], 0,
         [b"MyApp\\README.TXT", b"MyApp\\docs\\Guide.txt"], [b"main.c"]),
        ("l-slash", ["l", "app.jq", "myapp/SRC"], 0, [b"main.c"], [b"Guide"]),
        ("l-none", ["l", "app.jq", "myapp\\nothing"], 2, [b"no entry matches"], []),
        ("x-case", ["x", "app.jq", "MYAPP\\Docs", "-o", "out"], 0, [b"Done: 1 file"], []),
        ("x-exclude", ["x", "app.jq", "-x", "myapp\\SRC", "-oout2"], 0, [b"Done: 2 files"], []),
        ("d-case", ["d", "del.jq", "MYAPP\\src\\MAIN.C"], 0, [], []),
        ("help", ["/?"], 0, [b"commands:"], []),
        ("help-x", ["x", "/?"], 0, [b"usage: jqarc x", b"-h, --help"], []),
    ]
    results = run_jqarc_exe(t, {name: args for name, args, _, _, _ in table})

    def fail(text):
        print(f"FAIL: {text}")
        return False

    for name, args, status, present, absent in table:
        got, out = results[name]
        # The listing shows '\\' or '/' between folders: compare with '\\'.
        out = out.replace(b"/", b"\\")
        if got != status:
            return fail(f"jqarc.exe {' '.join(args)}: status {got}, expected {status}")
        for p in present:
            if p.replace(b"/", b"\\") not in out:
                return fail(f"jqarc.exe {' '.join(args)}: no {p!r} in its output")
        for p in absent:
            if p in out:
                return fail(f"jqarc.exe {' '.join(args)}: {p!r} in its output")
    if not os.path.exists(os.path.join(t.work, "out", "MyApp", "docs", "Guide.txt")):
        return fail("x MYAPP\\Docs did not extract MyApp/docs/Guide.txt")
    if os.path.exists(os.path.join(t.work, "out2", "MyApp", "src")):
        return fail("x -x myapp\\SRC extracted MyApp/src")
    listing = subprocess.run([t.args.jqarc, "l", os.path.join(t.work, "del.jq")],
                             capture_output=True, text=True, timeout=60).stdout
    if "main.c" in listing or "Guide.txt" not in listing:
        return fail(f"d MYAPP\\src\\MAIN.C left:\n{listing}")
    print("PASS")
    return True


class Case:
    def __init__(self, name, args):
        self.name = name
        self.args = args
        self.work = os.path.join(args.build_dir, "wine-cases", name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.dest_dir = os.path.join(self.work, "out")
        self.dest = windows_path(self.dest_dir)
        self.kind = host_kind(args.build_dir)
        if self.kind is None:
            print("wine: the prefix was not made (run the wine_prefix test first)")
            sys.exit(1)
        print(KINDS[self.kind]["line"])
        build = args.win64_dir if self.kind == "x86-64" else args.win32_dir
        self.stub = os.path.join(build, "src", "shell", "jqsfx.exe")
        self.driver = os.path.join(build, "tests", "wine", "driver", "jqdrive.exe")
        self.exe = os.path.join(self.work, "setup.exe")
        self.steps = []
        self.expect_status = 1
        self.expect_files = None
        self.preexisting = {}
        self.corpus = None
        self.runner = None  # a case of its own instead of the driver's steps
        # The driver's whole steps, for a case that runs several programs in one start of Wine
        # (its own "run" and "exit" steps); None: setup.exe is run and the steps follow.
        self.all_steps = None
        self.env = {}  # more environment for the programs under test
        self.dll_overrides = None  # added to Wine's DLL overrides for the run
        self.never_written = []  # files of the case's folder that the run must not make
        self.after = None  # a last check of the case's own, after the files': True when it holds
        self.wrap = []  # a command that runs the whole run (xvfb-run and Wine) as its arguments

    def need_corpus(self):
        if self.corpus is None:
            if not os.path.exists(os.path.join(self.args.corpus, "manifest.json")):
                print(f"corpus missing at {self.args.corpus}")
                sys.exit(1)
            self.corpus = Corpus(self.args.corpus)
        return self.corpus

    def sfx_from_stub_only(self):
        shutil.copyfile(self.stub, self.exe)

    def sfx(self, file, as_is=False):
        """A self-extractor of one corpus archive. as_is: the file's bytes unchanged behind our
        stub (for archives whose trailer is damaged on purpose)."""
        src = os.path.join(self.need_corpus().root, file)
        if as_is:
            with open(self.stub, "rb") as a, open(src, "rb") as b, open(self.exe, "wb") as o:
                o.write(a.read() + b.read())
            return
        make_sfx(self.stub, src, self.exe)

    def sfx_with_script(self, file, script, out=None):
        """A self-extractor made by jqarc from a corpus archive with a new script (setup.exe, or
        out in the case's folder): text written in code page 1252 with CR LF line ends, or bytes
        as they are."""
        src = os.path.join(self.need_corpus().root, file)
        script_file = os.path.join(self.work, "script.txt")
        with open(script_file, "wb") as f:
            f.write(script if isinstance(script, bytes) else
                    script.replace("\n", "\r\n").encode("cp1252"))
        exe = os.path.join(self.work, out) if out else self.exe
        subprocess.run([self.args.jqarc, "sfx", self.stub, exe, src, "--script", script_file],
                       check=True, stdout=subprocess.DEVNULL)

    def existing(self, rel, content):
        path = os.path.join(self.dest_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        self.preexisting[rel] = content

    def expect_manifest_files(self, file, flatten=False, replace=None, password=None):
        c = self.need_corpus().case(file, password=password)
        name = (lambda k: k.rsplit("/", 1)[-1]) if flatten else (lambda k: k)
        self.expect_files = {name(k): v["sha256"] for k, v in c["files"].items()}
        for rel, content in (replace or {}).items():
            self.expect_files[rel] = hashlib.sha256(content).hexdigest()

    def expect_files_before_error(self, file):
        c = self.need_corpus().case(file)
        self.expect_files = {k: v["sha256"] for k, v in c.get("files_before_error", {}).items()}
        self.partial = True

    def run(self):
        if self.runner:
            return self.runner()
        steps_file = os.path.join(self.work, "steps.txt")
        # The dialogs' texts are the system code page's (1252 under Wine's default locale).
        with open(steps_file, "w", encoding="cp1252") as f:
            if self.all_steps is not None:
                f.write("\n".join(self.all_steps) + "\n")
            else:
                f.write("run setup.exe\n" + "\n".join(self.steps) +
                        f"\nexit {self.expect_status}\n")
        os.makedirs(self.dest_dir, exist_ok=True)
        cmd = self.wrap + ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                           KINDS[self.kind]["loader"], self.driver, "steps.txt"]
        env = wine_env(self.args.build_dir, self.kind)
        env.update(self.env)
        if self.dll_overrides:
            env["WINEDLLOVERRIDES"] += ";" + self.dll_overrides
        p = subprocess.run(cmd, cwd=self.work, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=150)
        out = p.stdout.decode(errors="replace")
        print(out)
        # Windows names are case-blind: a DLL imported as SHELL32.dll writes SHELL32.dll.loaded.
        present = {n.lower(): n for n in os.listdir(self.work)}
        written = [present[n.lower()] for n in self.never_written if n.lower() in present]
        for n in written:
            print(f"FAIL: {n} was written")
        if written or "PASS" not in out.splitlines():
            return False
        return self.check_files() and (self.after is None or self.after())

    def check_files(self):
        if self.expect_files is None:
            return True
        found = {}
        for root, _, files in os.walk(self.dest_dir):
            for n in files:
                full = os.path.join(root, n)
                found[os.path.relpath(full, self.dest_dir)] = sha256(full)
        ok = True
        partial = getattr(self, "partial", False)
        for rel, digest in self.expect_files.items():
            if found.get(rel) != digest:
                print(f"file {rel}: expected sha256 {digest}, found {found.get(rel)}")
                ok = False
        if not partial:
            extra = set(found) - set(self.expect_files)
            if extra:
                print(f"unexpected files: {sorted(extra)}")
                ok = False
        return ok


def bmp_to_png(bmp_path, png_path):
    """A 24-bit bottom-up BMP (as jqdrive writes them) as an RGB PNG."""
    import zlib
    with open(bmp_path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(height - 1, -1, -1):
        row = data[offset + y * stride: offset + y * stride + width * 3]
        rgb = bytearray(len(row))
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::3], row[1::3], row[0::3]
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    with open(png_path, "wb") as f:
        f.write(png)


def screenshots(args, out_dir):
    """Runs the dialogs once more, saving each as a PNG in out_dir."""
    shots = []

    def run(name, setup):
        t = Case("shots_" + name, args)
        setup(t)
        if not t.run():
            raise SystemExit(f"screenshot run {name} failed")
        for f in os.listdir(t.work):
            if f.endswith(".bmp"):
                png = os.path.join(out_dir, f[:-4] + ".png")
                bmp_to_png(os.path.join(t.work, f), png)
                shots.append(png)

    def main_about(t):
        t.sfx("stored.exe")
        t.steps = [f"wait {MAIN}", "shot main.bmp", "click 104", "wait About", "shot about.bmp",
                   "click 1", f"wait {MAIN}", "click 2"]

    def password(t):
        t.sfx("encrypted.exe")
        t.steps = ["wait Password Entry", "set 402 Secret", "shot password.bmp", "click 2",
                   "wait Error", "shot error.bmp", "click 1"]
        t.expect_status = -527

    def extracting(t):
        slow_sfx(t)
        t.existing("big.bin", b"old")
        t.steps = go_steps(t.dest, finished=False) + [
            "wait Query", "shot query.bmp", "click 6", "gone Query", "wait Extracting",
            "sleep 300", "shot extracting.bmp", "wait Message", "shot finished.bmp", "click 1"]

    def text_dialog(t):
        t.sfx_with_script("stored.exe", LONG_TEXT_SCRIPT)
        t.steps = ["wait Read Me", "shot text.bmp", "close"]
        t.expect_status = 4

    def running(t):
        run_setup_sfx(t, RUN_SPAWN_SCRIPT.replace("{work}", windows_path(t.work)))
        t.steps = ["wait Running", "sleep 300", "shot running.bmp"]
        t.expect_status = 7

    def text_utf8(t):
        t.sfx_with_script("stored.exe", SCRIPT_FORMS["utf8"])
        t.steps = ["wait Lizenz für Müller", "shot text-utf8.bmp", "click 1", f"wait {MAIN}",
                   "click 2"]
        t.expect_status = 1

    os.makedirs(out_dir, exist_ok=True)
    for name, setup in [("main", main_about), ("password", password),
                        ("extracting", extracting), ("text", text_dialog),
                        ("running", running), ("text_utf8", text_utf8)]:
        run(name, setup)
    print("\n".join(shots))
    return 0


def probe(args, kind):
    """Runs jqprobe.exe of the kind's build in its prefix (Wine makes the prefix on first use);
    True when it ran and ended with its status."""
    k = KINDS[kind]
    build = args.win64_dir if kind == "x86-64" else args.win32_dir
    exe = os.path.join(build or "", "tests", "wine", "driver", "jqprobe.exe")
    if not build or not os.path.exists(exe):
        print(f"wine: no {k['build']} build of jqprobe.exe ({exe})")
        return False
    if k["loader"].startswith("/") and not os.access(k["loader"], os.X_OK):
        print(f"wine: {k['loader']} missing (scripts/setup installs it)")
        return False
    env = wine_env(args.build_dir, kind)
    try:
        p = subprocess.run([k["loader"], exe], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=280)
    except OSError as e:
        print(f"wine: {k['loader']}: {e}")
        return False
    out = p.stdout.decode(errors="replace").strip()
    print(f"wine: the {k['build']} probe ended with status {p.returncode}"
          + (f": {out[-300:]}" if out else ""))
    return p.returncode == PROBE_STATUS


def make_prefix(args):
    """Finds out whether this host runs the PE32 build (by running a tiny PE32 program), falls
    back to the x86-64 build otherwise, makes that build's prefix and records the choice."""
    kind = None
    for candidate in ("i386", "x86-64"):
        env = wine_env(args.build_dir, candidate)
        if probe(args, candidate):
            kind = candidate
            break
        # A prefix the loader could not finish is of no use.
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(env["WINEPREFIX"], ignore_errors=True)
    if kind is None:
        print("wine: neither the PE32 nor the x86-64 build runs under Wine on this host")
        return 1
    env = wine_env(args.build_dir, kind)
    # There is no window manager on the virtual display: Wine draws the window frames itself, and
    # its windows are not left to a manager (a managed window that is hidden waits two seconds
    # for a manager's answer that never comes: every dialog that closed cost two seconds).
    status = 0
    for value in ("Decorated", "Managed"):
        p = subprocess.run([KINDS[kind]["loader"], "reg", "add", "HKCU\\Software\\Wine\\X11 Driver",
                            "/v", value, "/d", "N", "/f"], env=env, timeout=120)
        status = status or p.returncode
    subprocess.run(["wineserver", "-w"], env=env, timeout=60)
    with open(host_file(args.build_dir), "w") as f:
        json.dump({"kind": kind, "line": KINDS[kind]["line"]}, f)
    print(KINDS[kind]["line"])
    return status


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--make-prefix", action="store_true")
    ap.add_argument("--build-dir")
    ap.add_argument("--win32-dir")
    ap.add_argument("--win64-dir")
    ap.add_argument("--corpus", default=os.environ.get("JQ_CORPUS_DIR") or find_corpus())
    ap.add_argument("--jqarc")
    ap.add_argument("--jqsfx-version", help="the version the About box names")
    ap.add_argument("--screenshots", metavar="DIR", help="save a PNG of every dialog in DIR")
    ap.add_argument("case", nargs="?")
    args = ap.parse_args()
    for a in ("build_dir", "win32_dir", "win64_dir", "jqarc"):
        if getattr(args, a):
            setattr(args, a, os.path.abspath(getattr(args, a)))
    if args.list:
        print("\n".join(CASES))
        return 0
    if args.make_prefix:
        return make_prefix(args)
    if args.screenshots:
        make_prefix(args)
        return screenshots(args, args.screenshots)
    t = Case(args.case, args)
    CASES[args.case](t)
    return 0 if t.run() else 1


if __name__ == "__main__":
    sys.exit(main())
