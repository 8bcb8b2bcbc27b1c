// Block decoders: one per block of the archive, chosen by the block's type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/format.h"
#include "archive/options.h"
#include "coder/error.h"
#include "coder/range_decoder.h"
#include "extract/paths.h"
#include "extract/progress_sink.h"
#include "extract/stage_factory.h"
#include "platform/files.h"

namespace jq {

class BlockDecoder {
  public:
    virtual ~BlockDecoder() = default;

    // Prepares to decode the block at the stream's position.
    virtual ErrorCode start(ArchiveStream& stream, const ExtractOptions& options,
                            const BlockEntry& block, ProgressSink& progress) {
        stream_ = &stream;
        options_ = &options;
        progress_ = &progress;
        (void)block;
        return kOk;
    }
    // Ends the block and releases what start made.
    virtual ErrorCode finish() = 0;
    // The entry will not be written (its bytes still pass by before the next written entry).
    virtual ErrorCode skip(const FileEntry& /*entry*/) { return kOk; }
    // Decodes the entry into output (no output: decode and check only).
    virtual ErrorCode extract(const FileEntry& entry) = 0;

    // Set by writeFile for the entry being written.
    std::string displayName;  // host form, as the user sees it
    std::string fullPath;     // Windows form
    std::string directory;    // Windows form
    std::string root, below;  // Windows form: fullPath split as OutputNames splits it
    std::unique_ptr<File> output;

  protected:
    // Writes decoded bytes to output, if there is one.
    ErrorCode writeOutput(const uint8_t* data, size_t n);

    ArchiveStream* stream_ = nullptr;
    const ExtractOptions* options_ = nullptr;
    ProgressSink* progress_ = nullptr;
};

// Block type 0: entries are directories; nothing is decoded.
class DirectoryDecoder final : public BlockDecoder {
  public:
    ErrorCode finish() override { return kOk; }
    ErrorCode extract(const FileEntry& entry) override;
};

// Block types 1 to 5 and 9 to 13: the files' bytes one after another through one chain.
class SolidDecoder : public BlockDecoder {
  public:
    static constexpr size_t kChunk = 16384;
    static constexpr uint64_t kSkipReport = 8192;

    ErrorCode start(ArchiveStream& stream, const ExtractOptions& options, const BlockEntry& block,
                    ProgressSink& progress) override;
    ErrorCode finish() override;
    ErrorCode skip(const FileEntry& entry) override;
    ErrorCode extract(const FileEntry& entry) override;

    size_t pendingCount() const { return pending_.size(); }

  protected:
    // Decodes and drops the entries passed over since the last extract.
    ErrorCode decodePending();
    // Takes n bytes from the top stage; a read error of the stream ends it too.
    ErrorCode readBytes(uint8_t* dst, size_t n);

    RangeDecoder coder_;
    StageChain chain_;
    bool started_ = false;
    std::vector<const FileEntry*> pending_;
    std::unique_ptr<uint8_t[]> buffer_;
};

// Block type 6: every file is a table of 2376 rows of 216 bytes stored column by column.
class TransposedDecoder final : public SolidDecoder {
  public:
    static constexpr int kRows = 2376;
    static constexpr int kColumns = 216;
    static constexpr size_t kTableSize = size_t{kRows} * kColumns;  // 513216

    ErrorCode extract(const FileEntry& entry) override;
};

// Makes the decoder for a block; sets the block's filter when its type implies one.
std::unique_ptr<BlockDecoder> createDecoder(BlockEntry& block);

}  // namespace jq
