"""Archives made with jqarc and damaged on purpose, for the end-to-end cases of jqarc and of the
self-extractors: repeatable file contents, where each block starts, and a set of seven blocks
with a damaged one in the middle, on which decoding blocks in parallel must give what one
thread gives."""
import os
import re
import subprocess

TEXT = b"The quick brown fox jumps over the lazy dog.\n" * 400


def random_bytes(n, seed):
    """n bytes that do not compress, the same for the same seed."""
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        out += (x >> 24).to_bytes(5, "little")
    return bytes(out[:n])


def corrupt(path, offset, data=b"\xff\x00\xff\x00\x55\xaa"):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def block_positions(jqarc, archive):
    """Where each block of a one-volume archive starts, in block order."""
    r = subprocess.run([jqarc, "l", "-v", archive], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=120)
    return [int(m) for m in re.findall(r"volume 0 at (\d+)", r.stdout)]


def write_files(root, files):
    """Writes {relative path: bytes} below root."""
    for rel, data in files.items():
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)


def seven_blocks(jqarc, work, name="par.jq"):
    """An archive in work of seven blocks: folders, t/a.txt, then b/part1.bin to b/part5.bin,
    each added by jqarc u as a block of its own; part2.bin is damaged inside its block. Gives
    (the archive's path, {relative path: bytes} of every file)."""
    files = {"t/a.txt": TEXT}
    src, add = os.path.join(work, "par-src"), os.path.join(work, "par-add")
    write_files(src, files)
    archive = os.path.join(work, name)
    subprocess.run([jqarc, "a", "-y", "-m3", archive, "."], cwd=src, check=True,
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    for n in range(1, 6):
        rel = "b/part%d.bin" % n
        files[rel] = random_bytes(60000, n) + TEXT
        write_files(add, {rel: files[rel]})
        subprocess.run([jqarc, "u", "-m1", archive, rel], cwd=add, check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    positions = block_positions(jqarc, archive)
    if len(positions) != 7:
        raise RuntimeError("expected seven blocks, got %s" % positions)
    corrupt(archive, positions[3] + 30000)  # inside part2.bin
    return archive, files
