#!/usr/bin/env python3
"""End-to-end cases of signed Windows self-extractors: made with jqarc a --sfx from a stub of the
build, signed with osslsigncode and a certificate made for the case, then listed, tested,
extracted, changed with u and d (which write them unsigned, with a warning), and refused with
the reason when the certificate table cannot be right.

  jqarc_signed_cases.py --list
  jqarc_signed_cases.py --jqarc JQARC --stub JQSFX.EXE --work DIR CASE
Exit status 0: pass, 1: failure, 77: osslsigncode or openssl missing.
"""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys

from case_table import CaseEnv, CaseTable, Skip, check

case = CaseTable()

TREE = {
    "app/readme.txt": b"Read me first.\r\n" * 50,
    "app/data.bin": bytes(range(256)) * 200,
    "app/empty.txt": b"",
    "setup.cmd": b"@echo off\r\n",
}


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def security_directory(path):
    """(file offset of the security directory entry, table offset, table length) of a PE file."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 60)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    entry = pe + 24 + (112 if magic == 0x20B else 96) + 4 * 8
    offset, length = struct.unpack_from("<II", data, entry)
    return entry, offset, length


class Env(CaseEnv):
    def __init__(self, *args):
        super().__init__(*args)
        for tool in ("osslsigncode", "openssl"):
            if shutil.which(tool) is None:
                raise Skip("%s is not installed (scripts/setup installs it)" % tool)
        self.cert, self.key = self.path("cert.pem"), self.path("key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=test", "-keyout", self.key, "-out", self.cert],
                       check=True, capture_output=True, timeout=120)

    def run(self, *args, cwd=None):
        return subprocess.run([self.jqarc, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=300, cwd=cwd or self.work)

    def ok(self, *args, cwd=None):
        r = self.run(*args, cwd=cwd)
        check(r.returncode == 0, "jqarc %s: status %d\n%s%s" % (
            " ".join(args), r.returncode, r.stdout, r.stderr))
        return r

    def sign(self, path, nest=False):
        """Signs path in place, as a publisher would; a nested signature with nest."""
        out = path + ".signed"
        r = subprocess.run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key,
                            *(["-nest"] if nest else []), "-in", path, "-out", out],
                           capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "osslsigncode sign: %s%s" % (r.stdout, r.stderr))
        os.replace(out, path)

    def verified(self, path):
        r = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", path],
                           capture_output=True, text=True, timeout=120)
        return r.returncode == 0

    def extracted(self, archive):
        """Extracts archive into a fresh folder; returns {name: sha256} of its files."""
        out = self.path("out")
        shutil.rmtree(out, ignore_errors=True)
        self.ok("x", "-y", archive, "-o", out)
        return {os.path.relpath(os.path.join(b, n), out).replace(os.sep, "/"):
                sha(os.path.join(b, n)) for b, _, ns in os.walk(out) for n in ns}

    def expect_reads(self, archive, table_length, files):
        """t, l -v, l --json and x on a signed archive, which they leave as it was."""
        before = sha(archive)
        t = self.ok("t", archive)
        check("Everything is OK" in t.stdout, t.stdout)
        verbose = self.ok("l", "-v", archive).stdout
        check("Signed: certificate table of %d bytes" % table_length in verbose, verbose)
        listing = json.loads(self.ok("l", "--json", archive).stdout)["archive"]
        check(listing["signed"] is True and listing["certificate_table"] == table_length,
              "l --json: %s" % listing)
        check(self.extracted(archive) == files, "the extracted files differ")
        check(sha(archive) == before, "reading changed the file")
        check(self.verified(archive), "osslsigncode verify refuses the file after it was read")


def expect_unsigned_after(env, archive, result, stub, set_of_volumes=False):
    """A u or d result: the warning, no signature left, and the program in front is the stub
    again but for the checksum that signing filled in."""
    warning = "jqarc: warning: '%s' was signed; its signature is removed and it must be " \
              "signed again" % archive
    check(warning in result.stderr, "no warning: %r" % result.stderr)
    entry, offset, length = security_directory(archive)
    check(offset == 0 and length == 0, "security directory after the change: %d, %d" % (
        offset, length))
    listing = json.loads(env.ok("l", "--json", archive).stdout)["archive"]
    check(listing["signed"] is False and listing["certificate_table"] == 0, "%s" % listing)
    check((listing["volumes"] > 1) == set_of_volumes, "volumes: %s" % listing)
    with open(stub, "rb") as a, open(archive, "rb") as b:
        want, got = bytearray(a.read()), bytearray(b.read(os.path.getsize(stub)))
    pe = struct.unpack_from("<I", want, 60)[0]
    for data in (want, got):
        data[pe + 24 + 64:pe + 24 + 68] = b"\0\0\0\0"
    check(want == got, "the program in front of the archive is not the stub")
    check(not env.verified(archive), "osslsigncode verify accepts a changed file")


@case
def signed_sfx(env):
    """A self-extractor signed once, then with a nested signature: t, l -v, l --json and x read
    it, osslsigncode still accepts it afterwards; u and d write it unsigned with a warning, and
    it can be signed again."""
    src = env.tree("src", TREE)
    archive = env.path("setup.exe")
    env.ok("a", "--sfx", env.stub, archive, ".", cwd=src)
    files = env.extracted(archive)
    check(len(files) == len(TREE), "the self-extractor holds %s" % sorted(files))
    env.sign(archive)
    _, offset, length = security_directory(archive)
    check(offset + length == os.path.getsize(archive), "osslsigncode put the table elsewhere")
    env.expect_reads(archive, length, files)
    env.sign(archive, nest=True)
    _, _, nested = security_directory(archive)
    check(nested > length, "the nested signature did not make the table longer")
    env.expect_reads(archive, nested, files)

    with open(os.path.join(src, "extra.txt"), "wb") as f:
        f.write(b"added to the signed self-extractor\r\n")
    r = env.ok("u", archive, "extra.txt", cwd=src)
    expect_unsigned_after(env, archive, r, env.stub)
    files["extra.txt"] = sha(os.path.join(src, "extra.txt"))
    check(env.extracted(archive) == files, "files after u differ")

    env.sign(archive)
    r = env.ok("d", archive, "setup.cmd")
    expect_unsigned_after(env, archive, r, env.stub)
    del files["setup.cmd"]
    check(env.extracted(archive) == files, "files after d differ")
    env.sign(archive)
    env.expect_reads(archive, security_directory(archive)[2], files)


@case
def signed_set(env):
    """A set of volumes whose last volume, the self-extractor, is signed: read as a whole, and
    u writes the set again with an unsigned last volume."""
    big = dict(TREE)
    # 128 KB that do not compress.
    big["app/noise.bin"] = b"".join(hashlib.sha256(b"%d" % i).digest() for i in range(4000))
    src = env.tree("src", big)
    archive = env.path("setup.exe")
    env.ok("a", "--sfx", env.stub, "--volume-size", "40k", archive, ".", cwd=src)
    check(os.path.exists(env.path("setup.k02")), "too few volumes: %s" % os.listdir(env.work))
    files = env.extracted(archive)
    env.sign(archive)
    env.expect_reads(archive, security_directory(archive)[2], files)
    with open(os.path.join(src, "extra.txt"), "wb") as f:
        f.write(b"one more\r\n")
    r = env.ok("u", archive, "extra.txt", cwd=src)
    expect_unsigned_after(env, archive, r, env.stub, set_of_volumes=True)
    files["extra.txt"] = sha(os.path.join(src, "extra.txt"))
    check(env.extracted(archive) == files, "files after u differ")


@case
def signed_refusals(env):
    """What cannot be right is refused with the reason and changes nothing: bytes added after
    signing, a security directory pointing past the end; and a signed stub, behind which an
    archive would not be covered by the signature."""
    src = env.tree("src", TREE)
    good = env.path("good.exe")
    env.ok("a", "--sfx", env.stub, good, ".", cwd=src)
    env.sign(good)
    entry, offset, length = security_directory(good)

    def damaged(name, edit):
        path = env.path(name)
        with open(good, "rb") as f:
            data = bytearray(f.read())
        edit(data)
        with open(path, "wb") as f:
            f.write(data)
        return path

    appended = damaged("appended.exe", lambda d: d.extend(b"added later" * 10))
    past_end = damaged("past-end.exe",
                       lambda d: struct.pack_into("<I", d, entry, len(d) + 64))
    for path, reason in ((appended, "110 bytes follow the certificate table"),
                         (past_end, "starts past the end of the file")):
        before = sha(path)
        for command in (["t", path], ["l", path], ["u", path, "setup.cmd"], ["d", path, "*"]):
            r = env.run(*command, cwd=src)
            check(r.returncode == 2, "%s: status %d" % (command, r.returncode))
            check("ERROR 101: Archive is not an JQ format archive." in r.stderr, r.stderr)
            check(reason in r.stderr, "%s: no reason: %r" % (command, r.stderr))
        check(sha(path) == before, "%s changed" % path)

    signed_stub = env.path("signed-stub.exe")
    shutil.copyfile(env.stub, signed_stub)
    env.sign(signed_stub)
    r = env.run("a", "--sfx", signed_stub, env.path("new.exe"), ".", cwd=src)
    check(r.returncode == 2 and "is signed" in r.stderr, "a --sfx signed stub: %r" % r.stderr)
    check(not os.path.exists(env.path("new.exe")), "a self-extractor was made of a signed stub")


if __name__ == "__main__":
    sys.exit(case.main(Env))
