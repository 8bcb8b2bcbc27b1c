// The bytes of one archive section (a block's coded data, the header block, the block table,
// the catalogue) on their way into the ArchiveOutput.
//
// The reader fetches 32-bit words counted from the position it seeks to, and drops what is left
// of the current word at the end of each section; so every section here is padded with zero
// bytes to a whole number of words, counted from its own start.
//
// Enciphered stretches (catalogue, block table, block data of an encrypted archive) start on a
// word boundary and occupy whole 16-byte blocks; the StretchEncipherer puts the bytes into the
// blocks in the order the reader hands them out and fills the last block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "coder/byte_io.h"
#include "crypto/stream_cipher.h"
#include "writer/archive_output.h"

namespace jq {

class SectionSink final : public ByteSink {
  public:
    explicit SectionSink(ArchiveOutput& out) : out_(&out), archive_(&out) {}
    // A section coded apart (into memory), to be copied into the archive later as it is: its
    // bytes do not depend on where it will lie.
    explicit SectionSink(ByteSink& out) : out_(&out) {}

    // Starts a section at the output's current position and returns that position (0 in
    // volume 0 for a section coded apart).
    StreamPosition begin();
    void putByte(uint8_t b) override;
    void write(const uint8_t* data, size_t n) {
        for (size_t i = 0; i < n; ++i) putByte(data[i]);
    }
    // Zero bytes up to the next word boundary of the section.
    void alignToWord();
    // The bytes from here up to endEnciphered form an enciphered stretch under the 16-byte key;
    // with a null key they stay plain.
    void beginEnciphered(const uint8_t* key);
    void endEnciphered();
    // Bytes put into the section so far, padding included.
    uint64_t size() const { return count_; }

  private:
    ByteSink* out_;
    ArchiveOutput* archive_ = nullptr;
    uint64_t count_ = 0;
    std::unique_ptr<StretchEncipherer> cipher_;
    uint64_t stretchStart_ = 0;
};

}  // namespace jq
