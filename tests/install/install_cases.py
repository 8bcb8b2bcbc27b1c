#!/usr/bin/env python3
"""jqarc as installed: `cmake --install` of the build into a scratch prefix, the installed jqarc
making self-extractors with the stubs installed beside it (--sfx linux, --sfx win32), its man
page and its bash completion; and the Debian package that cpack makes of the same files.

  install_cases.py --list
  install_cases.py --build BUILD_DIR --cmake CMAKE --work DIR [--win32-stub yes|no]
                   [--win64-stub yes|no] CASE
(--win32-stub, --win64-stub: whether the build cross-compiled that Windows stub.)
The case "install" installs into WORK/prefix, which the cases after it use.
Exit status 0: pass, 1: failure, 77: skipped (what is missing is printed).
"""
import argparse
import filecmp
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys

CASES = {}
SKIP = 77


def case(fn):
    CASES[fn.__name__] = fn
    return fn


class Failure(Exception):
    pass


class Skipped(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def run(argv, **kw):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=300, **kw)


def must(argv, **kw):
    r = run(argv, **kw)
    check(r.returncode == 0, f"{' '.join(argv)}: exit {r.returncode}\n{r.stdout}{r.stderr}")
    return r


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def files_below(root):
    return {str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*") if p.is_file()}


# The files an installation consists of, below its prefix (the Windows stubs where the build
# made them).
LINUX_STUB = "lib/jqsfx/jqsfx"
WIN32_STUB = "share/jqsfx/jqsfx.exe"
INSTALLED = {"bin/jqarc", LINUX_STUB, "share/man/man1/jqarc.1",
             "share/bash-completion/completions/jqarc"}
WIN64_STUB = "share/jqsfx/jqsfx-x86_64.exe"
# jqarc for Windows of each cross build, beside the stubs: (path, PE machine).
WIN32_JQARC = ("share/jqsfx/jqarc.exe", 0x14C)
WIN64_JQARC = ("share/jqsfx/jqarc-x86_64.exe", 0x8664)


def sample_tree(root):
    """A small folder to pack: nested folders, an empty file, binary and text contents."""
    files = {
        "readme.txt": b"Read me first.\r\n" * 40,
        "empty": b"",
        "bin/data.bin": bytes((k * 7 + k // 256) & 0xFF for k in range(70000)),
        "docs/deep/er/notes.md": "Noten f\u00fcr sp\u00e4ter\n".encode() * 300,
    }
    fresh(root)
    for rel, data in files.items():
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    return files


def same_tree(expected_root, got_root):
    got = files_below(got_root)
    want = files_below(expected_root)
    check(got == want, f"extracted {sorted(got)}, packed {sorted(want)}")
    for rel in want:
        check(filecmp.cmp(os.path.join(expected_root, rel), os.path.join(got_root, rel),
                          shallow=False), f"{rel} differs after the round trip")


def pack_and_self_extract(jqarc, work):
    """With this jqarc: pack a folder, list it, make Linux self-extractors of it both ways (a
    --sfx linux, sfx linux) and run each unattended; the files must come back as they were."""
    fresh(work)
    sample_tree(os.path.join(work, "folder"))
    archive = os.path.join(work, "folder.jq")
    must([jqarc, "a", archive, "folder"], cwd=work)
    listing = must([jqarc, "l", archive]).stdout
    check("docs/deep/er/notes.md" in listing and "bin/data.bin" in listing,
          f"the listing lacks the packed names:\n{listing}")
    for way, argv in (("a --sfx linux", [jqarc, "a", "--sfx", "linux", "setup-a", "folder"]),
                      ("sfx linux", [jqarc, "sfx", "linux", "setup-sfx", archive])):
        must(argv, cwd=work)
        sfx = os.path.join(work, argv[-2])
        check(os.access(sfx, os.X_OK), f"{way}: {sfx} is not executable")
        out = fresh(os.path.join(work, "out-" + argv[-2]))
        r = run([sfx, "-y", "-d", out])
        # An unattended (-y) extraction that completed ends with 0.
        check(r.returncode == 0, f"{way}: the self-extractor exited {r.returncode}\n"
              f"{r.stdout}{r.stderr}")
        same_tree(os.path.join(work, "folder"), os.path.join(out, "folder"))


def pe_machine(data):
    check(data[:2] == b"MZ", f"does not start with MZ: {data[:8]!r}")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "no PE header")
    return struct.unpack_from("<H", data, pe + 4)[0]


def help_rows(jqarc, command):
    """The option rows of jqarc COMMAND --help, which jqarc writes from the command's table:
    [(spellings, value name or '')] from its '  -p, --password PASSWORD   what' lines."""
    rows = []
    for line in must([jqarc, command, "--help"]).stdout.splitlines():
        m = re.match(r"  (-[^ ,]+(?:, -[^ ,]+)*)(?: ([A-Z][A-Z.=]*))?(?:  |$)", line)
        if m:
            rows.append((m.group(1).split(", "), m.group(2) or ""))
    check(rows, f"jqarc {command} --help shows no options")
    return rows


def help_options(jqarc, command):
    """{spelling: value name or ''} of every option jqarc COMMAND --help lists."""
    return {s: value for spellings, value in help_rows(jqarc, command) for s in spellings}


def help_commands(jqarc):
    text = must([jqarc, "--help"]).stdout
    block = text.split("commands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in block.splitlines()]


@case
def install(env):
    """cmake --install into a scratch prefix: exactly the expected files, programs executable."""
    prefix = env.prefix
    shutil.rmtree(prefix, ignore_errors=True)
    must([env.cmake, "--install", env.build, "--prefix", prefix])
    want = env.expected_files()
    got = files_below(prefix)
    check(got == want, f"installed {sorted(got)}, expected {sorted(want)}")
    for rel in ("bin/jqarc", LINUX_STUB):
        check(os.access(os.path.join(prefix, rel), os.X_OK), f"{rel} is not executable")
    # Both Windows builds of jqarc sit beside the stubs, each of its own machine.
    for (rel, machine), made in ((WIN32_JQARC, env.win32_stub), (WIN64_JQARC, env.win64_stub)):
        if made:
            with open(os.path.join(prefix, rel), "rb") as f:
                check(pe_machine(f.read(4096)) == machine, f"{rel} is not for machine {machine:#x}")
    version = must([env.installed("bin/jqarc"), "--version"]).stdout
    check(re.fullmatch(r"jqarc \d+\.\d+\.\d+\n", version), f"--version printed {version!r}")


@case
def installed_stubs(env):
    """The installed jqarc finds the stubs installed beside it; a build tree's jqarc finds the
    ones built beside it; a jqarc without stubs says where it looked, and writes nothing."""
    jqarc = env.installed("bin/jqarc")
    pack_and_self_extract(jqarc, os.path.join(env.work, "installed"))
    pack_and_self_extract(os.path.join(env.build, "src", "tools", "jqarc"),
                          os.path.join(env.work, "build-tree"))

    work = fresh(os.path.join(env.work, "stubs"))
    sample_tree(os.path.join(work, "folder"))
    # A file named like a stub is not taken for it; ./linux names that file.
    with open(os.path.join(work, "linux"), "wb") as f:
        f.write(b"\x7fELF not a stub")
    must([jqarc, "a", "--sfx", "linux", "named", "folder"], cwd=work)
    with open(os.path.join(work, "named"), "rb") as f, \
            open(env.installed(LINUX_STUB), "rb") as stub:
        stub_bytes = stub.read()
        check(f.read(len(stub_bytes)) == stub_bytes, "--sfx linux did not use the installed stub")
    r = run([jqarc, "a", "--sfx", "./linux", "junk", "folder"], cwd=work)
    check(r.returncode == 2 and "'./linux' is not a self-extractor stub" in r.stderr,
          f"--sfx ./linux: exit {r.returncode}, {r.stderr!r}")

    # --sfx win32: the PE32 stub (i386), never the x86-64 build.
    r = run([jqarc, "a", "--sfx", "win32", "setup.exe", "folder"], cwd=work)
    if env.win32_stub:
        check(r.returncode == 0, f"--sfx win32: exit {r.returncode}\n{r.stderr}")
        with open(os.path.join(work, "setup.exe"), "rb") as f:
            check(pe_machine(f.read(4096)) == 0x14C, "--sfx win32 did not take the PE32 stub")
    else:
        check(r.returncode == 2 and "no win32 stub came with this jqarc" in r.stderr,
              f"--sfx win32 without Windows stubs: exit {r.returncode}, {r.stderr!r}")

    # A jqarc copied away from its stubs: a clear error naming the places, no output file.
    lonely = fresh(os.path.join(env.work, "lonely", "bin"))
    shutil.copy2(jqarc, lonely)
    for argv in (["a", "--sfx", "linux", "out", "folder"],
                 ["sfx", "win32", "out", os.path.join(work, "named")]):
        r = run([os.path.join(lonely, "jqarc"), *argv], cwd=work)
        where = os.path.join(env.work, "lonely", "lib/jqsfx/jqsfx" if argv[2] == "linux"
                             else "share/jqsfx/jqsfx.exe")
        check(r.returncode == 2 and where in r.stderr and "give the stub's path" in r.stderr,
              f"jqarc {' '.join(argv)} without stubs: exit {r.returncode}, {r.stderr!r}")
        check(not os.path.exists(os.path.join(work, "out")), "a failed --sfx left a file")


def man_sections(text):
    """{command: its rendered section} from the subsections 'jqarc CMD ...' under COMMANDS."""
    commands = text.split("\nCOMMANDS\n", 1)[1].split("\nOPTIONS\n", 1)[0]
    parts = re.split(r"^   jqarc (\w+) .*$", commands, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


@case
def man_page(env):
    """man -l renders the installed page without warnings; it has a section for every command
    of jqarc --help, and each section names every option of that command's --help with the
    same value name; its footer carries jqarc's version."""
    if not shutil.which("man"):
        raise Skipped("man is not installed (scripts/setup installs man-db)")
    page = env.installed("share/man/man1/jqarc.1")
    r = run(["man", "--warnings", "-P", "cat", "-l", page],
            env={**os.environ, "MANWIDTH": "80", "MANPAGER": "cat", "LC_ALL": "C.UTF-8"})
    check(r.returncode == 0 and r.stderr == "", f"man -l: exit {r.returncode}\n{r.stderr}")
    text = r.stdout
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS", "FILES"):
        check(re.search(rf"^{heading}$", text, re.M), f"the page has no {heading} section")
    check(max(map(len, text.splitlines())) <= 80, "the page is wider than MANWIDTH")
    jqarc = env.installed("bin/jqarc")
    version = must([jqarc, "--version"]).stdout.split()[1]
    check(f"jqsfx {version}" in text.splitlines()[-1], f"the footer lacks version {version}")
    sections = man_sections(text)
    commands = help_commands(jqarc)
    check(sorted(sections) == sorted(commands),
          f"the page describes {sorted(sections)}, jqarc --help lists {sorted(commands)}")
    # Each command's section lists exactly the options of its table (as its --help shows
    # them), spellings and value names alike; -h and --help are described once, under OPTIONS.
    for command in commands:
        rows = [(s, v) for s, v in help_rows(jqarc, command) if s != ["-h", "--help"]]
        for spellings, value in rows:
            tag = ", ".join(spellings) + (" " + value if value else "")
            check(re.search(rf"^ {{7}}{re.escape(tag)}(?:\s|$)", sections[command], re.M),
                  f"the page's 'jqarc {command}' lacks '{tag}' as --help has it")
        known = {s for spellings, _ in rows for s in spellings}
        tagged = set(re.findall(r"^ {7}(-[-\w]+)", sections[command], re.M))
        check(tagged <= known, f"the page's 'jqarc {command}' lists {sorted(tagged - known)}, "
              "which its --help does not")


def complete(env, words, cwd):
    """COMPREPLY of the installed completion for the command line words (the last one is
    being completed), from a bash that sourced it."""
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
              'COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; complete -p jqarc >/dev/null || exit 3; '
              '_jqarc; printf "%s\\n" "${COMPREPLY[@]}"')
    path = os.path.dirname(env.installed("bin/jqarc")) + os.pathsep + os.environ["PATH"]
    r = run(["bash", "-c", script, "bash", env.installed(
        "share/bash-completion/completions/jqarc"), *words], cwd=cwd,
        env={**os.environ, "PATH": path})
    check(r.returncode == 0 and r.stderr == "",
          f"completing {words}: exit {r.returncode}\n{r.stderr}")
    return set(filter(None, r.stdout.split("\n")))


@case
def completion(env):
    """The bash completion offers jqarc's commands, each command's options as its --help lists
    them, the values of --sfx, --filter and -o, and archives for the archive argument."""
    if not shutil.which("bash"):
        raise Skipped("bash is not installed")
    jqarc = env.installed("bin/jqarc")
    work = fresh(os.path.join(env.work, "completion"))
    for name in ("demo.jq", "SETUP.EXE", "notes.txt", "folder/inside.txt", "set.k00", "set.k01",
                 "set", "lone/part.k00", "lone/part.k01", "lone/readme.txt"):
        os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
        open(os.path.join(work, name), "w").close()
    options = {c: set(help_options(jqarc, c)) | {"--help"} for c in help_commands(jqarc)}
    cases = [
        (["jqarc", ""], set(help_commands(jqarc)) | {"--help", "--version"}),
        (["jqarc", "s"], {"sfx"}),
        (["jqarc", "x", "-"], options["x"]),
        (["jqarc", "a", "-"], options["a"]),
        (["jqarc", "l", "demo.jq", "--"], {o for o in options["l"] if o.startswith("--")}),
        (["jqarc", "l", ""], {"demo.jq", "SETUP.EXE", "folder", "lone"}),
        (["jqarc", "x", "-y", "-o", "out", ""], {"demo.jq", "SETUP.EXE", "folder", "lone"}),
        (["jqarc", "x", "demo.jq", "-o", ""], {"folder", "lone"}),
        (["jqarc", "a", "--sfx", ""], {"win32", "linux", "demo.jq", "SETUP.EXE", "notes.txt",
                                       "folder", "lone", "set", "set.k00", "set.k01"}),
        (["jqarc", "a", "--sfx", "li"], {"linux"}),
        (["jqarc", "sfx", "w"], {"win32"}),
        (["jqarc", "sfx", "win32", "setup.exe", "d"], {"demo.jq"}),
        (["jqarc", "sfx", "win32", "setup.exe", "s"], {"set"}),
        (["jqarc", "a", "--filter", "delta:"], {f"delta:{n}" for n in range(1, 10)}),
        (["jqarc", "a", "-p", ""], set()),
        # u and d take an archive too, u then files; the volumes before a set's last are no
        # archives to offer, unless a first volume stands without its set's last.
        (["jqarc", "u", ""], {"demo.jq", "SETUP.EXE", "folder", "lone"}),
        (["jqarc", "d", "-p", "x", ""], {"demo.jq", "SETUP.EXE", "folder", "lone"}),
        (["jqarc", "u", "demo.jq", "n"], {"notes.txt"}),
        (["jqarc", "d", "-"], options["d"]),
        (["jqarc", "u", "-"], options["u"]),
        (["jqarc", "l", "s"], {"set"}),
        (["jqarc", "x", "lone/"], {"lone/part.k00", "lone/readme.txt"}),
        (["jqarc", "a", "--pass"], {"--password"}),
        (["jqarc", "a", "-C", ""], {"folder", "lone"}),
    ]
    # x's options, as a user knows them, are among those offered.
    check({"-o", "-y", "-x", "-p", "--password", "--no-paths", "-h"} <= options["x"],
          f"x offers {options['x']}")
    for words, want in cases:
        got = complete(env, words, work)
        check(got == want, f"completing {' '.join(words)!r}: {sorted(got)}, "
              f"expected {sorted(want)}")


@case
def debian_package(env):
    """cpack -G DEB: a package named jqsfx whose dependencies are libc and the C++ runtime,
    holding the installed files below /usr; installed into a scratch root (dpkg --root -i as
    root, else unpacked with dpkg-deb -x), its jqarc packs, lists and makes a self-extractor
    with --sfx linux that extracts the files again."""
    if not shutil.which("dpkg-deb"):
        raise Skipped("dpkg-deb is not installed (scripts/setup installs dpkg-dev)")
    out = fresh(os.path.join(env.work, "package"))
    cpack = os.path.join(os.path.dirname(env.cmake), "cpack")
    must([cpack, "-G", "DEB", "-B", out, "--config", os.path.join(env.build, "CPackConfig.cmake")])
    debs = [n for n in os.listdir(out) if n.endswith(".deb")]
    check(len(debs) == 1, f"cpack made {debs}")
    deb = os.path.join(out, debs[0])

    info = must(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Maintainer",
                 "Depends", "Description"]).stdout
    fields = dict(re.findall(r"^(\w+): (.*)$", info, re.M))
    version = must([env.installed("bin/jqarc"), "--version"]).stdout.split()[1]
    check(fields.get("Package") == "jqsfx" and fields.get("Version") == version,
          f"package fields:\n{info}")
    arch = must(["dpkg", "--print-architecture"]).stdout.strip()
    check(fields.get("Architecture") == arch and fields.get("Maintainer"), f"fields:\n{info}")
    # Only what every Debian system has, in versions this one satisfies.
    depends = re.findall(r"([a-z0-9.+-]+)(?: \(([<>=]+) ([^)]+)\))?",
                         fields.get("Depends", ""))
    names = {name for name, _, _ in depends}
    check("libc6" in names and names <= {"libc6", "libgcc-s1", "libstdc++6"},
          f"Depends: {fields.get('Depends')}")
    for name, relation, wanted in depends:
        have = must(["dpkg-query", "-W", "-f=${Version}", name]).stdout
        if relation:
            r = run(["dpkg", "--compare-versions", have, relation, wanted])
            check(r.returncode == 0, f"{name} {have} here, the package wants {relation} {wanted}")

    listed = must(["dpkg-deb", "-c", deb]).stdout
    paths = {line.split()[-1].lstrip(".") for line in listed.splitlines()
             if not line.startswith("d")}
    want = {"/usr/" + p for p in env.expected_files()}
    check(paths == want, f"the package holds {sorted(paths)}, expected {sorted(want)}")

    root = fresh(os.path.join(env.work, "unpacked"))
    if os.geteuid() == 0:
        # Installed by dpkg itself into a scratch root with a database of its own (empty, so
        # the dependencies checked above are not there), then removed again without a trace.
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(root, "var/lib/dpkg", d))
        for f in ("status", "available"):
            open(os.path.join(root, "var/lib/dpkg", f), "w").close()
        dpkg = ["dpkg", f"--root={root}", "--log=/dev/null"]
        must([*dpkg, "--force-depends", "-i", deb])
        status = must([*dpkg, "-s", "jqsfx"]).stdout
        check("Status: install ok installed" in status, f"dpkg -s:\n{status}")
    else:
        must(["dpkg-deb", "-x", deb, root])
    pack_and_self_extract(os.path.join(root, "usr", "bin", "jqarc"),
                          os.path.join(env.work, "from-package"))
    if os.geteuid() == 0:
        must([*dpkg, "-r", "jqsfx"])
        left = files_below(os.path.join(root, "usr"))
        check(not left, f"dpkg -r left {sorted(left)}")


class Env:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.cmake = args.cmake
        self.work = os.path.abspath(args.work)
        self.prefix = os.path.join(self.work, "prefix")
        self.win32_stub = args.win32_stub == "yes"
        self.win64_stub = args.win64_stub == "yes"

    def expected_files(self):
        """What an installation of this build holds, below its prefix."""
        return (INSTALLED | ({WIN32_STUB, WIN32_JQARC[0]} if self.win32_stub else set())
                | ({WIN64_STUB, WIN64_JQARC[0]} if self.win64_stub else set()))

    def installed(self, rel):
        path = os.path.join(self.prefix, rel)
        check(os.path.exists(path), f"{path} is missing (the case 'install' puts it there)")
        return path


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--list", action="store_true")
    p.add_argument("--build")
    p.add_argument("--cmake", default="cmake")
    p.add_argument("--work")
    p.add_argument("--win32-stub", choices=("yes", "no"), default="yes")
    p.add_argument("--win64-stub", choices=("yes", "no"), default="yes")
    p.add_argument("case", nargs="?")
    args = p.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    env = Env(args)
    os.makedirs(env.work, exist_ok=True)
    try:
        CASES[args.case](env)
    except Skipped as e:
        print(f"skipped: {e}")
        return SKIP
    except Failure as e:
        print(f"FAIL {args.case}: {e}")
        return 1
    print(f"PASS {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
