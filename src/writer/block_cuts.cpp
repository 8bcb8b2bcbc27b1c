#include "writer/block_cuts.h"

#include <algorithm>

namespace jq {

uint64_t BlockSizing::pieceFor(uint64_t total) const {
    const uint64_t share = blocks > 0 ? total / blocks : total;
    return std::clamp<uint64_t>(share, least, std::max(least, most));
}

std::vector<size_t> blockStarts(const std::vector<uint64_t>& sizes, uint64_t piece, uint64_t most) {
    std::vector<size_t> starts;
    if (sizes.empty()) return starts;
    uint64_t total = 0;
    for (uint64_t s : sizes) total += s;
    if (piece == 0) piece = 1;
    const uint64_t count = std::max<uint64_t>(1, (total + piece / 2) / piece);
    // Even shares first: cut before file k when the total before it is the nearest to the next
    // share's end.
    // The running total where share s ends (total * s / count without overflow).
    auto endOf = [&](uint64_t s) { return total / count * s + total % count * s / count; };
    starts.push_back(0);
    uint64_t before = 0;  // the bytes of the files before file k
    uint64_t share = 1;   // the share whose end comes next
    for (size_t k = 0; k < sizes.size(); ++k) {
        const uint64_t end = endOf(share);
        if (share < count && k > starts.back() && before >= end - std::min(end, sizes[k] / 2)) {
            // Cutting here leaves the running total nearer the share's end than cutting after
            // file k would.
            starts.push_back(k);
            ++share;
            while (share < count && endOf(share) <= before) ++share;
        }
        before += sizes[k];
    }
    // Then no block beyond `most`, unless it is one file.
    std::vector<size_t> cut;
    for (size_t b = 0; b < starts.size(); ++b) {
        const size_t last = b + 1 < starts.size() ? starts[b + 1] : sizes.size();
        cut.push_back(starts[b]);
        uint64_t size = 0;
        for (size_t k = starts[b]; k < last; ++k) {
            if (k > cut.back() && size + sizes[k] > most) {
                cut.push_back(k);
                size = 0;
            }
            size += sizes[k];
        }
    }
    return cut;
}

}  // namespace jq
