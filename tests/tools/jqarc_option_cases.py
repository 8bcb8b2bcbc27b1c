#!/usr/bin/env python3
"""End-to-end cases of jqarc's command line as people type it: the names stored for each form of
file argument (absolute, with '..', relative, patterns, -C) and jqarc u finding them again; the
spellings of options (attached values, long names, '='), help in every command, the nearest
option named for an unknown one, and jqarc a on an existing archive.

  jqarc_option_cases.py --list
  jqarc_option_cases.py --jqarc JQARC --stub JQSFX --work DIR CASE
Exit status 0: pass, 1: failure.
"""
import json
import os
import re
import shutil
import subprocess

from case_table import CaseEnv, CaseTable, check

case = CaseTable()

FILES = {
    "work/MyApp/readme.txt": b"read me\n",
    "work/MyApp/docs/guide.md": b"# guide\n" * 20,
    "work/MyApp/docs/notes.txt": b"notes\n",
    "work/other/readme.txt": b"another read me\n",
}


class Env(CaseEnv):
    def run(self, *args, cwd=None):
        return subprocess.run([self.jqarc, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=300, cwd=cwd or self.work)

    def ok(self, *args, cwd=None, status=0):
        r = self.run(*args, cwd=cwd)
        check(r.returncode == status, "jqarc %s: status %d, expected %d\n%s%s" % (
            " ".join(args), r.returncode, status, r.stdout, r.stderr))
        return r

    def names(self, archive, *options):
        doc = json.loads(self.ok("l", "--json", archive, *options).stdout)
        return sorted(e["name"] + ("/" if e["directory"] else "") for e in doc["entries"])


def env_with_files(env):
    env.tree("t", FILES)
    return env.path("t")


MYAPP = ["MyApp/", "MyApp/docs/", "MyApp/docs/guide.md", "MyApp/docs/notes.txt",
         "MyApp/readme.txt"]


@case
def stored_names_of_argument_forms(env):
    """Each form of argument stores the names 7-Zip stores, and only the forms that drop leading
    folders say so, once per run."""
    root = env_with_files(env)
    work = os.path.join(root, "work")
    myapp = os.path.join(work, "MyApp")
    # (folder jqarc runs in, arguments, stored names, whether leading folders were dropped)
    table = [
        (root, [myapp], MYAPP, True),                          # absolute
        (root, [myapp + "/"], MYAPP, True),                    # absolute, trailing '/'
        (myapp, ["../MyApp"], MYAPP, False),                   # with '..', nothing dropped
        (myapp, ["../other/readme.txt"], ["readme.txt"], True),
        (work, ["./MyApp"], MYAPP, False),                     # './' drops nothing
        (work, ["MyApp/docs"], ["MyApp/docs/", "MyApp/docs/guide.md", "MyApp/docs/notes.txt"],
         False),                                               # relative: kept as given
        (root, ["work/MyApp/readme.txt"], ["work/MyApp/readme.txt"], False),
        (root, ["work/MyApp/docs/*.md"], ["work/MyApp/docs/guide.md"], False),
        (root, [myapp + "/docs/*.md"], ["guide.md"], True),   # a pattern keeps what it matches
        (root, ["-r", myapp + "/*.txt"], ["docs/notes.txt", "readme.txt"], True),
        (myapp, ["."], ["docs/", "docs/guide.md", "docs/notes.txt", "readme.txt"], False),
        (os.path.join(myapp, "docs"), [".."], ["docs/", "docs/guide.md", "docs/notes.txt",
                                               "readme.txt"], False),
        # -C: the FILES after it are found in DIR and stored as from there.
        (env.work, ["-C", root, "work/MyApp/readme.txt"], ["work/MyApp/readme.txt"], False),
        (env.work, ["-C", work, "MyApp", "-C", os.path.join(work, "other"), "readme.txt"],
         MYAPP + ["readme.txt"], False),
        (env.work, ["-C", myapp, "docs/*.txt"], ["docs/notes.txt"], False),
        # Two arguments that shorten: one warning line for both.
        (root, [myapp + "/readme.txt", os.path.join(work, "MyApp/docs")],
         ["docs/", "docs/guide.md", "docs/notes.txt", "readme.txt"], True),
    ]
    archive = env.path("names.jq")
    for cwd, args, want, shortened in table:
        if os.path.exists(archive):
            os.remove(archive)
        r = env.ok("a", archive, *args, cwd=cwd)
        got = env.names(archive)
        check(got == want, f"jqarc a {' '.join(args)} (in {cwd}): stored {got}, expected {want}")
        warnings = [line for line in r.stderr.splitlines() if "is stored as" in line]
        check(len(warnings) == (1 if shortened else 0),
              f"jqarc a {' '.join(args)}: {len(warnings)} warnings of shortened names\n{r.stderr}")
        if len(args) == 2 and shortened and not args[0].startswith("-"):
            check("1 more argument likewise" in warnings[0], f"{warnings[0]}")
    # Two arguments stored under the same name: the second is skipped with a warning.
    os.remove(archive)
    r = env.ok("a", archive, os.path.join(work, "MyApp/readme.txt"),
               os.path.join(work, "other/readme.txt"), status=1)
    check(env.names(archive) == ["readme.txt"] and "the name of another file" in r.stderr,
          f"two readme.txt: {env.names(archive)}\n{r.stderr}")


@case
def update_finds_the_names_it_stored(env):
    """jqarc u with the arguments jqarc a was given replaces the entries (none added), from any
    folder it runs in, absolute paths and -C alike."""
    root = env_with_files(env)
    myapp = os.path.join(root, "work", "MyApp")
    for made, updated in (([myapp], [myapp]),
                          (["-C", os.path.join(root, "work"), "MyApp"], ["MyApp"]),
                          ([os.path.join(myapp, "docs", "*.md")], ["-C", myapp, "../MyApp/docs/*.md"])):
        archive = env.path("u.jq")
        if os.path.exists(archive):
            os.remove(archive)
        env.ok("a", archive, *made)
        before = env.names(archive)
        cwd = os.path.join(root, "work") if updated == ["MyApp"] else env.work
        r = env.ok("u", archive, *updated, cwd=cwd)
        check(env.names(archive) == before and "0 items added" in r.stdout,
              f"jqarc u {' '.join(updated)} after a {' '.join(made)}: {r.stdout}"
              f"{env.names(archive)} (was {before})")
    # Named otherwise than when it was made, the file is added, and a warning names the entry
    # it was most likely meant to replace.
    archive = env.path("deep.jq")
    env.ok("a", archive, "-C", root, "work/MyApp")
    r = env.ok("u", archive, os.path.join(myapp, "readme.txt"))
    check("'readme.txt' is added beside 'work/MyApp/readme.txt'" in r.stderr and "-C DIR"
          in r.stderr and "readme.txt" in env.names(archive), f"jqarc u readme.txt:\n{r.stderr}")


@case
def option_spellings(env):
    """Values attached (-j1, -oDIR, -pPASSWORD), long names (--password), '=' (--memory=64) and
    '--' before a name that starts with '-' all do what the separate spellings do."""
    root = env_with_files(env)
    with open(os.path.join(root, "-dash.txt"), "wb") as f:
        f.write(b"dash\n")
    archive = env.path("s.jq")
    env.ok("a", "-psecret", "-j1", "--memory=64", archive, "work", "--", "-dash.txt", cwd=root)
    check(env.names(archive, "--password", "secret")[0] == "-dash.txt", "-- did not end options")
    r = env.run("l", archive, "-p", "wrong")
    check(r.returncode == 2, "the archive is not encrypted with -psecret")
    for n, spelling in enumerate([
            ["-o{out}", "-psecret", "-j1"],
            ["-o", "{out}", "--password", "secret", "-j", "1"],
            ["--password=secret", "-o{out}", "--memory=64"],
            ["-y", "-psecret", "-o", "{out}", "-x", "*.md"]]):
        out = env.path(f"out{n}")
        args = [a.format(out=out) for a in spelling]
        env.ok("x", archive, *args)
        want = [rel for rel in FILES if not ("-x" in args and rel.endswith(".md"))]
        for rel in want:
            check(os.path.exists(os.path.join(out, rel)), f"x {' '.join(args)}: no {rel}")
        check(("-x" in args) != os.path.exists(os.path.join(out, "work/MyApp/docs/guide.md")),
              f"x {' '.join(args)}: -x *.md not applied")


@case
def help_in_every_command(env):
    """-h, --help, anywhere among a command's arguments, and jqarc help CMD print the command's
    help (its options from its table, -h among them) with status 0; -h as an option's value is
    the value."""
    commands = re.findall(r"^  (\w+) ", env.ok("--help").stdout.split("commands:\n", 1)[1],
                          re.M)
    check(sorted(commands) == ["a", "d", "l", "sfx", "t", "u", "x"], f"commands {commands}")
    for command in commands:
        text = env.ok(command, "--help").stdout
        check("options:\n" in text and re.search(r"^  -h, --help +show this help$", text, re.M),
              f"jqarc {command} --help:\n{text}")
        for argv in ([command, "-h"], [command, "some.jq", "-h"], ["help", command]):
            check(env.ok(*argv).stdout == text, f"jqarc {' '.join(argv)} differs from --help")
    r = env.run("help", "nosuch")
    check(r.returncode == 2 and "unknown command 'nosuch'" in r.stderr, r.stderr)
    r = env.run("l", "missing.jq", "-x", "-h")
    check(r.returncode == 2 and "usage" not in r.stdout, f"-x -h printed help:\n{r.stdout}")


@case
def unknown_options_name_the_nearest(env):
    """An unknown option is refused (status 2) with the nearest option of that command, or with
    none when nothing is near; an option that takes no value refuses one; a missing value is
    named."""
    table = [
        ("x", "-codepage", "--codepage"),
        ("x", "--no-path", "--no-paths"),
        ("x", "--abs", "--absolute-paths"),
        ("l", "--jsn", "--json"),
        ("l", "-json", "--json"),
        ("a", "--volume-sise", "--volume-size"),
        ("a", "--pasword", "--password"),
        ("a", "--scirpt", "--script"),
        ("u", "--updte", "--update"),
        ("t", "--hlep", "--help"),
        ("a", "-m5", "-m0"),
        ("x", "--frobnicate", None),
        ("l", "-o", None),  # an option of x, not of l, and nothing of l is near
    ]
    for command, typed, nearest in table:
        r = env.run(command, "a.jq", typed, "file")
        check(r.returncode == 2 and f"unknown option '{typed}'" in r.stderr,
              f"jqarc {command} {typed}: status {r.returncode}\n{r.stderr}")
        m = re.search(r"did you mean (\S+)\?", r.stderr)
        check((m.group(1) if m else None) == nearest,
              f"jqarc {command} {typed}: suggested {m and m.group(1)}, expected {nearest}")
    for argv, said in ((["x", "a.jq", "--no-paths=yes"], "--no-paths takes no value"),
                       (["x", "a.jq", "-o"], "-o needs DIR"),
                       (["a", "a.jq", "f", "--sfx"], "--sfx needs STUB")):
        r = env.run(*argv)
        check(r.returncode == 2 and said in r.stderr, f"jqarc {' '.join(argv)}: {r.stderr}")


@case
def add_to_an_existing_archive(env):
    """jqarc a onto an existing archive refuses, pointing to jqarc u and -y, and leaves it as it
    was; with -y it replaces it."""
    root = env_with_files(env)
    archive = env.path("e.jq")
    env.ok("a", archive, "work/other", cwd=root)
    with open(archive, "rb") as f:
        before = f.read()
    r = env.run("a", archive, "work/MyApp", cwd=root)
    check(r.returncode == 2 and f"jqarc u {archive}" in r.stderr and "-y" in r.stderr,
          f"jqarc a onto an archive: {r.returncode}\n{r.stderr}")
    with open(archive, "rb") as f:
        check(f.read() == before, "the refused jqarc a changed the archive")
    env.ok("a", "-y", archive, "work/MyApp", cwd=root)
    check(env.names(archive) == ["work/" + n for n in MYAPP], "-y did not replace it")


if __name__ == "__main__":
    raise SystemExit(case.main(Env))
