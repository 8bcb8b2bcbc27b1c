#include "archive/archive_reader.h"

#include "archive/sections.h"
#include "platform/files.h"

namespace jq {

ArchiveReader::ArchiveReader(ExtractOptions& options, MessageCatalogue& messages)
    : options_(options), messages_(messages), stream_(messages) {}

ErrorCode ArchiveReader::openArchive(const std::string& fileName) {
    ErrorCode e = stream_.openStream(fileName);
    if (e < 0) return e;
    e = readTrailer();
    if (e < 0) return e;

    e = stream_.seek(trailer_.headerVolume, trailer_.headerPosition);
    if (e < 0) return e;
    e = decodeHeaderBlock(stream_, header_);
    if (e < 0) return e;
    e = setUpKey();
    if (e < 0) return e;
    // The script text, when present, is parsed by the script engine from header().

    // The block table follows the header block directly.
    e = decodeBlockTable(stream_, trailer_.blockCount, header_.encrypted() && options_.keySet,
                         blocks_);
    if (e < 0) return e;

    e = checkEntryCount();
    if (e < 0) return e;
    int64_t inBlocks = 0;
    for (const auto& b : blocks_) inBlocks += b.fileCount;
    if (inBlocks > static_cast<int64_t>(trailer_.entryCount)) return kErrCorruptData;

    e = stream_.seek(trailer_.catalogueVolume, trailer_.cataloguePosition);
    if (e < 0) return e;
    return decodeCatalogue(stream_, trailer_.entryCount, header_.encrypted() && options_.keySet,
                           catalogue_);
}

ErrorCode ArchiveReader::readTrailer() {
    if (stream_.fileSize() < ArchiveTrailer::kSize) return kErrNotArchive;
    uint8_t bytes[ArchiveTrailer::kSize];
    ErrorCode e = stream_.seekFromEnd(ArchiveTrailer::kSize);
    if (e < 0) return e;
    e = stream_.readBytes(bytes, sizeof bytes);
    if (e < 0) return e;
    trailer_ = parseTrailer(bytes);
    stream_.setArchiveStart(trailer_.archiveStart);
    if (!trailer_.magicOk()) return kErrNotArchive;
    if (!trailer_.versionReadable()) {
        messages_.setErrorArgument(1, formatVersion(trailer_.majorVersion, trailer_.minorVersion,
                                                    trailer_.build, trailer_.versionStage));
        return kErrWrongVersion;
    }
    if (trailer_.build != ArchiveTrailer::kCurrentBuild) {
        messages_.setMessageArgument(1, static_cast<long long>(trailer_.build));
        messages_.notify(kMsgOtherBuild);
    }
    stream_.setLastVolume(trailer_.lastVolume);
    return kOk;
}

// Every catalogue entry costs coded bytes (its CRC alone is 32 bits of uniform choices), so an
// entry count above the number of bytes from the catalogue's position to the end of the set
// cannot be right; it is refused before anything is allocated for it.
ErrorCode ArchiveReader::checkEntryCount() const {
    uint64_t available = 0;
    for (int v = trailer_.catalogueVolume; v <= trailer_.lastVolume; ++v) {
        FileInfo info;
        if (!getFileInfo(volumeFileName(stream_.baseName(), v, trailer_.lastVolume), info))
            return kOk;  // not there yet: the stream asks for it when it gets there
        available += info.size;
    }
    if (trailer_.entryCount > available) return kErrCorruptData;
    return kOk;
}

// Key set-up for encrypted archives: the password is turned into the key, checked against the
// header block's key check value, and the stream gets the matching decipher. Until the cipher
// is part of this program, an encrypted archive cannot be opened.
ErrorCode ArchiveReader::setUpKey() {
    if (!header_.encrypted()) return kOk;
    return kErrNeedKey;
}

}  // namespace jq
