/*
 * Turns the files of one block into coded bytes, with an encoder picked by block type. The calls
 * run start, then beginFile, write and endFile for each file, then finish. In a solid block the
 * bytes pass through a chain of stages into a range coder that writes to the sink, while a CRC and
 * a byte count are kept for the catalogue entry. The transposed encoder reorders each file before
 * using that same path.
 */
#include "writer/block_encoder.h"

#include "coder/crc32.h"
#include "writer/encoder_factory.h"
#include "writer/section_encoders.h"
#include "writer/wave_encoder.h"

namespace jq {

ErrorCode DirectoryBlockEncoder::beginFile(const FileEntry& entry) {
    if (!entry.isDirectory()) {
        why_ = "a directory block holds directories only";
        return kErrWriterInput;
    }
    return kOk;
}

// An empty write is accepted, so a caller may treat a directory like a file of no bytes.
ErrorCode DirectoryBlockEncoder::write(const uint8_t*, size_t n) {
    if (n == 0) return kOk;
    why_ = "a directory has no bytes";
    return kErrWriterInput;
}

ErrorCode DirectoryBlockEncoder::endFile(FileEntry& entry) {
    entry.size = entry.secondSize = 0;
    entry.crc = 0;
    return kOk;
}

ErrorCode SolidBlockEncoder::start(SectionSink& sink, const BlockEntry& block, const uint8_t* key) {
    sink_ = &sink;
    ErrorCode e = makeEncoderChain(block, top_, why_);
    if (e < 0) return e;
    // Enciphering begins before the range coder exists, so whatever the coder emits falls inside
    // the enciphered stretch.
    sink.beginEnciphered(key);
    coder_ = std::make_unique<RangeEncoder>(sink);
    return top_->start(*coder_);
}

// Only the CRC and count restart here; the chain and range coder carry on from file to file.
ErrorCode SolidBlockEncoder::beginFile(const FileEntry& entry) {
    crc_ = kCrcPreset;
    size_ = 0;
    return top_->beginFile(entry.size);
}

ErrorCode SolidBlockEncoder::write(const uint8_t* data, size_t n) {
    crc_ = crcUpdate(crc_, data, n);
    size_ += n;
    return top_->write(data, n);
}

// The size comes from the bytes counted in write, not from the one announced to beginFile.
ErrorCode SolidBlockEncoder::endFile(FileEntry& entry) {
    entry.size = entry.secondSize = size_;
    entry.crc = crcValue(crc_);
    return kOk;
}

ErrorCode SolidBlockEncoder::finish() {
    // The order matters: the stages hand their last bytes to the coder, the coder flushes to the
    // sink, and the word is filled before enciphering ends.
    ErrorCode e = top_->finish();
    if (e < 0) return e;
    coder_->finish();
    sink_->alignToWord();
    sink_->endEnciphered();
    top_.reset();
    coder_.reset();
    return kOk;
}

ErrorCode TransposedBlockEncoder::beginFile(const FileEntry& entry) {
    table_.clear();
    table_.reserve(kFileSize);
    FileEntry stored = entry;
    stored.size = kFileSize;
    return SolidBlockEncoder::beginFile(stored);
}

ErrorCode TransposedBlockEncoder::write(const uint8_t* data, size_t n) {
    if (table_.size() + n > kFileSize) {
        why_ = "a file of a transposed block must be 513216 bytes long";
        return kErrWriterInput;
    }
    // Bytes are only gathered here, since the first column is not complete until the last row has
    // arrived.
    table_.insert(table_.end(), data, data + n);
    return kOk;
}

ErrorCode TransposedBlockEncoder::endFile(FileEntry& entry) {
    if (table_.size() != kFileSize) {
        why_ = "a file of a transposed block must be 513216 bytes long";
        return kErrWriterInput;
    }
    std::vector<uint8_t> column(kRows);
    for (int col = 0; col < kColumns; ++col) {
        // With 216 columns, output byte 1 is table_[216] (row 1, column 0), and column 1 starts at
        // output byte 2376.
        for (int row = 0; row < kRows; ++row)
            column[row] = table_[static_cast<size_t>(row) * kColumns + col];
        ErrorCode e = SolidBlockEncoder::write(column.data(), column.size());
        if (e < 0) return e;
    }
    table_.clear();
    return SolidBlockEncoder::endFile(entry);
}

std::unique_ptr<BlockEncoder> createBlockEncoder(const BlockEntry& block, const char*& why) {
    why = "";
    if (block.type == kBlockDirectory) return std::make_unique<DirectoryBlockEncoder>();
    if (block.type == kBlockTransposed) return std::make_unique<TransposedBlockEncoder>();
    if (block.type >= kBlockAudioFirst && block.type <= kBlockAudioLast)
        return std::make_unique<WaveBlockEncoder>();
    if (block.type < 0 || block.type > kBlockTypeMax) {
        why = "block type outside 0 to 13";
        return nullptr;
    }
    return std::make_unique<SolidBlockEncoder>();
}

}  // namespace jq
