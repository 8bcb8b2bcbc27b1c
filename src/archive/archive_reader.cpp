#include "archive/archive_reader.h"

#include "archive/sections.h"
#include "archive/square_decipher.h"
#include "crypto/key.h"
#include "crypto/wipe.h"
#include "platform/files.h"
#include "platform/ui.h"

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
    e = decodeHeaderBlock(stream_, header_, &damage_);
    if (e < 0) return e;
    e = setUpKey();
    if (e < 0) return e;
    // The script text, when present, is parsed by the script engine from header().

    // The block table follows the header block directly.
    e = decodeBlockTable(stream_, trailer_.blockCount, header_.encrypted() && options_.keySet,
                         blocks_, &damage_);
    if (e < 0) return e;

    e = checkEntryCount();
    if (e < 0) return e;
    int64_t inBlocks = 0;
    for (const auto& b : blocks_) inBlocks += b.fileCount;
    if (inBlocks > static_cast<int64_t>(trailer_.entryCount)) {
        damage_ = "the blocks hold " + std::to_string(inBlocks) + " entries, the catalogue " +
                  std::to_string(trailer_.entryCount);
        return kErrCorruptData;
    }

    e = stream_.seek(trailer_.catalogueVolume, trailer_.cataloguePosition);
    if (e < 0) return e;
    std::string refusal;
    e = decodeCatalogue(stream_, trailer_.entryCount, header_.encrypted() && options_.keySet,
                        catalogue_, options_.memoryBudget, &refusal);
    if (!refusal.empty()) messages_.remark(refusal);
    return e;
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
    return checkComplete();
}

// The header block and the catalogue lie in front of the trailer. Where the trailer places
// either at or past it in its own file, a part in front of the trailer is missing (a download
// cut short at the start of the archive): that is said, rather than only that a read failed.
ErrorCode ArchiveReader::checkComplete() {
    const uint64_t end = stream_.fileSize() - ArchiveTrailer::kSize;
    const struct {
        const char* what;
        uint16_t volume;
        uint64_t position;
    } parts[] = {{"header block", trailer_.headerVolume, trailer_.headerPosition},
                 {"catalogue", trailer_.catalogueVolume, trailer_.cataloguePosition}};
    for (const auto& part : parts) {
        if (part.volume != trailer_.lastVolume) continue;
        const uint64_t at = part.position + (part.volume == 0 ? trailer_.archiveStart : 0);
        if (at < end) continue;
        messages_.setErrorArgument(0, stream_.fileName());
        messages_.setErrorReason("the file is not complete: its archive's " +
                                 std::string(part.what) + " should begin at byte " +
                                 std::to_string(at) + ", and the file has " + std::to_string(end) +
                                 " bytes in front of its trailer (a part is missing)");
        return kErrReadFile;
    }
    return kOk;
}

// Every catalogue entry costs at least four coded bytes (its CRC alone is 32 bits of uniform
// choices), so an entry count above a quarter of the bytes from the catalogue's volume to the
// end of the set (plus the coder's few bytes of slack) cannot be right; it is refused before
// anything is allocated for it.
ErrorCode ArchiveReader::checkEntryCount() {
    uint64_t available = 0;
    for (int v = trailer_.catalogueVolume; v <= trailer_.lastVolume; ++v) {
        FileInfo info;
        if (!getFileInfo(volumeFileName(stream_.baseName(), v, trailer_.lastVolume), info))
            return kOk;  // not there yet: the stream asks for it when it gets there
        available += info.size;
    }
    if (trailer_.entryCount > available / 4 + 16) {
        damage_ = "the catalogue claims " + std::to_string(trailer_.entryCount) + " entries in " +
                  std::to_string(available) + " bytes";
        return kErrCorruptData;
    }
    return kOk;
}

namespace {

void wipeText(std::string& text) {
    secureWipe(text.data(), text.size());
    text.clear();
}

}  // namespace

// Key set-up for encrypted archives: without a key yet, the password (given up front or asked
// for) becomes the key; the stream deciphers with it from now on, and the key must reproduce the
// header block's check value. The password does not outlive this function.
ErrorCode ArchiveReader::setUpKey() {
    if (!header_.encrypted()) return kOk;
    if (!options_.keySet) {
        std::string password;
        bool given = false;
        if (options_.password) {
            password = *options_.password;
            wipeText(*options_.password);
            options_.password.reset();
            given = true;
        } else if (UserInterface* ui = messages_.userInterface()) {
            given = ui->askPassword(password);
        }
        if (!given) {
            wipeText(password);
            return kErrNeedKey;
        }
        // The key comes from the password's code-page bytes, as the Windows dialog gives
        // them; a password the code page cannot hold cannot be the archive's.
        std::string bytes;
        const bool held = passwordToCodePage(password, options_.codePage, bytes);
        wipeText(password);
        if (!held) return kErrBadKey;
        // The password field holds 99 characters.
        const size_t length = bytes.size() < kMaxPasswordLength ? bytes.size() : kMaxPasswordLength;
        deriveKey(reinterpret_cast<const uint8_t*>(bytes.data()), length, options_.key);
        options_.keySet = true;
        wipeText(bytes);
    }
    stream_.setDecipher(std::make_unique<SquareDecipher>(options_.key));
    if (!keyMatchesCheck(options_.key, header_.keyCheck)) return kErrBadKey;
    return kOk;
}

}  // namespace jq
