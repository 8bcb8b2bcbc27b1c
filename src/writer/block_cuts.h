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
    // ...nor larger than this, unless one file alone is. The LZ methods reach no further than
    // their largest buffer, 16 MiB: cut at 64 MiB rather than 32, method 2 coded 128 MiB of
    // ELF libraries 0.03% larger. See forContextModel for the context model.
    uint64_t most = uint64_t{32} << 20;

    // The size of a piece for an archive of `total` input bytes.
    uint64_t pieceFor(uint64_t total) const;

    // The sizing for blocks of the context model. Its statistics grow with the block, so a
    // larger block pays a little where the input is large enough to keep eight blocks: cut
    // into two blocks of 64 MiB rather than four of 32, 128 MiB of ELF libraries coded 0.1%
    // smaller, and 128 MiB of sources and documents 0.6% smaller with a 256 MiB model (0.2%
    // with 64 MiB). Decoding memory is the model's and the buffer's, whatever the block's size.
    static BlockSizing forContextModel();
};

// The files of one kind, their sizes in archive order, cut into blocks of about `piece` bytes:
// the index of the first file of each block (0 first; empty for no files). The cuts fall
// where the running total is nearest to an even share, and no block goes beyond `most` unless
// it is one file.
std::vector<size_t> blockStarts(const std::vector<uint64_t>& sizes, uint64_t piece, uint64_t most);

}  // namespace jq
