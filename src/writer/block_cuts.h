// Where the files of one kind are cut into solid blocks.
//
// Blocks are decoded on as many processors as a machine has, each block by one of them, so an
// archive made of a few large blocks extracts no faster on eight processors than on one. The
// writer therefore cuts the files of a kind into pieces of about the same size, and the size
// of a piece follows the whole archive's input (never the machine it is made on, so the archive
// is the same everywhere): about an eighth of it, within the bounds below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jq {

struct BlockSizing {
    // The whole input is shared among about this many blocks...
    uint64_t blocks = 8;
    // ...but a block is not made smaller than this: what the coders lose at the start of a
    // block grows quickly below it. Measured on Wine's PE32 DLLs and the benchmark corpus:
    // cut at 4 MiB, method 1 codes DLLs 4.5% larger than in one block (its 1024-entry tables
    // reach far once the files are ordered by likeness), and the context model loses 2.5% to
    // 3.4% on x86 code cut at 4 to 8 MiB, but 1.0% at 16 MiB...
    uint64_t least = uint64_t{16} << 20;
    // ...nor larger than this, unless one file alone is. Larger blocks gained nothing once
    // eight of them remain: 346 MiB of ELF libraries, sources and documents cut at 43 MiB
    // rather than 32 coded 0.05% larger with method 3 and 0.02% smaller with -mx (at 1.13
    // times its coding CPU); method 2, whose reach ends with its 16 MiB buffer, coded 128 MiB
    // of ELF libraries 0.03% larger in 64 MiB blocks.
    uint64_t most = uint64_t{32} << 20;

    // The size of a piece for an archive of `total` input bytes.
    uint64_t pieceFor(uint64_t total) const;
};

// The files of one kind, their sizes in archive order, cut into blocks of about `piece` bytes:
// the index of the first file of each block (0 first; empty for no files). The cuts fall
// where the running total is nearest to an even share, and no block goes beyond `most` unless
// it is one file.
std::vector<size_t> blockStarts(const std::vector<uint64_t>& sizes, uint64_t piece, uint64_t most);

}  // namespace jq
