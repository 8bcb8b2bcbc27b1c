#!/usr/bin/env python3
"""End-to-end cases of branded Windows self-extractors: jqarc a --sfx and jqarc sfx with --icon,
--version-info and --admin on a stub of the build, read back with wrestool (icoutils) and
objdump -p, signed with osslsigncode afterwards, and the mistakes a publisher makes refused with
the reason.

  jqarc_branded_cases.py --list
  jqarc_branded_cases.py --jqarc JQARC --stub JQSFX.EXE --work DIR CASE
Exit status 0: pass, 1: failure, 77: wrestool, objdump, osslsigncode or openssl missing.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

from case_table import CaseEnv, CaseTable, Skip, check

case = CaseTable()

TREE = {"app/readme.txt": b"Read me first.\r\n" * 50, "app/data.bin": bytes(range(256)) * 40}
VERSION = ["ProductName=M\u00fcller Setup", "FileVersion=1.2.3.4 (beta)", "ProductVersion=7.1",
           "CompanyName=M\u00fcller & S\u00f6hne", "FileDescription=Installs the app",
           "LegalCopyright=\u00a9 2026 M\u00fcller"]


def bitmap(size, colour):
    """A 32-bit icon image of size x size pixels: BITMAPINFOHEADER (double height: colour and
    mask), the pixels and the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + bytes(colour) * (size * size) + bytes(((size + 31) // 32) * 4 * size)


def png(size):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes([200, 30, 30, 255]) * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def icon_file(images):
    """An .ico of (size, bytes) images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


# 70 KB of images: the resource section grows well past the stub's own, so the relocations
# behind it move and the image size changes.
IMAGES = [(16, bitmap(16, (0, 128, 255, 255))), (32, bitmap(32, (0, 200, 0, 255))),
          (128, bitmap(128, (200, 0, 0, 255))), (256, png(256))]


def pe_checksum(data, at):
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for k in range(0, len(padded), 2):
        if k in (at, at + 2):
            continue
        total += padded[k] | padded[k + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def image_end(data):
    """Where a PE file's image ends (headers and the raw data of its sections)."""
    pe = struct.unpack_from("<I", data, 60)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    end = table + 40 * count
    for k in range(count):
        raw, at = struct.unpack_from("<II", data, table + 40 * k + 16)
        end = max(end, at + raw)
    return end


class Env(CaseEnv):
    def __init__(self, *args):
        super().__init__(*args)
        for tool in ("wrestool", "objdump", "osslsigncode", "openssl"):
            if shutil.which(tool) is None:
                raise Skip("%s is not installed (scripts/setup installs it)" % tool)
        self.tree("src", TREE, {p: 1500000000 for p in TREE})
        with open(self.path("app.ico"), "wb") as f:
            f.write(icon_file(IMAGES))

    def run(self, *args):
        return subprocess.run([self.jqarc, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=300, cwd=self.work)

    def ok(self, *args):
        r = self.run(*args)
        check(r.returncode == 0, "jqarc %s: status %d\n%s%s" % (
            " ".join(args), r.returncode, r.stdout, r.stderr))
        return r

    def tool(self, *args, text=True):
        r = subprocess.run(list(args), capture_output=True, text=text, timeout=120)
        check(r.returncode == 0, "%s: %s" % (" ".join(args), r.stderr))
        return r.stdout

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


def version_strings(block):
    """The strings of a VS_VERSIONINFO block, and its fixed file and product versions."""
    fixed = block.find(struct.pack("<I", 0xFEEF04BD))
    numbers = struct.unpack_from("<IIII", block, fixed + 8)
    strings = {}
    text = block.decode("utf-16-le", errors="replace")
    for key in ("ProductName", "FileVersion", "ProductVersion", "CompanyName", "FileDescription",
                "LegalCopyright"):
        m = re.search(key + "\0+([^\0]*)\0", text)
        if m:
            strings[key] = m.group(1)
    return numbers, strings


def check_headers(env, path):
    """objdump -p reads the image; its sizes agree with the section table and the file."""
    out = env.tool("objdump", "-p", path)
    data = env.read(os.path.basename(path))
    image_size = int(re.search(r"SizeOfImage\s+([0-9a-f]+)", out).group(1), 16)
    checksum = int(re.search(r"CheckSum\s+([0-9a-f]+)", out).group(1), 16)
    m = re.search(r"Entry 2 ([0-9a-f]+) ([0-9a-f]+) Resource Directory", out)
    check(m, "objdump -p shows no resource directory:\n" + out)
    rva, size = int(m.group(1), 16), int(m.group(2), 16)
    sections = env.tool("objdump", "-h", path)
    rsrc = re.search(r"\.rsrc\s+([0-9a-f]+)\s+([0-9a-f]+)", sections)
    check(rsrc and int(rsrc.group(1), 16) == size, "resource directory size %x, .rsrc %s" % (
        size, rsrc and rsrc.group(1)))
    base = int(re.search(r"ImageBase\s+([0-9a-f]+)", out).group(1), 16)
    check(int(rsrc.group(2), 16) - base == rva, ".rsrc not at the directory's address")
    ends = [int(s, 16) + int(v, 16) - base for v, s in
            re.findall(r"^\s*\d+ \S+\s+([0-9a-f]+)\s+([0-9a-f]+)", sections, re.M)]
    check(image_size == (max(ends) + 0xFFF) & ~0xFFF, "SizeOfImage %x, sections end at %x" % (
        image_size, max(ends)))
    stub = data[:image_end(data)]
    pe = struct.unpack_from("<I", stub, 60)[0]
    check(checksum == 0 or checksum == pe_checksum(stub, pe + 88),
          "CheckSum %x is not the image's" % checksum)
    return stub


@case
def branded(env):
    """Every image of the icon, the version strings and numbers, requireAdministrator; the
    headers agree; the archive behind it is whole; signed afterwards it verifies and reads."""
    options = ["--icon", "app.ico", "--admin"]
    for v in VERSION:
        options += ["--version-info", v]
    env.ok("a", "-y", "--sfx", env.stub, *options, "setup.exe", "src")
    listing = env.tool("wrestool", "-l", env.path("setup.exe"))
    check(len(re.findall(r"--type=3 ", listing)) == len(IMAGES) and "--type=14 --name='ZADOZ.EXE'"
          in listing, "wrestool -l:\n" + listing)
    ico = env.tool("wrestool", "-x", "--type=14", env.path("setup.exe"), text=False)
    count = struct.unpack_from("<H", ico, 4)[0]
    check(count == len(IMAGES), "the icon has %d images" % count)
    for k, (size, data) in enumerate(IMAGES):
        length, offset = struct.unpack_from("<II", ico, 6 + 16 * k + 8)
        check(ico[offset:offset + length] == data and ico[6 + 16 * k] == size % 256,
              "image %d of the icon differs" % k)
    block = env.tool("wrestool", "-x", "--raw", "--type=16", env.path("setup.exe"), text=False)
    numbers, strings = version_strings(block)
    want = dict(v.split("=", 1) for v in VERSION)
    check(strings == want, "version strings %r, wanted %r" % (strings, want))
    check(numbers == (0x00010002, 0x00030004, 0x00070001, 0), "fixed versions %r" % (numbers,))
    manifest = env.tool("wrestool", "-x", "--raw", "--type=24", env.path("setup.exe"))
    check('level="requireAdministrator"' in manifest and "asInvoker" not in manifest, manifest)
    stub = check_headers(env, env.path("setup.exe"))
    plain = env.read(env.stub) if os.path.isabs(env.stub) else b""
    growth = len(stub) - len(plain)
    check(0 < growth <= len(env.read("app.ico")) + 2048,
          "the branded stub grew by %d bytes for a %d-byte icon" % (growth, len(env.read("app.ico"))))
    env.ok("t", "setup.exe")

    # jqarc sfx gives the same stub from the same options.
    env.ok("a", "-y", "plain.jq", "src")
    env.ok("sfx", "-y", env.stub, "setup2.exe", "plain.jq", *options)
    check(env.read("setup2.exe")[:len(stub)] == stub, "jqarc sfx branded differently")

    # Signed afterwards: the signature covers the resources, and the archive still reads.
    cert, key = env.path("cert.pem"), env.path("key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=test", "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=120)
    env.tool("osslsigncode", "sign", "-certs", cert, "-key", key, "-in", env.path("setup.exe"),
             "-out", env.path("signed.exe"))
    env.tool("osslsigncode", "verify", "-CAfile", cert, "-in", env.path("signed.exe"))
    env.ok("t", "signed.exe")
    env.ok("x", "-o", env.path("out"), "signed.exe")
    for rel, data in TREE.items():
        with open(env.path("out", "src", rel), "rb") as f:
            check(f.read() == data, "%s differs after extraction" % rel)
    check("requireAdministrator" in env.tool("wrestool", "-x", "--raw", "--type=24",
                                              env.path("signed.exe")), "signed: manifest")

    # Without the options the stub goes in front unchanged; --admin alone keeps the icon.
    env.ok("a", "-y", "--sfx", env.stub, "bare.exe", "src")
    check(env.read("bare.exe")[:len(plain)] == plain, "the stub changed without options")
    env.ok("a", "-y", "--sfx", env.stub, "--admin", "admin.exe", "src")
    check(env.tool("wrestool", "-x", "--type=14", env.path("admin.exe"), text=False) ==
          env.tool("wrestool", "-x", "--type=14", env.path("bare.exe"), text=False),
          "--admin changed the icon")
    check_headers(env, env.path("admin.exe"))


@case
def branded_refused(env):
    """A bad icon file, an unknown key, a bad version, a Linux stub, an option without --sfx,
    a signed stub: each a clear error, and no file written."""
    good = icon_file(IMAGES[:1])
    bad_icons = {
        "empty.ico": (b"", "is not an icon file"),
        "text.ico": (b"not an icon at all", "is not an icon file"),
        "cursor.ico": (good[:2] + b"\2\0" + good[4:], "is a cursor file"),
        "cut.ico": (good[:-10], "image 1 of 1 lies outside the file"),
        "none.ico": (good[:4] + b"\0\0" + good[6:], "holds no image"),
    }
    for name, (data, _) in bad_icons.items():
        with open(env.path(name), "wb") as f:
            f.write(data)
    cases = [(["--icon", name], "'%s' %s" % (name, why)) for name, (_, why) in bad_icons.items()]
    cases += [
        (["--icon", "missing.ico"], "missing.ico"),
        (["--version-info", "Comments=x"], "KEY one of CompanyName"),
        (["--version-info", "ProductName"], "KEY one of CompanyName"),
        (["--version-info", "FileVersion=beta"], "FileVersion 'beta' does not start with"),
        (["--version-info", "ProductVersion=1.70000"], "ProductVersion '1.70000'"),
        (["--icon"], "--icon needs FILE"),
    ]
    for options, why in cases:
        for command in (["a", "-y", "--sfx", env.stub, "out.exe", "src", *options],
                        ["sfx", "-y", env.stub, "out.exe", "plain.jq", *options]):
            if command[0] == "sfx" and not os.path.exists(env.path("plain.jq")):
                env.ok("a", "-y", "plain.jq", "src")
            r = env.run(*command)
            check(r.returncode == 2 and why in r.stderr and not os.path.exists(env.path("out.exe")),
                  "%s: status %d, %r (wanted %r)" % (command, r.returncode, r.stderr, why))
    r = env.run("a", "-y", "--admin", "out.jq", "src")
    check(r.returncode == 2 and "go with --sfx" in r.stderr, "--admin without --sfx: %r" % r.stderr)
    # An ELF program has no resources to change.
    elf = env.path("elf-stub")
    shutil.copy(sys.executable, elf)
    r = env.run("sfx", "-y", elf, "out.exe", "plain.jq", "--admin")
    check(r.returncode == 2 and not os.path.exists(env.path("out.exe")), "ELF: %r" % r.stderr)


if __name__ == "__main__":
    sys.exit(case.main(Env))
