// Hash chains over the entries of a set of position tables, for the LZ encoders' match search.
//
// Every position entered into a table is also linked here under a key made of its table and the
// bytes that follow it, so that the entries of a table which start like the current position are
// found without walking the whole table. Positions are absolute (they never move when the window
// slides); a candidate is checked against its table before it is used.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "coder/error.h"
#include "methods/lz/position_table.h"

namespace jq {

class CandidateIndex {
  public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // span: how many of the most recent positions the index must remember (the window size);
    // tables: number of position tables; hashBits: size of the key table.
    ErrorCode allocate(uint32_t span, int tables, int hashBits) {
        span_ = span;
        mask_ = (1u << hashBits) - 1;
        heads_.reset(new (std::nothrow) uint32_t[mask_ + 1]);
        divisor_ = UINT64_C(0xFFFFFFFFFFFFFFFF) / span + 1;
        links_.reset(new (std::nothrow) Link[span]);
        pushes_.reset(new (std::nothrow) uint32_t[tables]());
        if (!heads_ || !links_ || !pushes_) return kErrOutOfMemory;
        for (uint32_t i = 0; i <= mask_; ++i) heads_[i] = kNone;
        return kOk;
    }
    void release() {
        heads_.reset();
        links_.reset();
        pushes_.reset();
    }

    uint32_t key(int table, const uint8_t* p) const {
        const uint32_t v = (static_cast<uint32_t>(table) << 24) ^ (p[0] << 16) ^ (p[1] << 8) ^ p[2];
        return (v * 2654435761u) >> 8 & mask_;
    }

    // Records that absolute position abs has just been pushed into `table` under key k.
    void add(int table, uint32_t k, uint32_t abs) {
        Link& l = links_[slot(abs)];
        l.prev = heads_[k];
        l.seq = pushes_[table]++;
        l.table = static_cast<uint16_t>(table);
        heads_[k] = abs;
    }
    // Counts a push into a table that is not linked (keeps the ages right).
    void count(int table) { ++pushes_[table]; }

    uint32_t head(uint32_t k) const { return heads_[k]; }
    uint32_t prev(uint32_t abs) const { return links_[slot(abs)].prev; }
    // The age in `table` of the position abs: -1 when abs was pushed into another table (which
    // shares the key by chance), a value at or above the table's filled count when it is gone.
    int64_t age(int table, uint32_t abs) const {
        const Link& l = links_[slot(abs)];
        if (l.table != static_cast<uint16_t>(table)) return -1;
        return pushes_[table] - 1 - l.seq;
    }

  private:
    struct Link {
        uint32_t prev;  // the previous position linked under the same key
        uint32_t seq;   // the number of pushes into its table before it
        uint16_t table;
    };
    // abs modulo span_, by multiplication.
    uint32_t slot(uint32_t abs) const {
        const uint64_t low = divisor_ * abs;
        return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * span_) >> 64);
    }

    uint32_t span_ = 1;
    uint64_t divisor_ = 0;
    uint32_t mask_ = 0;
    std::unique_ptr<uint32_t[]> heads_;
    std::unique_ptr<Link[]> links_;
    std::unique_ptr<uint32_t[]> pushes_;
};

}  // namespace jq
