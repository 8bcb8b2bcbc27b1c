/*
 * Works out block sizes by collecting the start of every section, sorting them into stream order
 * and measuring from each block to its successor. Volume lengths come in through a callback, so
 * packedSizes itself touches no files; volumeFileLengths builds the callback that measures real
 * ones.
 */
#include "archive/block_extents.h"

#include <algorithm>

#include "platform/files.h"

namespace jq {

namespace {

struct Start {
    int volume;
    uint64_t offset;
    size_t order;  // blocks by table index; the other sections after every block
};

// Stream bytes from a to b (a before b); none when a volume between them cannot be measured.
std::optional<uint64_t> distance(const Start& a, const Start& b, const VolumeLength& length) {
    // Within one volume the difference cannot wrap, because the starts are sorted. Across volumes
    // the rest of the first, all those between and the offset in the last add up: from 900 in a
    // volume of 1000 bytes, over one of 500, to offset 50 gives 100 + 500 + 50 = 650.
    if (a.volume == b.volume) return b.offset - a.offset;
    const std::optional<uint64_t> first = length(a.volume);
    if (!first || *first < a.offset) return std::nullopt;
    uint64_t total = *first - a.offset;
    for (int v = a.volume + 1; v < b.volume; ++v) {
        const std::optional<uint64_t> whole = length(v);
        if (!whole) return std::nullopt;
        total += *whole;
    }
    return total + b.offset;
}

}  // namespace

std::vector<std::optional<uint64_t>> packedSizes(const std::vector<BlockEntry>& blocks,
                                                 const ArchiveTrailer& trailer,
                                                 const VolumeLength& length) {
    std::vector<Start> starts;
    starts.reserve(blocks.size() + 3);
    for (size_t i = 0; i < blocks.size(); ++i)
        starts.push_back({blocks[i].volume, blocks[i].position, i});
    const size_t after = blocks.size();
    starts.push_back({trailer.headerVolume, trailer.headerPosition, after});
    starts.push_back({trailer.catalogueVolume, trailer.cataloguePosition, after});
    // The trailer's place follows from the length of the last volume; the size test keeps the
    // subtraction from wrapping when that volume is shorter than a trailer.
    const std::optional<uint64_t> last = length(trailer.lastVolume);
    if (last && *last >= ArchiveTrailer::kSize)
        starts.push_back({trailer.lastVolume, *last - ArchiveTrailer::kSize, after});
    // The tie on order makes equal starts predictable: with blocks 3 and 4 at offset 200 and the
    // header at 500, block 3 gets 0 and block 4 gets 300.
    std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
        if (a.volume != b.volume) return a.volume < b.volume;
        if (a.offset != b.offset) return a.offset < b.offset;
        return a.order < b.order;
    });

    // A block with nothing after it (beyond the trailer, or the trailer's place unknown) stays
    // without a size.
    std::vector<std::optional<uint64_t>> sizes(blocks.size());
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        if (starts[i].order < after)
            sizes[starts[i].order] = distance(starts[i], starts[i + 1], length);
    return sizes;
}

VolumeLength volumeFileLengths(const std::string& baseName, const ArchiveTrailer& trailer,
                               uint64_t lastVolumeEnd) {
    // The values are copied because the returned function may outlive the trailer passed in.
    const int lastVolume = trailer.lastVolume;
    const uint64_t archiveStart = trailer.archiveStart;
    return [baseName, lastVolume, archiveStart, lastVolumeEnd](int n) -> std::optional<uint64_t> {
        if (n < 0 || n > lastVolume) return std::nullopt;
        FileInfo info;
        if (!getFileInfo(volumeFileName(baseName, n, lastVolume), info) || info.isDirectory)
            return std::nullopt;
        // The cut at the archive's end comes before archiveStart is taken off, as both count from
        // the start of the file: size 5000, end 4600 and start 1000 leave 3600.
        if (n == lastVolume) info.size = std::min(info.size, lastVolumeEnd);
        if (n != 0) return info.size;
        if (info.size < archiveStart) return std::nullopt;
        return info.size - archiveStart;
    };
}

}  // namespace jq
