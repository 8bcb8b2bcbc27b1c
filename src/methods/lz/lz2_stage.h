// Lz2Stage: LZ method 2.
//
// Method 1 with a second source of matches: besides the 256 order-2 tables it keeps 8192 smaller
// tables chosen by a hash of the bytes two, three and four places back, and every decoded
// position, each one inside a match included, enters the hashed table of its own context. The
// literal/match choice becomes three-way: literal, match from the order-2 tables, match from the
// hashed tables.
#pragma once

#include <cstdint>

#include "methods/lz/lz_stage.h"

namespace jq {

// The hashed context of window position q: from the bytes at q - 2, q - 3 and q - 4.
inline int lz2HashOf(const uint8_t* window, uint32_t q) {
    const uint32_t d2 = window[q - 2], d3 = window[q - 3], d4 = window[q - 4];
    return static_cast<int>(((d3 << 8 | d2) ^ ((d4 << 16 | d3 << 8) >> 11)) & 0x1FFF);
}

// The table entries of one step that put `length` bytes at window position `start` (1 for a
// literal), in the order they are made: the first position enters the order-2 table t and the
// hashed table h chosen for the step, every further one the hashed table of its own position.
// The window must already hold the step's bytes (a hashed context only looks back). Decoder and
// encoder both keep their tables through this: enter(hashed, table, position).
template <class Enter>
inline void forEachLz2Entry(const uint8_t* window, int t, int h, uint32_t start, int length,
                            Enter&& enter) {
    enter(false, t, start);
    enter(true, h, start);
    for (uint32_t q = start + 1; q < start + static_cast<uint32_t>(length); ++q)
        enter(true, lz2HashOf(window, q), q);
}

class Lz2Stage final : public LzStage {
  public:
    static constexpr int kHashContexts = 8192;

    Lz2Stage(int tableSize, int bufferSize);

    ErrorCode start(RangeDecoder& coder) override;
    ErrorCode finish() override;
    ErrorCode decodeStep() override;
    void slideWindow() override;

    // Capacity of every hashed table for the given order-2 table size.
    static int hashCapacityFor(int tableSize) { return tableSize / 32 + 16; }

    int hashCapacity() const { return hashCapacity_; }
    const EscapeModel& hashIndexes() const { return hashIndexes_; }
    const PositionTable& hashTable(int x) const { return hashTables_[x]; }
    static uint64_t memoryFor(int tableSize, int bufferSize) {
        return LzStage::memoryFor(tableSize, bufferSize) +
               PositionTableSet::memoryFor(kHashContexts, hashCapacityFor(tableSize));
    }

  private:
    int hashCapacity_;
    EscapeModel hashLengths_;
    EscapeModel hashIndexes_;
    PositionTableSet hashTables_;
};

}  // namespace jq
