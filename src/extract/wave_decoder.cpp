/*
 * Decodes wave files from a block, one entry per extract call: the header and leading chunks are
 * copied, the samples are rebuilt by a WaveModel fed from a range coder, and the bytes after them
 * are copied again. start comes first and finish last, as finish turns off the decryption that
 * start may have turned on. skip only adds to skipBytes_, and the next extract reads past that
 * many bytes before its own data. All reading and output share buffer_.
 */
#include "extract/wave_decoder.h"

#include "coder/crc32.h"
#include "methods/audio/wave_format.h"
#include "methods/audio/wave_model.h"

namespace jq {

ErrorCode WaveDecoder::start(ArchiveStream& stream, const ExtractOptions& options,
                             const BlockEntry& block, ProgressSink& progress) {
    BlockDecoder::start(stream, options, block, progress);
    skipBytes_ = 0;
    variant_ = block.method;
    if (!buffer_) buffer_.reset(new uint8_t[kChunk]);
    if (options.keySet) {
        // Aligning comes before the switch, here and in finish, so decryption starts and stops on
        // a word boundary.
        stream.alignToWord();
        stream.setDecrypting(true);
    }
    return kOk;
}

ErrorCode WaveDecoder::finish() {
    if (options_ && options_->keySet) {
        stream_->alignToWord();
        stream_->setDecrypting(false);
    }
    return kOk;
}

ErrorCode WaveDecoder::skip(const FileEntry& entry) {
    // Nothing is read yet, so an archive that ends inside a skipped entry is noticed only by the
    // next extract.
    skipBytes_ += static_cast<uint32_t>(entry.secondSize);
    return kOk;
}

ErrorCode WaveDecoder::take(size_t n) {
    // n must not exceed kChunk. The stream's error is checked once after the loop, so on failure
    // the buffer's contents are not usable.
    for (size_t i = 0; i < n; ++i) buffer_[i] = stream_->getByte();
    return stream_->lastError();
}

ErrorCode WaveDecoder::drop(uint64_t n) {
    while (n > 0) {
        const size_t k = n < kChunk ? static_cast<size_t>(n) : kChunk;
        // Dropped bytes overwrite buffer_, so pending output has to be written before drop is
        // called.
        ErrorCode e = take(k);
        if (e < 0) return e;  // the archive ended
        n -= k;
    }
    return kOk;
}

ErrorCode WaveDecoder::extract(const FileEntry& entry) {
    ErrorCode e = drop(skipBytes_);
    if (e < 0) return e;
    skipBytes_ = 0;
    progress_->beginItem(displayName, entry.size);
    progress_->update(0);

    // Taken after the skipped bytes are gone, so that only this entry's bytes count towards its
    // coded length.
    const uint32_t first = stream_->bytesRead();
    // Bytes of the file still to come; wraps like the signed 32-bit count it is.
    uint32_t remaining = static_cast<uint32_t>(entry.size);
    uint64_t written = 0;  // header and chunk bytes, for the progress
    WaveFormat format;

    // The RIFF header and the chunks before the samples, copied through.
    e = take(12);
    if (e < 0) return e;
    if ((e = writeOutput(buffer_.get(), 12)) < 0) return e;
    remaining -= 12;
    written += 12;
    uint32_t dataSize;
    for (;;) {
        if ((e = take(8)) < 0) return e;
        if ((e = writeOutput(buffer_.get(), 8)) < 0) return e;
        remaining -= 8;
        written += 8;
        const uint32_t size = waveLe32(buffer_.get() + 4);
        // The loop stops with the data chunk's contents unread, because they are coded samples and
        // not plain bytes.
        if (isChunk(buffer_.get(), "data")) {
            dataSize = size;
            break;
        }
        const bool fmt = isChunk(buffer_.get(), "fmt ");
        uint8_t head[WaveFormat::kFieldBytes];
        for (uint32_t done = 0; done < size;) {
            const size_t n = size - done < kChunk ? size - done : kChunk;
            if ((e = take(n)) < 0) return e;
            if ((e = writeOutput(buffer_.get(), n)) < 0) return e;
            // done + i is the position within the chunk, so the leading fields are collected even
            // if they straddle two pieces.
            for (size_t i = 0; done + i < sizeof head && i < n; ++i) head[done + i] = buffer_[i];
            done += static_cast<uint32_t>(n);
        }
        if (fmt) format.read(head, size);
        remaining -= size;
        written += size;
    }

    // The samples.
    RangeDecoder coder;
    if ((e = coder.start(*stream_)) < 0) return e;
    // The model needs the fields of the "fmt " chunk, so it can be built only after the chunk
    // loop.
    WaveModel model(format.bits, format.channels, format.rate, variant_);
    if ((e = model.start(coder)) < 0) return e;
    // The checksum starts here: it covers the samples and the bytes after them, not the header or
    // the chunks before.
    uint32_t crc = kCrcPreset;
    size_t fill = 0;
    const bool eightBits = format.sampleBytes() == 1;
    for (uint32_t produced = 0; produced < dataSize;) {
        if (produced % kProgressStep == 0) progress_->update(written + produced);
        int32_t v;
        if ((e = model.readSample(v)) < 0) return e;
        if (eightBits) {
            // Eight-bit samples are stored unsigned: -127 becomes 0 and 128 becomes 255.
            buffer_[fill++] = static_cast<uint8_t>(v + 127);
            produced += 1;
            remaining -= 1;
        } else {
            // Low byte first: -2 is stored as FE FF.
            buffer_[fill++] = static_cast<uint8_t>(v);
            buffer_[fill++] = static_cast<uint8_t>(v >> 8);
            produced += 2;
            remaining -= 2;
        }
        // The 16-bit branch adds two bytes between tests, so kChunk must be even for fill to hit
        // it exactly.
        if (fill == kChunk) {
            if ((e = writeOutput(buffer_.get(), fill)) < 0) return e;
            crc = crcUpdate(crc, buffer_.get(), fill);
            fill = 0;
            // Damaged data may ask for more samples than the archive holds.
            if ((e = stream_->lastError()) < 0) return e;
        }
        // With a dataSize of 0xFFFFFFFF, produced steps from 0xFFFFFFFE to 0, which is still below
        // it, and the loop would start over.
        if (produced == 0) break;  // 16-bit steps wrapped past 2^32
    }
    if ((e = writeOutput(buffer_.get(), fill)) < 0) return e;
    crc = crcUpdate(crc, buffer_.get(), fill);
    model.finish();
    if ((e = coder.finish()) < 0) return e;
    if ((e = stream_->lastError()) < 0) return e;

    // The bytes after the samples.
    while (static_cast<int32_t>(remaining) > 0) {
        const size_t n = remaining < kChunk ? remaining : kChunk;
        if ((e = take(n)) < 0) return e;
        if ((e = writeOutput(buffer_.get(), n)) < 0) return e;
        crc = crcUpdate(crc, buffer_.get(), n);
        remaining -= static_cast<uint32_t>(n);
    }
    progress_->update(entry.size);

    // Filler up to the file's coded length. The count is taken relative to the file's start so
    // that it survives the stream counter wrapping past 2^32.
    const uint32_t consumed = stream_->bytesRead() - first;
    if (consumed < entry.secondSize && (e = drop(entry.secondSize - consumed)) < 0) return e;

    // Compared last, so a mismatch is reported with all output written and the filler already
    // read.
    return crcValue(crc) == entry.crc ? kOk : kErrCrc;
}

}  // namespace jq
