// Position tables of the LZ methods: per context, the most recent window positions that followed
// that context, each with a length hint. Decoders and encoders keep them with the same code.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "coder/error.h"

namespace jq {

struct PositionTable {
    int capacity = 0;
    uint32_t* positions = nullptr;  // window offsets, newest at head
    uint8_t* hints = nullptr;       // per entry: length hint, 0 for a fresh entry
    uint16_t filled = 0;            // number of valid entries
    uint16_t head = 0;              // index of the newest entry

    // Index of the entry `age` steps older than the newest.
    int entry(int age) const {
        const int i = head - age;
        return i < 0 ? i + capacity : i;
    }

    // Enters position q as the newest entry with a fresh hint, dropping the oldest when full.
    // A table without capacity stays empty.
    void push(uint32_t q) {
        if (capacity <= 0) return;
        if (++head == capacity) head = 0;
        positions[head] = q;
        hints[head] = 0;
        if (filled < capacity) ++filled;
    }

    // The window moved down by `shift` bytes: entries below it are dropped (with every older one),
    // the others are lowered.
    void slide(uint32_t shift) {
        for (int age = 0; age < filled; ++age) {
            const int e = entry(age);
            if (positions[e] < shift) {
                filled = static_cast<uint16_t>(age);
                return;
            }
            positions[e] -= shift;
        }
    }
};

// The length of a match is coded relative to the hint of its table entry; after the match the
// hint records that length. A fresh entry coded with n = 0 gives length minLength - 2 and hint
// 255 (the low 8 bits of -1), so the next match from it is long.
inline int matchLength(uint8_t hint, int n, int minLength) {
    return minLength - 2 + hint + n;
}
inline uint8_t hintAfterMatch(int length, int minLength) {
    const int h = length - minLength + 1;
    return static_cast<uint8_t>(h > 255 ? 255 : h);
}

// A set of equally sized tables in one allocation.
class PositionTableSet {
  public:
    // Capacities above 65535 are cut to it (the counters are 16-bit); 0 or less leaves every
    // table empty and unallocated.
    // The bytes allocate takes for these sizes.
    static uint64_t memoryFor(int count, int capacity) {
        if (capacity > 65535) capacity = 65535;
        const uint64_t entries =
            static_cast<uint64_t>(count) * static_cast<uint64_t>(capacity > 0 ? capacity : 0);
        return static_cast<uint64_t>(count) * sizeof(PositionTable) +
               entries * (sizeof(uint32_t) + sizeof(uint8_t));
    }
    ErrorCode allocate(int count, int capacity) {
        release();
        if (capacity > 65535) capacity = 65535;
        tables_.reset(new (std::nothrow) PositionTable[count]);
        if (!tables_) return kErrOutOfMemory;
        count_ = count;
        if (capacity > 0) {
            const size_t n = static_cast<size_t>(count) * static_cast<size_t>(capacity);
            positions_.reset(new (std::nothrow) uint32_t[n]);
            hints_.reset(new (std::nothrow) uint8_t[n]);
            if (!positions_ || !hints_) {
                release();
                return kErrOutOfMemory;
            }
        }
        for (int i = 0; i < count; ++i) {
            PositionTable& t = tables_[i];
            t.capacity = capacity > 0 ? capacity : 0;
            if (capacity > 0) {
                t.positions = positions_.get() + static_cast<size_t>(i) * capacity;
                t.hints = hints_.get() + static_cast<size_t>(i) * capacity;
            }
        }
        return kOk;
    }
    void release() {
        tables_.reset();
        positions_.reset();
        hints_.reset();
        count_ = 0;
    }
    void slide(uint32_t shift) {
        for (int i = 0; i < count_; ++i) tables_[i].slide(shift);
    }

    PositionTable& operator[](int i) { return tables_[i]; }
    const PositionTable& operator[](int i) const { return tables_[i]; }
    int count() const { return count_; }

  private:
    std::unique_ptr<PositionTable[]> tables_;
    std::unique_ptr<uint32_t[]> positions_;
    std::unique_ptr<uint8_t[]> hints_;
    int count_ = 0;
};

}  // namespace jq
