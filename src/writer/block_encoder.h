// The writing counterparts of the block decoders: one BlockEncoder per block, chosen by the
// block's type, takes the block's files in catalogue order and produces the block's coded data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/format.h"
#include "coder/error.h"
#include "writer/encode_stage.h"
#include "coder/range_encoder.h"
#include "writer/section_sink.h"

namespace jq {

class BlockEncoder {
  public:
    virtual ~BlockEncoder() = default;
    // Starts the block's coded data at the sink's position; key: the archive key when the
    // archive is encrypted (the block's data is then one enciphered stretch).
    virtual ErrorCode start(SectionSink& sink, const BlockEntry& block, const uint8_t* key) = 0;
    // A file's bytes follow in write calls; size is its length when known beforehand.
    virtual ErrorCode beginFile(const FileEntry& entry) = 0;
    virtual ErrorCode write(const uint8_t* data, size_t n) = 0;
    // Completes the entry's size, secondSize and crc as the reader will check them.
    virtual ErrorCode endFile(FileEntry& entry) = 0;
    virtual ErrorCode finish() = 0;
    // Whether the block has coded data at all (directory blocks have none).
    virtual bool hasData() const { return true; }
    // The reason for a kErrWriterInput result.
    const char* why() const { return why_; }

  protected:
    const char* why_ = "";
};

// Type 0: directory entries only; no coded data.
class DirectoryBlockEncoder final : public BlockEncoder {
  public:
    ErrorCode start(SectionSink&, const BlockEntry&, const uint8_t*) override { return kOk; }
    ErrorCode beginFile(const FileEntry& entry) override;
    ErrorCode write(const uint8_t*, size_t n) override;
    ErrorCode endFile(FileEntry& entry) override;
    ErrorCode finish() override { return kOk; }
    bool hasData() const override { return false; }
};

// Types 1 to 5 and 9 to 13: the files' bytes one after another through the block's chain.
class SolidBlockEncoder : public BlockEncoder {
  public:
    ErrorCode start(SectionSink& sink, const BlockEntry& block, const uint8_t* key) override;
    ErrorCode beginFile(const FileEntry& entry) override;
    ErrorCode write(const uint8_t* data, size_t n) override;
    ErrorCode endFile(FileEntry& entry) override;
    ErrorCode finish() override;

  protected:
    SectionSink* sink_ = nullptr;
    std::unique_ptr<RangeEncoder> coder_;
    std::unique_ptr<EncodeStage> top_;
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
};

// Type 6: each file is a table of 2376 rows of 216 bytes (513216 bytes), stored column by
// column; its CRC covers the bytes in that stored order.
class TransposedBlockEncoder final : public SolidBlockEncoder {
  public:
    static constexpr int kRows = 2376;
    static constexpr int kColumns = 216;
    static constexpr size_t kFileSize = size_t{kRows} * kColumns;

    ErrorCode beginFile(const FileEntry& entry) override;
    ErrorCode write(const uint8_t* data, size_t n) override;
    ErrorCode endFile(FileEntry& entry) override;

  private:
    std::vector<uint8_t> table_;
};

// The encoder for the block's type; null (with why set) for types this writer cannot write.
std::unique_ptr<BlockEncoder> createBlockEncoder(const BlockEntry& block, const char*& why);

}  // namespace jq
