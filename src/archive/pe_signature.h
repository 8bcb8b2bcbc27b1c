// The certificate table of a signed Windows program, and where the bytes in front of it end.
//
// Signing a program appends a certificate table (WIN_CERTIFICATE records, each starting on an
// 8-byte boundary) to the end of the file, after zero bytes that bring the file to a multiple of
// 8, and points entry 4 of the optional header's data directories, the security directory, at
// it. Unlike the other entries its address is a file offset, and its size the table's length.
// Whatever the program carried at its end before it was signed (a self-extractor's archive) now
// ends where those zero bytes begin.
//
// Everything is read through bounded reads at offsets checked against the file's size; nothing
// is allocated in proportion to the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jq {

// A file read at chosen offsets.
class RandomAccessBytes {
  public:
    virtual ~RandomAccessBytes() = default;
    virtual uint64_t size() const = 0;
    // Reads n bytes at offset; false when they cannot all be read.
    virtual bool readAt(uint64_t offset, uint8_t* dst, size_t n) = 0;
};

// Bytes in memory.
class ByteSpanReader final : public RandomAccessBytes {
  public:
    ByteSpanReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, uint8_t* dst, size_t n) override;

  private:
    const uint8_t* data_;
    size_t size_;
};

struct PeSignature {
    enum class State {
        kUnsigned,  // not a PE image, or one without a certificate table
        kSigned,    // a well-formed table that ends the file
        kBad,       // a security directory that cannot be right; problem says why
    };
    State state = State::kUnsigned;
    // kSigned: where the bytes in front of the table end, the signer's alignment zeros left
    // out (an archive's trailer ends with a non-zero byte, so its end is exact). Otherwise the
    // file's size.
    uint64_t contentEnd = 0;
    // The table as the security directory gives it (kSigned and kBad).
    uint64_t tableOffset = 0;
    uint64_t tableSize = 0;
    // In a PE image: the file offset of the security directory entry (8 bytes); 0 otherwise.
    uint64_t directoryEntry = 0;
    std::string problem;  // kBad: what is wrong, in plain words

    bool isSigned() const { return state == State::kSigned; }
};

// Reads a program's headers and certificate table. A file is a PE image when it starts with
// "MZ", its e_lfanew leads to "PE\0\0", and its optional header is a PE32 or PE32+ one with at
// least 5 data directories. A PE image whose security directory has a size is signed when its
// table lies behind the headers and every section's data, starts on an 8-byte boundary, is a
// multiple of 8 bytes long, is made of whole certificate records and ends exactly where the file
// ends; anything else about it is kBad.
PeSignature readPeSignature(RandomAccessBytes& file);

// The same for the file that carries an archive's trailer, whose archive ends at contentEnd. A
// security directory that does not describe a table at the very end of the file is no signature
// of this file when the file ends with an archive trailer all the same: it belongs to a program
// stored at the start of a plain archive, and the file is read as unsigned, as it always was.
PeSignature archiveSignature(RandomAccessBytes& file);

}  // namespace jq
