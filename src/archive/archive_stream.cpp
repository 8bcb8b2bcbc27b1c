/*
 * Feeds archive bytes to its callers along two paths that share one buffer: fetchWord hands out
 * 32-bit words for getByte, and readBytes copies raw bytes. Both run through refill and fill,
 * which step to the next volume file when the open one is used up. openStream comes first and
 * takes the file as a single-volume set; the offsets and the volume count take effect once the
 * caller has set them from the trailer. A seek empties the buffer and clears the stored failure,
 * so it is also the way to go on after an error.
 */
#include "archive/archive_stream.h"

#include <cstring>

#include "archive/format.h"
#include "platform/ui.h"

namespace jq {

ArchiveStream::ArchiveStream(MessageCatalogue& messages)
    : messages_(messages), buffer_(new uint8_t[kBufferSize]) {}

ArchiveStream::~ArchiveStream() = default;

void ArchiveStream::setDecipher(std::unique_ptr<BlockDecipher> decipher) {
    decipher_ = std::move(decipher);
}

namespace {

// The open volume file, read at chosen offsets.
class VolumeBytes final : public RandomAccessBytes {
  public:
    explicit VolumeBytes(File& file) : file_(file), size_(file.size()) {}
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, uint8_t* dst, size_t n) override {
        // The order of the tests matters: size_ - offset cannot wrap below zero once offset >
        // size_ has been ruled out.
        if (offset > size_ || n > size_ - offset || !file_.seek(offset)) return false;
        // A read may deliver less than was asked, so it is repeated until n bytes are there; a
        // read of zero bytes counts as failure, which also keeps the loop from running forever.
        while (n > 0) {
            size_t got = 0;
            if (!file_.read(dst, n, got) || got == 0) return false;
            dst += got;
            n -= got;
        }
        return true;
    }

  private:
    File& file_;
    uint64_t size_;
};

}  // namespace

ErrorCode ArchiveStream::openFile(bool carriesTrailer) {
    volumeFile_ = openFileForReading(fileName_);
    if (!volumeFile_) {
        messages_.setErrorArgument(0, fileName_);
        return kErrOpenFile;
    }
    fileSize_ = volumeFile_->size();
    filePos_ = 0;
    // For the other volumes signature_ keeps what was found in the file with the trailer, so
    // signature() stays valid while they are read.
    if (!carriesTrailer) return kOk;
    // The archive in the file that carries the trailer ends in front of a certificate table.
    VolumeBytes bytes(*volumeFile_);
    signature_ = archiveSignature(bytes);
    if (signature_.state == PeSignature::State::kBad) return kErrNotArchive;
    // From here on the certificate table does not exist for the stream: fill stops at fileSize_
    // and seekFromEnd counts back from it.
    fileSize_ = signature_.contentEnd;
    // The signature check moved the file position, while filePos_ says 0; both must agree before
    // fill reads.
    if (!volumeFile_->seek(0)) {
        messages_.setErrorArgument(0, fileName_);
        return kErrReadFile;
    }
    return kOk;
}

ErrorCode ArchiveStream::openStream(const std::string& fileName) {
    bitPos_ = -1;
    lastError_ = kOk;
    failure_ = kOk;
    bytesRead_ = 0;
    // With both numbers 0 the opened file is volume 0 and also the last one, so reading past its
    // end is an error and not a request for another volume.
    currentVolume_ = lastVolume_ = 0;
    archiveStart_ = 0;
    readPos_ = fillEnd_ = 0;
    decrypting_ = false;
    wordsUsed_ = 4;
    baseName_ = fileName_ = fileName;
    signature_ = PeSignature();
    return openFile(true);
}

ErrorCode ArchiveStream::openVolume(int n) {
    currentVolume_ = n;
    if (n == 0) bytesRead_ = 0;
    fileName_ = volumeFileName(baseName_, n, lastVolume_);
    // A missing volume is asked for until it is there, or until the user gives up.
    while (!pathExists(fileName_)) {
        UserInterface* ui = messages_.userInterface();
        messages_.setMessageArgument(1, static_cast<long long>(n));
        // Without a user interface nobody can supply the volume, so the first miss ends the loop.
        // The name is kept in missingVolume_ for the caller.
        if (!ui || !ui->requestVolume(messages_.message(kMsgInsertVolume), fileName_)) {
            messages_.setErrorArgument(0, fileName_);
            missingVolume_ = fileName_;
            return kErrOpenFile;
        }
    }
    ErrorCode e = openFile(n == lastVolume_);
    if (e < 0) return e;
    messages_.notify(n > 0 ? kMsgNextVolume : kMsgFirstVolume);
    return kOk;
}

void ArchiveStream::closeVolume() {
    if (volumeFile_) volumeFile_->close();
    volumeFile_.reset();
}

ErrorCode ArchiveStream::readError() {
    messages_.setErrorArgument(0, fileName_);
    return kErrReadFile;
}

ErrorCode ArchiveStream::refill(size_t needed) {
    // Once failure_ is set, fill returns it at once and touches neither the buffer nor the file.
    ErrorCode e = fill(needed);
    // The first failure stays until the next seek, so that it is the one reported.
    if (e < 0 && failure_ >= 0) failure_ = e;
    return failure_ < 0 ? failure_ : e;
}

ErrorCode ArchiveStream::fill(size_t needed) {
    if (failure_ < 0) return failure_;
    // The unread tail moves to the front because a word or cipher block may straddle two fills, or
    // even two volumes: with 2 bytes left in one volume, the first 2 of the next complete the
    // word.
    std::memmove(buffer_.get(), buffer_.get() + readPos_, fillEnd_ - readPos_);
    fillEnd_ -= readPos_;
    readPos_ = 0;
    while (fillEnd_ < needed) {
        if (!volumeFile_) return readError();
        uint64_t remaining = fileSize_ > filePos_ ? fileSize_ - filePos_ : 0;
        if (remaining == 0) {
            // Past the end of the last volume there is nothing more to read.
            if (currentVolume_ >= lastVolume_) return readError();
            closeVolume();
            ErrorCode e = openVolume(currentVolume_ + 1);
            if (e < 0) return e;
            remaining = fileSize_;
        }
        // There is always room here, since the callers need at most 16 bytes and fillEnd_ is still
        // below that.
        size_t count = kBufferSize - fillEnd_;
        if (remaining < count) count = static_cast<size_t>(remaining);
        size_t got = 0;
        bool ok = volumeFile_->read(buffer_.get() + fillEnd_, count, got);
        filePos_ += got;
        fillEnd_ += got;
        // count never exceeds what the volume should still hold, so a short read means the file
        // could not deliver its bytes.
        if (!ok || got < count) return readError();
    }
    return kOk;
}

ErrorCode ArchiveStream::fetchWord() {
    if (decrypting_) return fetchDecipheredWord();
    if (fillEnd_ - readPos_ < 4) {
        ErrorCode e = refill(4);
        if (e < 0) return e;
    }
    const uint8_t* p = buffer_.get() + readPos_;
    word_ = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    readPos_ += 4;
    return kOk;
}

ErrorCode ArchiveStream::fetchDecipheredWord() {
    // A count of 4 means that plainBlock_ is used up. It stays 4 when the key or the data is
    // missing, so a later call tries again instead of handing out stale words.
    if (wordsUsed_ == 4) {
        if (!decipher_) return kErrNeedKey;
        if (fillEnd_ - readPos_ < 16) {
            ErrorCode e = refill(16);
            if (e < 0) return e;
        }
        std::memcpy(plainBlock_, buffer_.get() + readPos_, 16);
        decipher_->decryptBlock(plainBlock_);
        readPos_ += 16;
        wordsUsed_ = 0;
    }
    // Words of a deciphered block are read with their first byte least significant.
    const uint8_t* p = plainBlock_ + 4 * wordsUsed_;
    word_ = (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    ++wordsUsed_;
    return kOk;
}

void ArchiveStream::alignToWord() {
    // Skipped bytes count as read. After one byte of a word bitPos_ is 23, so (23 + 1) / 8 adds
    // the 3 left over; at -1 nothing is added.
    bytesRead_ += static_cast<uint32_t>((bitPos_ + 1) / 8);
    bitPos_ = -1;
    if (decrypting_ && wordsUsed_ <= 3) {
        // After the first word of a block wordsUsed_ is 1, and the 12 bytes of the other three
        // words are added.
        bytesRead_ += static_cast<uint32_t>(4 * (4 - wordsUsed_));
        wordsUsed_ = 4;
    }
}

ErrorCode ArchiveStream::seek(int volume, uint64_t offset) {
    // The rest of the current word must go as well as the buffer, or getByte would first hand out
    // bytes from the old position.
    alignToWord();
    readPos_ = fillEnd_ = 0;
    failure_ = kOk;
    missingVolume_.clear();
    if (volume == 0) offset += archiveStart_;
    if (volume < 0 || volume > lastVolume_) {
        // No such volume in this set: a damaged position, not a disk to ask for.
        messages_.setErrorArgument(0, volumeFileName(baseName_, volume, lastVolume_));
        return kErrOpenFile;
    }
    // After setLastVolume the open file already bears the last volume's number, so a seek within
    // it reopens nothing.
    if (volume != currentVolume_ || !volumeFile_) {
        closeVolume();
        ErrorCode e = openVolume(volume);
        if (e < 0) return e;
    }
    // A position past the end leaves nothing to read there; the next read reports it.
    if (!volumeFile_->seek(offset)) return kOk;
    filePos_ = offset;
    return kOk;
}

ErrorCode ArchiveStream::seekFromEnd(uint64_t distance) {
    // seek adds archiveStart_ in volume 0, so there the distance holds only while archiveStart_ is
    // still 0, as openStream leaves it. A file shorter than distance is read from its start.
    uint64_t offset = fileSize_ > distance ? fileSize_ - distance : 0;
    return seek(currentVolume_, offset);
}

ErrorCode ArchiveStream::readBytes(uint8_t* dst, size_t count) {
    while (count > 0) {
        // Bytes already buffered are used up first; refill(1) then carries the copy across volume
        // ends. Bytes left in word_ are not seen here, so call this on a word boundary.
        if (readPos_ == fillEnd_) {
            ErrorCode e = refill(1);
            if (e < 0) return e;
        }
        size_t n = fillEnd_ - readPos_;
        if (n > count) n = count;
        std::memcpy(dst, buffer_.get() + readPos_, n);
        readPos_ += n;
        dst += n;
        count -= n;
    }
    return kOk;
}

ErrorCode ArchiveStream::closeStream() {
    alignToWord();
    closeVolume();
    return kOk;
}

}  // namespace jq
