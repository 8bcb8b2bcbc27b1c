// The byte reader over an archive's volumes.
//
// The archive is one continuous byte sequence spread over volume files; the last volume is the
// file the archive was opened from (for a self-extractor, its own executable, where the archive
// starts after archiveStart bytes of program image). Coded bytes are handed out of 32-bit words,
// most significant byte first, so every section begins on a word boundary. While an enciphered
// stretch is read, the words come out of deciphered 16-byte blocks instead.
//
// The file that carries the trailer (the last volume) may be a signed program: its archive then
// ends where the certificate table begins, and the stream reads that file only up to there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/messages.h"
#include "archive/pe_signature.h"
#include "coder/byte_io.h"
#include "coder/error.h"
#include "platform/files.h"

namespace jq {

// Deciphers one 16-byte block in place (the archive's block cipher with the run's key).
class BlockDecipher {
  public:
    virtual ~BlockDecipher() = default;
    virtual void decryptBlock(uint8_t block[16]) const = 0;
};

class ArchiveStream final : public ByteSource {
  public:
    static constexpr size_t kBufferSize = 32768;

    explicit ArchiveStream(MessageCatalogue& messages);
    ~ArchiveStream() override;
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;

    // Opens the file the archive ends in; it counts as volume 0 until setLastVolume. A signed
    // program whose certificate table cannot be right is refused with kErrNotArchive, the
    // reason in signature().problem.
    ErrorCode openStream(const std::string& fileName);
    // Offsets in volume 0 count from archiveStart, in other volumes from the file's start.
    ErrorCode seek(int volume, uint64_t offset);
    // Positions distance bytes before the end of the open volume file (for the last volume, the
    // end of its archive).
    ErrorCode seekFromEnd(uint64_t distance);
    // Raw bytes, bypassing the word reader (for the trailer).
    ErrorCode readBytes(uint8_t* dst, size_t count);

    // The next byte; a failed word fetch is kept in lastError().
    uint8_t getByte() override {
        if (bitPos_ < 0) {
            lastError_ = fetchWord();
            bitPos_ = 31;
        }
        uint8_t b = static_cast<uint8_t>(word_ >> (bitPos_ - 7));
        bitPos_ -= 8;
        ++bytesRead_;
        return b;
    }
    ErrorCode lastError() const override { return lastError_; }
    int mode() const override { return 0; }

    // Drops the rest of the current word (and, while deciphering, of the current block).
    void alignToWord();
    // Begins or ends an enciphered stretch (call alignToWord first).
    void setDecrypting(bool on) { decrypting_ = on; }
    bool decrypting() const { return decrypting_; }
    // The cipher used for enciphered stretches; without one they cannot be read.
    void setDecipher(std::unique_ptr<BlockDecipher> decipher);

    ErrorCode closeStream();

    void setArchiveStart(uint32_t start) { archiveStart_ = start; }
    // From the trailer: the open file is the last volume from now on.
    void setLastVolume(int last) {
        lastVolume_ = last;
        currentVolume_ = last;
    }

    const std::string& baseName() const { return baseName_; }
    const std::string& fileName() const { return fileName_; }
    // The open volume file's length; for the last volume, up to the end of its archive.
    uint64_t fileSize() const { return fileSize_; }
    // The signature of the file that carries the trailer; its contentEnd is where the archive
    // ends in that file.
    const PeSignature& signature() const { return signature_; }
    int currentVolume() const { return currentVolume_; }
    int lastVolume() const { return lastVolume_; }
    uint32_t archiveStart() const { return archiveStart_; }
    uint32_t bytesRead() const { return bytesRead_; }
    // The volume file found missing since the last seek; empty when none was.
    const std::string& missingVolume() const { return missingVolume_; }

  private:
    ErrorCode openVolume(int n);
    void closeVolume();
    ErrorCode openFile(bool carriesTrailer);
    ErrorCode refill(size_t needed);
    ErrorCode fill(size_t needed);
    ErrorCode fetchWord();
    ErrorCode fetchDecipheredWord();
    ErrorCode readError();

    MessageCatalogue& messages_;
    std::string baseName_;
    std::string fileName_;
    std::string missingVolume_;
    std::unique_ptr<File> volumeFile_;
    uint64_t fileSize_ = 0;
    PeSignature signature_;
    uint64_t filePos_ = 0;  // read offset of volumeFile_
    int currentVolume_ = 0;
    int lastVolume_ = 0;
    uint32_t archiveStart_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t readPos_ = 0;
    size_t fillEnd_ = 0;
    uint32_t word_ = 0;
    int bitPos_ = -1;
    ErrorCode lastError_ = kOk;
    ErrorCode failure_ = kOk;  // first failed refill since the last seek
    uint32_t bytesRead_ = 0;

    // Deciphering state.
    std::unique_ptr<BlockDecipher> decipher_;
    bool decrypting_ = false;
    uint8_t plainBlock_[16] = {};
    int wordsUsed_ = 4;
};

}  // namespace jq
