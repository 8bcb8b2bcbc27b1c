#!/usr/bin/env python3
"""How fast the self-extractors unpack beside jqarc x, on the same archive.

  sfx_speed.py --build-dir build/release [--input DIR] [--method -m1]

Packs DIR (default: this machine's documentation, /usr/share/doc) with
jqarc a, then times, each on a fresh destination:
  - jqarc x, native;
  - the console self-extractor (jqsfx -y -d), native;
  - the Windows self-extractor, under Wine with Xvfb, worked by the test driver (its start, a
    click on Extract, the Finished box), less the same run on a tiny archive (Wine's start-up);
  - jqarc.exe x under Wine, with every processor and with -j 1, less its run on the tiny archive.
The last column compares each row with jqarc x, and the Wine rows with jqarc.exe x as well.
The Windows build is the PE32 one where this host runs 32-bit code, else the x86-64 one (as in
the Wine tests; run the wine_prefix test first). Prints wall and CPU seconds and MB/s.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "wine"))
import wine_case  # noqa: E402


def default_input(work):
    """The machine's documentation: many small files, text and compressed."""
    src = os.path.join(work, "input")
    shutil.copytree("/usr/share/doc", os.path.join(src, "doc"), symlinks=True)
    return src


def timed(fn):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    fn()
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def size_of(folder):
    total = 0
    for d, _, files in os.walk(folder):
        for n in files:
            p = os.path.join(d, n)
            if not os.path.islink(p):
                total += os.path.getsize(p)
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--input")
    ap.add_argument("--method", default="-m1")
    a = ap.parse_args()
    build = os.path.abspath(a.build_dir)
    jqarc = os.path.join(build, "src", "tools", "jqarc")
    console = os.path.join(build, "src", "shell", "jqsfx")
    kind = wine_case.host_kind(build)
    if kind is None:
        print("run the wine_prefix test first (ctest -R wine_prefix)")
        return 1
    win = os.path.join(build, "win64" if kind == "x86-64" else "win32")
    stub = os.path.join(win, "src", "shell", "jqsfx.exe")
    driver = os.path.join(win, "tests", "wine", "driver", "jqdrive.exe")
    jqarc_exe = os.path.join(win, "src", "tools", "jqarc.exe")
    env = wine_case.wine_env(build, kind)

    work = tempfile.mkdtemp(prefix="sfx-speed-", dir=build)
    try:
        src = os.path.abspath(a.input) if a.input else default_input(work)
        megabytes = size_of(src) / 1e6
        archive = os.path.join(work, "a.jq")
        # Status 1: packed, with warnings (links and names the code page cannot hold skipped).
        if subprocess.run([jqarc, "a", "-y", a.method, archive, "."], cwd=src,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode > 1:
            raise SystemExit("jqarc a failed")
        tiny_src = os.path.join(work, "tiny")
        os.makedirs(tiny_src)
        with open(os.path.join(tiny_src, "t.txt"), "w") as f:
            f.write("t")
        tiny = os.path.join(work, "tiny.jq")
        subprocess.run([jqarc, "a", "-y", tiny, "."], cwd=tiny_src, check=True,
                       stdout=subprocess.DEVNULL)

        def fresh(name):
            p = os.path.join(work, name)
            shutil.rmtree(p, ignore_errors=True)
            os.makedirs(p)
            return p

        def gui(arc):
            exe_dir = fresh("gui")
            wine_case.make_sfx(stub, arc, os.path.join(exe_dir, "setup.exe"))
            dest = fresh("gui-out")
            # Overwrite ticked: names that differ only in case meet on Windows.
            steps = (["patience 3600", "run setup.exe", "wait " + wine_case.MAIN,
                      "set 102 " + wine_case.windows_path(dest), "tick 105 1", "click 103",
                      "wait Message", "msg Finished", "click 1", "exit 1"])
            with open(os.path.join(exe_dir, "steps.txt"), "w") as f:
                f.write("\n".join(steps) + "\n")
            cmd = ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", wine_case.KINDS[kind]["loader"],
                   driver, "steps.txt"]
            p = subprocess.run(cmd, cwd=exe_dir, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=3600)
            if "PASS" not in p.stdout.decode(errors="replace").splitlines():
                raise SystemExit("the Windows self-extractor's run failed:\n" + p.stdout.decode())

        rows = []
        out = fresh("x-out")
        rows.append(("jqarc x (native)", timed(lambda: subprocess.run(
            [jqarc, "x", archive, "-o", out], check=True, stdout=subprocess.DEVNULL))))
        sfx = os.path.join(work, "a.run")
        subprocess.run([jqarc, "sfx", console, sfx, archive], check=True, stdout=subprocess.DEVNULL)
        out = fresh("c-out")
        rows.append(("console jqsfx -y (native)", timed(lambda: subprocess.run(
            [sfx, "-y", "-d", out], check=True, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL))))
        start_up = timed(lambda: gui(tiny))
        whole = timed(lambda: gui(archive))
        rows.append(("jqsfx.exe, %s, under Wine" % kind,
                     (whole[0] - start_up[0], whole[1] - start_up[1])))

        def wine_x(arc, *options):
            dest = fresh("wx-out")
            p = subprocess.run([wine_case.KINDS[kind]["loader"], jqarc_exe, "x", *options,
                                wine_case.windows_path(arc), "-o", wine_case.windows_path(dest)],
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=3600)
            if p.returncode != 0:
                raise SystemExit("jqarc.exe x failed:\n" + p.stderr.decode(errors="replace"))

        wine_rows = []
        for label, options in (("", ()), (" -j 1", ("-j", "1"))):
            tiny_x = timed(lambda: wine_x(tiny, *options))
            whole = timed(lambda: wine_x(archive, *options))
            wine_rows.append(("jqarc.exe x%s, %s, under Wine" % (label, kind),
                              (whole[0] - tiny_x[0], whole[1] - tiny_x[1])))
        rows += wine_rows
        print("%.1f MB in %d bytes (%s); Wine's start-up and the dialog steps, %.2f s, taken off"
              % (megabytes, os.path.getsize(archive), a.method, start_up[0]))
        print("%-34s %9s %9s %9s %8s %9s" % ("", "wall s", "CPU s", "MB/s", "x jqarc",
                                              "x .exe x"))
        base = rows[0][1][0]
        wine_base = wine_rows[0][1][0]
        for name, (wall, cpu) in rows:
            under_wine = "under Wine" in name
            print("%-34s %9.2f %9.2f %9.1f %8.2f %9s" % (
                name, wall, cpu, megabytes / wall, wall / base,
                "%.2f" % (wall / wine_base) if under_wine else ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
