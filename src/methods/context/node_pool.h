// Context nodes and the fixed-size pool they live in.
//
// A node of k symbols counts as 12 + 2k bytes. The pool carves its memory into blocks of 65
// classes; a block of class q is 8q + 16 bytes. Which request first fails decides the byte at
// which the model restarts, and the encoder must restart at the same byte, so the carve rule, the
// free lists and the larger-class fallback below are exact.
//
// In memory a node is laid out at the start of its block:
//   key (4 bytes), link (4: next node in 25 bits, the block's class in the top 7), total (2),
//   lastIndex (1), age (1), then k entries of (count, symbol) kept as 16-bit values.
// That is 12 + 2k bytes, never more than the 8q + 14 a block of the node's class leaves, so the
// class byte the accounting speaks of travels in the link word instead of a separate header.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "methods/context/large_memory.h"

namespace jq {

// A node reference: (block offset / 8) + 1, or 0 for none. Offsets stay below 256 MiB, so a
// reference fits in 25 bits.
using NodeRef = uint32_t;

struct ContextNode {
    uint32_t key;
    uint32_t link;
    uint16_t total;
    uint8_t lastIndex;
    uint8_t age;
    uint16_t entries[256];  // count in the low byte, symbol in the high byte; lastIndex + 1 used

    static constexpr uint32_t kNextMask = 0x1FFFFFFu;

    NodeRef next() const { return link & kNextMask; }
    void setNext(NodeRef r) { link = (link & ~kNextMask) | r; }
    uint32_t blockClass() const { return link >> 25; }

    unsigned count(unsigned i) const { return entries[i] & 0xFFu; }
    unsigned symbol(unsigned i) const { return entries[i] >> 8; }
    void setCount(unsigned i, unsigned c) {
        entries[i] = static_cast<uint16_t>((entries[i] & 0xFF00u) | c);
    }
    static uint16_t entry(unsigned count, unsigned symbol) {
        return static_cast<uint16_t>(count | (symbol << 8));
    }
    // Bytes the node occupies for the accounting: 12 + 2k.
    static uint32_t bytesFor(unsigned k) { return 12 + 2 * k; }
};

class NodePool {
  public:
    static constexpr int kClasses = 65;

    NodePool() = default;
    ~NodePool() { release(); }
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // Takes size bytes of memory for the pool and empties it; false when memory is short.
    bool create(uint32_t size) {
        release();
        memory_ = static_cast<uint8_t*>(allocateLarge(size));
        if (!memory_) return false;
        size_ = size;
        reset();
        return true;
    }
    void release() {
        std::free(memory_);
        memory_ = nullptr;
        size_ = 0;
    }

    // Everything carved is forgotten at once; nodes are never released one by one here.
    void reset() {
        top_ = 0;
        for (NodeRef& f : free_) f = 0;
    }

    static uint32_t classOf(uint32_t n) { return n <= 15 ? 0 : (n - 8) / 8; }
    static uint32_t blockSize(uint32_t q) { return 8 * q + 16; }

    ContextNode* node(NodeRef r) const {
        return reinterpret_cast<ContextNode*>(memory_ + ((static_cast<size_t>(r) << 3) - 8));
    }

    // A node area of at least n bytes, or 0. Sources in order: the class's free list, fresh
    // carving (stopping one byte short of the end), then the free lists of larger classes.
    NodeRef allocate(uint32_t n) {
        uint32_t q = classOf(n);
        if (NodeRef r = free_[q]) {
            free_[q] = node(r)->next();
            return r;
        }
        uint32_t size = blockSize(q);
        if (top_ + size < size_ - 1) {
            NodeRef r = (top_ >> 3) + 1;
            node(r)->link = q << 25;
            top_ += size;
            return r;
        }
        for (uint32_t c = q + 1; c < kClasses; ++c) {
            if (NodeRef r = free_[c]) {
                free_[c] = node(r)->next();
                return r;  // keeps its own, larger class
            }
        }
        return 0;
    }

    // Gives the block back to the free list of the class it was carved for.
    void free(NodeRef r) {
        ContextNode* n = node(r);
        uint32_t q = n->blockClass();
        n->setNext(free_[q]);
        free_[q] = r;
    }

    // The node itself when its block's class fits n bytes exactly, otherwise a copy in a new
    // block (the old one released), or 0 when no block is left (the old node stays valid).
    NodeRef resize(NodeRef r, uint32_t n) {
        if (!r) return allocate(n);
        ContextNode* old = node(r);
        uint32_t oldClass = old->blockClass();
        if (classOf(n) == oldClass) return r;
        NodeRef nr = allocate(n);
        if (!nr) return 0;
        ContextNode* fresh = node(nr);
        uint32_t freshLink = fresh->link;
        uint32_t used = ContextNode::bytesFor(old->lastIndex + 1u);
        uint32_t copy = used < n ? used : n;
        std::memcpy(fresh, old, copy);
        fresh->link = (old->link & ContextNode::kNextMask) | (freshLink & ~ContextNode::kNextMask);
        free(r);
        return nr;
    }

    uint32_t top() const { return top_; }
    uint32_t size() const { return size_; }
    NodeRef freeHead(uint32_t q) const { return free_[q]; }

    // For tests: pretend the carved area already reaches t.
    void setTopForTest(uint32_t t) { top_ = t; }

  private:
    uint8_t* memory_ = nullptr;
    uint32_t size_ = 0;
    uint32_t top_ = 0;
    NodeRef free_[kClasses] = {};
};

}  // namespace jq
