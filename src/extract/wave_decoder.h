// Block types 7 and 8: WAV files, each coded on its own.
//
// A file's coded form is its RIFF header and every chunk up to the "data" chunk's header as
// plain stream bytes, then the samples range coded by a WaveModel on a coder of their own, then
// the bytes after the samples plain again, then filler up to the file's secondSize stream bytes.
// So a file can be passed over by dropping secondSize bytes. The CRC covers the samples and the
// bytes after them, not the header and chunks before the samples.
#pragma once

#include <cstdint>
#include <memory>

#include "extract/block_decoder.h"

namespace jq {

class WaveDecoder final : public BlockDecoder {
  public:
    static constexpr size_t kChunk = 16384;
    static constexpr uint32_t kProgressStep = 8192;

    ErrorCode start(ArchiveStream& stream, const ExtractOptions& options, const BlockEntry& block,
                    ProgressSink& progress) override;
    ErrorCode finish() override;
    ErrorCode skip(const FileEntry& entry) override;
    ErrorCode extract(const FileEntry& entry) override;

    uint32_t skipBytes() const { return skipBytes_; }

  private:
    // Takes n plain bytes from the stream into buffer_.
    ErrorCode take(size_t n);
    // Takes and drops n plain bytes.
    ErrorCode drop(uint64_t n);

    uint32_t skipBytes_ = 0;
    int variant_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace jq
