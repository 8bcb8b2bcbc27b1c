/*
 * Decodes the blocks of an archive, with a decoder chosen by block type. For file data, start sets
 * up the range decoder and the stage chain on top of it; extract pulls an entry's bytes through
 * the chain, writes them and checks their CRC. The entries of such a block share one run of bytes,
 * so skip only notes an entry and the next extract decodes the noted ones first. Entries must
 * therefore come in stored order.
 */
#include "extract/block_decoder.h"

#include "coder/crc32.h"
#include "extract/wave_decoder.h"
#include "filters/exe_filter.h"

namespace jq {

ErrorCode BlockDecoder::writeOutput(const uint8_t* data, size_t n) {
    // Having no output counts as success, so extract goes on to check the CRC.
    if (!output || n == 0) return kOk;
    if (!output->write(data, n)) {
        // A write that stores less (a full disk) must not pass for a good extraction.
        return kErrWriteFile;
    }
    return kOk;
}

ErrorCode DirectoryDecoder::extract(const FileEntry& /*entry*/) {
    progress_->beginItem(displayName, 0);
    progress_->update(0);
    if (options_->fullPaths && !options_->testOnly)
        createPlaceDirectory(root, below, hostPathEnvironment());
    return kOk;
}

ErrorCode SolidDecoder::start(ArchiveStream& stream, const ExtractOptions& options,
                              const BlockEntry& block, ProgressSink& progress) {
    BlockDecoder::start(stream, options, block, progress);
    pending_.clear();
    pending_.reserve(50);
    if (!buffer_) buffer_.reset(new uint8_t[kChunk]);
    // Decryption begins on a word boundary and is switched on before coder_ is given the stream.
    if (options.keySet) {
        stream.alignToWord();
        stream.setDecrypting(true);
    }
    ErrorCode e = coder_.start(stream);
    if (e < 0) return e;
    e = makeStageChain(block, chain_);
    if (e < 0) return e;
    e = chain_.top->start(coder_);
    if (e < 0) return e;
    started_ = true;
    return kOk;
}

// chain_ can exist although start failed later on, so its finish runs only if started_ is set. The
// chain is released before its error is returned.
ErrorCode SolidDecoder::finish() {
    if (chain_.top) {
        ErrorCode e = started_ ? chain_.top->finish() : kOk;
        chain_ = StageChain{};
        if (e < 0) return e;
    }
    started_ = false;
    ErrorCode e = coder_.finish();
    if (e < 0) return e;
    if (options_ && options_->keySet) {
        stream_->alignToWord();
        stream_->setDecrypting(false);
    }
    // Entries skipped after the last extract are dropped here without being decoded.
    pending_.clear();
    return kOk;
}

// Keeps a pointer, not a copy: the entry must live until the next extract or finish.
ErrorCode SolidDecoder::skip(const FileEntry& entry) {
    pending_.push_back(&entry);
    return kOk;
}

ErrorCode SolidDecoder::readBytes(uint8_t* dst, size_t n) {
    ErrorCode e = chain_.top->read(dst, n);
    if (e < 0) return e;
    // Past the end of the archive the stream has nothing more to give.
    return stream_->lastError() < 0 ? stream_->lastError() : kOk;
}

ErrorCode SolidDecoder::decodePending() {
    if (pending_.empty()) return kOk;
    uint64_t skipTotal = 0;
    for (const FileEntry* f : pending_) skipTotal += f->size;
    uint64_t counter = 0;
    for (const FileEntry* f : pending_) {
        progress_->beginItem(f->name, skipTotal);
        if (chain_.exeFilter) chain_.exeFilter->beginFile(f->size);
        uint64_t left = f->size;
        while (left > 0) {
            // Reads stop at multiples of 8192 counted over all the skipped files together. Files
            // of 5000 and 6000 bytes give reads of 5000, 3192 and 2808, with progress reported at
            // 0 and 8192.
            if (counter % kSkipReport == 0) progress_->update(counter);
            uint64_t n = kSkipReport - counter % kSkipReport;
            if (n > left) n = left;
            ErrorCode e = readBytes(buffer_.get(), static_cast<size_t>(n));
            if (e < 0) return e;
            counter += n;
            left -= n;
        }
    }
    pending_.clear();
    return kOk;
}

ErrorCode SolidDecoder::extract(const FileEntry& entry) {
    ErrorCode e = decodePending();
    if (e < 0) return e;
    uint32_t crc = kCrcPreset;
    if (chain_.exeFilter) chain_.exeFilter->beginFile(entry.size);
    progress_->beginItem(displayName, entry.size);
    uint64_t done = 0;
    while (done < entry.size) {
        progress_->update(done);
        size_t n = entry.size - done < kChunk ? static_cast<size_t>(entry.size - done) : kChunk;
        e = readBytes(buffer_.get(), n);
        if (e < 0) return e;
        e = writeOutput(buffer_.get(), n);
        if (e < 0) return e;
        crc = crcUpdate(crc, buffer_.get(), n);
        done += n;
    }
    progress_->update(entry.size);
    // The CRC is known only after the last write, so on kErrCrc any output already holds the data.
    return crcValue(crc) == entry.crc ? kOk : kErrCrc;
}

ErrorCode TransposedDecoder::extract(const FileEntry& entry) {
    ErrorCode e = decodePending();
    if (e < 0) return e;
    uint32_t crc = kCrcPreset;
    progress_->beginItem(displayName, entry.size);
    // The whole table is held because the first output row needs a byte from the last column. In
    // column 2, row 1 lands at 1 * 216 + 2 = 218.
    std::unique_ptr<uint8_t[]> table(new uint8_t[kTableSize]);
    for (int col = 0; col < kColumns; ++col) {
        progress_->update(uint64_t{static_cast<uint64_t>(col)} * kRows);
        // One column is kRows bytes of the stream, in row order.
        e = readBytes(buffer_.get(), kRows);
        if (e < 0) return e;
        crc = crcUpdate(crc, buffer_.get(), kRows);
        for (int row = 0; row < kRows; ++row)
            table[size_t{static_cast<size_t>(row)} * kColumns + col] = buffer_[row];
    }
    e = writeOutput(table.get(), kTableSize);
    if (e < 0) return e;
    progress_->update(kTableSize);
    return crcValue(crc) == entry.crc ? kOk : kErrCrc;
}

std::unique_ptr<BlockDecoder> createDecoder(BlockEntry& block) {
    int filter = filterForType(block.type);
    // A negative result keeps the block's own filter. This has to come before start, which builds
    // the chain from the block.
    if (filter >= 0) block.filter = filter;
    switch (block.type) {
        case kBlockDirectory:
            return std::make_unique<DirectoryDecoder>();
        case kBlockTransposed:
            return std::make_unique<TransposedDecoder>();
        case kBlockAudioFirst:
        case kBlockAudioLast:
            return std::make_unique<WaveDecoder>();
        default:
            return std::make_unique<SolidDecoder>();
    }
}

}  // namespace jq
