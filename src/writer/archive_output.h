// The writing side of the archive's byte stream: one continuous sequence of bytes spread over
// volume files of a chosen size, the way the reader's stream joins them again.
//
// Layout rules the reader relies on:
//  - the stream continues from the last byte of volume n straight into the first byte of
//    volume n + 1, so a word or a coded block may straddle a volume end;
//  - the last volume carries the base name and ends with the 32-byte trailer;
//  - a stub (the self-extractor's image) leads the file that carries the base name. With one
//    volume, positions in it count from the end of the stub (archiveStart = stub length). With
//    several, the stub starts the last volume: nothing may run on into it from the volume
//    before, so beginLastVolume closes the continuous part and positions in the last volume
//    count from its file start, stub included.
//
// Every volume is written under a temporary name beside its final one and renamed only when
// the whole archive is complete; a failure removes the temporaries and touches nothing else.
// Replacing an existing set (overwrite), the old set's volumes that the new one does not have
// are removed once the new set is complete. The file that carries a stub gets execute bits
// wherever it has read bits (the Linux self-extractor is run directly).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/format.h"
#include "coder/byte_io.h"
#include "coder/error.h"

namespace jq {

// Where a section starts, as the reader seeks to it: offsets in volume 0 count from
// archiveStart, offsets in other volumes from the start of their file.
struct StreamPosition {
    int volume = 0;
    uint64_t offset = 0;
};

// For a SIGINT or SIGTERM handler: removes the temporary files of the archive being written
// (async-signal-safe). True when there were any.
bool removeTemporaryVolumesNow();

class ArchiveOutput final : public ByteSink {
  public:
    // The reader's volume numbers run to 65535 (trailer), but blocks name their volume in 8 bits.
    static constexpr int kMaxVolumes = 65536;
    static constexpr uint64_t kMinVolumeSize = 64;

    ArchiveOutput() = default;
    ~ArchiveOutput() override;
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    // baseName: the final name of the last volume. volumeSize 0: a single file of any length.
    // overwrite false: refuse when a file of a final name exists already.
    ErrorCode open(const std::string& baseName, uint64_t volumeSize, std::vector<uint8_t> stub,
                   bool overwrite);

    // Appends to the continuous stream, opening the next volume whenever one is full.
    void putByte(uint8_t b) override;
    void write(const uint8_t* data, size_t n);

    // Where the next byte will go. A full volume is left first, so a section never starts at
    // the very end of a volume.
    StreamPosition position();

    // With volumeSize kManualVolumes volumes end only here: the next byte starts a new one.
    ErrorCode startNextVolume();
    static constexpr uint64_t kManualVolumes = ~0ull;

    // With a stub and several volumes: ends the continuous part; the next bytes follow the stub
    // at the start of the last volume (which then takes no size limit). Otherwise does nothing.
    ErrorCode beginLastVolume();

    // Fills in the trailer's lastVolume and archiveStart, writes it as the last 32 bytes of the
    // last volume, closes and renames everything.
    ErrorCode finish(ArchiveTrailer trailer);

    // Removes every temporary file; the archive is not written.
    void abandon();

    int currentVolume() const { return volume_; }
    // Offset of the archive's first byte in the file of volume 0.
    uint32_t archiveStart() const { return archiveStart_; }
    bool multiVolume() const { return volumeSize_ != 0; }
    // The first failure's code (0 while all is well) and the file it concerns.
    ErrorCode error() const { return error_; }
    const std::string& errorFile() const { return errorFile_; }
    // Final names of the files written, volume 0 first (valid after finish).
    const std::vector<std::string>& fileNames() const { return finalNames_; }

  private:
    ErrorCode openVolume();
    ErrorCode closeVolume();
    void flushBuffer();
    void fail(ErrorCode code, const std::string& file);
    std::string tempName(int volume) const;
    // The name the open volume's file will carry.
    std::string volumeName() const;

    std::string baseName_;
    int oldLastVolume_ = 0;  // of the set being replaced
    uint64_t volumeSize_ = 0;
    std::vector<uint8_t> stub_;
    bool overwrite_ = false;
    bool open_ = false;
    bool inLastVolume_ = false;  // the stub volume has begun
    uint32_t archiveStart_ = 0;

    std::FILE* file_ = nullptr;
    int volume_ = -1;
    uint64_t volumeBytes_ = 0;  // bytes in the open volume file, stub included
    std::vector<std::string> temps_;
    std::vector<std::string> finalNames_;
    std::vector<uint8_t> buffer_;

    ErrorCode error_ = kOk;
    std::string errorFile_;
};

}  // namespace jq
