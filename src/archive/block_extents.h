// How many coded bytes each block takes. The block table says where a block starts (a volume and
// an offset in it) but not how long it is: a block runs up to whatever starts next in the
// archive's stream (the next block, the header block with the block table behind it, the
// catalogue, or the trailer), which may lie one or more volumes further on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/format.h"

namespace jq {

// The number of stream bytes volume n holds: the size of its file, less archiveStart for volume
// 0; none when the volume cannot be measured (its file is missing).
using VolumeLength = std::function<std::optional<uint64_t>(int volume)>;

// One value per block, in block table order: the bytes from the block's start to the next start
// of anything in the stream; none when a volume on the way cannot be measured or the block lies
// beyond the trailer. A block without coded data (directories only) shares its start with the
// block written after it; of blocks with the same start, all but the last in the table get 0.
std::vector<std::optional<uint64_t>> packedSizes(const std::vector<BlockEntry>& blocks,
                                                 const ArchiveTrailer& trailer,
                                                 const VolumeLength& length);

// The lengths of the volume files of the archive whose last volume is baseName, which holds
// archive bytes up to lastVolumeEnd (its size, or where a signed program's certificate table
// begins: ArchiveStream::signature().contentEnd).
VolumeLength volumeFileLengths(const std::string& baseName, const ArchiveTrailer& trailer,
                               uint64_t lastVolumeEnd);

}  // namespace jq
