"""The other archivers the benchmarks measure jqarc beside, each on a folder of files.

Every function packs the folder (or the named files in it), tests or decodes the result, and
gives (packed bytes, encoding, decoding) where encoding and decoding are what `measure` says of
each run (parallel_bench.measured: wall seconds, CPU seconds, peak RSS in MiB). The packed file
is removed. A peer that is not installed gives None.
"""
import os
import shutil
import subprocess


def seven_zip(measure, folder, options, work, files=(".",)):
    """7zz a -mmt1 OPTIONS, tested with 7zz t -mmt1."""
    if not shutil.which("7zz"):
        return None
    out = os.path.join(work, "peer.7z")
    enc = measure(["7zz", "a", "-bd", "-mmt1"] + list(options) + [out] + list(files), cwd=folder)
    dec = measure(["7zz", "t", "-bd", "-mmt1", out])
    packed = os.path.getsize(out)
    os.remove(out)
    return packed, enc, dec


def tar_of(folder, work, files=(".",)):
    """A tar of the folder for the stream compressors; the caller removes it."""
    tar = os.path.join(work, "peer.tar")
    subprocess.run(["tar", "cf", tar, "-C", folder] + list(files), check=True)
    return tar


def stream(measure, tar, encoder, decoder):
    """A stream compressor on a tar: encoder and decoder are argv lists that write to stdout."""
    if not shutil.which(encoder[0]):
        return None
    out = tar + ".peer"
    with open(out, "wb") as f:
        enc = measure(list(encoder) + [tar], stdout=f)
    dec = measure(list(decoder) + [out])
    packed = os.path.getsize(out)
    os.remove(out)
    return packed, enc, dec


XZ = (["xz", "-9", "-T1", "-c"], ["xz", "-d", "-c"])
ZSTD = (["zstd", "-19", "--long", "-T1", "-c"], ["zstd", "-d", "--long", "-c"])
