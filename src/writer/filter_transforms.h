// Forward transforms of the filters: what the writer applies to a block's bytes before the
// method codes them, so that the reader's filter stages give the plain bytes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/delta_filter.h"
#include "filters/exe_filter.h"

namespace jq {

// Filter 1. Feed the block's files in order, calling beginFile before each (also empty files),
// then finish once at the end of the block.
class ExeForward {
  public:
    void beginFile(uint64_t length) { scanner_.beginFile(length); }
    void put(uint8_t b, std::vector<uint8_t>& out);
    void put(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
        for (size_t i = 0; i < n; ++i) put(data[i], out);
    }
    // When the block ends inside an operand, the reading filter still takes four bytes: the
    // missing ones are appended (they belong to no file) such that the bytes that do belong to a
    // file come back unchanged.
    void finish(std::vector<uint8_t>& out);
    // Operands rewritten so far (for statistics).
    uint64_t converted() const { return converted_; }

  private:
    ExeScanner scanner_;
    uint8_t operand_[4] = {};
    int count_ = 0;
    int32_t position_ = 0, fileLength_ = 0;  // of the instruction whose operand is collected
    uint64_t converted_ = 0;
};

// Filters 2 to 10: each byte becomes its difference from the plain byte `distance` places back.
class DeltaForward {
  public:
    explicit DeltaForward(int distance) : distance_(distance) {}
    uint8_t apply(uint8_t plain) {
        uint8_t x = static_cast<uint8_t>(plain - ring_.reference(distance_));
        ring_.push(plain);
        return x;
    }
    void apply(uint8_t* data, size_t n) {
        for (size_t i = 0; i < n; ++i) data[i] = apply(data[i]);
    }

  private:
    int distance_;
    DeltaHistory ring_;
};

// What an x86 program or library starts like: a PE image for the i386 machine (PE32) or for
// AMD64 (PE32+), an ELF file for EM_386 or, 64-bit or x32, for EM_X86_64; kNone for anything
// else, other machines and headers cut short included. Used when the writer picks filters by
// itself: the exe filter's call and jump operands are the same 32-bit displacements in x86-64
// code, but what they gain there depends on the method.
enum class X86Image { kNone, kPe32, kPe64, kElf32, kElf64 };
X86Image x86ImageOf(const uint8_t* data, size_t n);
inline bool is64BitX86(X86Image i) {
    return i == X86Image::kPe64 || i == X86Image::kElf64;
}

// True for plain text: something to read, no zero byte, and at most one byte in sixteen that is
// neither printable ASCII nor a tab, line or page break (accented letters in a single-byte or
// UTF-8 encoding, the odd control character). Used when the writer picks filters by itself.
bool looksLikeText(const uint8_t* data, size_t n);

}  // namespace jq
