// Hash chains over the entries of a set of position tables, for the LZ encoders' match search.
//
// Every position entered into a table is also linked here under a key made of its table and the
// bytes that follow it, so that the entries of a table which start like the current position are
// found without walking the whole table. The links live beside the table entries (one per table
// slot), so the index grows with the tables, not with the window; the positions themselves are
// read from the tables.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "coder/error.h"

namespace jq {

class CandidateIndex {
  public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // A table entry as the chains name it: the slot (table * capacity + index in the table) and
    // the number of pushes into that table before it, which tells a slot's entry from the one
    // that has replaced it since.
    struct Entry {
        uint32_t slot = kNone;
        uint32_t seq = 0;
    };

    // tables tables of `capacity` entries each. Every table has its own keys, about four per
    // entry, so that a chain holds entries of one table only.
    ErrorCode allocate(int tables, int capacity) {
        release();
        capacity_ = capacity > 0 ? static_cast<uint32_t>(capacity) : 1;
        keyBits_ = 4;
        // All keys together stay within 2^22 (32 MiB of heads).
        int maxBits = 22;
        for (int t = tables; t > 1 && maxBits > 4; t >>= 1) --maxBits;
        while (keyBits_ < maxBits && (1u << keyBits_) < 4 * capacity_) ++keyBits_;
        const size_t slots = static_cast<size_t>(tables) * capacity_;
        heads_.reset(new (std::nothrow) Entry[static_cast<size_t>(tables) << keyBits_]);
        links_.reset(new (std::nothrow) Link[slots]);
        pushes_.reset(new (std::nothrow) uint32_t[tables]());
        if (!heads_ || !links_ || !pushes_) return kErrOutOfMemory;
        return kOk;
    }
    void release() {
        heads_.reset();
        links_.reset();
        pushes_.reset();
    }

    // The key of the position p in `table`: the table and a hash of the three bytes at p.
    uint32_t key(int table, const uint8_t* p) const {
        const uint32_t v = (static_cast<uint32_t>(p[0]) << 16) ^ (p[1] << 8) ^ p[2];
        return static_cast<uint32_t>(table) << keyBits_ | (v * 2654435761u) >> (32 - keyBits_);
    }

    // Records that a position has just been pushed into `table`, at index `index` of the table,
    // under key k.
    void add(int table, int index, uint32_t k) {
        const uint32_t slot =
            static_cast<uint32_t>(table) * capacity_ + static_cast<uint32_t>(index);
        Link& l = links_[slot];
        l.prev = heads_[k];
        l.seq = pushes_[table]++;
        heads_[k] = Entry{slot, l.seq};
    }

    // The newest entry under key k; then each entry's predecessor under the same key (all in the
    // same table). An entry whose slot has been taken by a newer push is gone from its table, and
    // so is every older one: valid() is false from there on.
    Entry head(uint32_t k) const { return heads_[k]; }
    // Asks for the head under key k to be brought into the cache before head() reads it.
    void prefetch(uint32_t k) const { __builtin_prefetch(&heads_[k]); }
    Entry prev(Entry e) const { return links_[e.slot].prev; }
    bool valid(Entry e) const { return e.slot != kNone && links_[e.slot].seq == e.seq; }
    // The age of a valid entry of `table`: at or above the table's filled count when it is gone.
    int64_t age(int table, Entry e) const { return pushes_[table] - 1 - e.seq; }

  private:
    struct Link {
        Entry prev;    // the previous entry linked under the same key
        uint32_t seq;  // the number of pushes into its table before it
    };

    uint32_t capacity_ = 1;
    int keyBits_ = 4;
    std::unique_ptr<Entry[]> heads_;
    std::unique_ptr<Link[]> links_;
    std::unique_ptr<uint32_t[]> pushes_;
};

}  // namespace jq
