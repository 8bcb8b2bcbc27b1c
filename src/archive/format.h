// The records of a JQ archive: trailer, catalogue entry, block table entry and header block,
// plus the small helpers both the reader and the writer need (versions, volume names).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jq {

// The fixed 32-byte record at the very end of an archive (the end of the last volume).
// Multi-byte fields are big-endian; 48-bit positions are stored as their low 32 bits followed
// by their high 16 bits.
struct ArchiveTrailer {
    static constexpr size_t kSize = 32;
    static constexpr uint8_t kMagic0 = 'J';
    static constexpr uint8_t kMagic1 = 'Q';

    uint32_t entryCount = 0;  // 24 bits: number of catalogue entries
    uint16_t catalogueVolume = 0;
    uint64_t cataloguePosition = 0;  // 48 bits
    uint16_t blockCount = 0;
    uint16_t headerVolume = 0;
    uint64_t headerPosition = 0;  // 48 bits
    uint16_t lastVolume = 0;      // 0 for a single-volume archive
    uint32_t archiveStart = 0;    // offset of the archive's first byte in volume 0
    uint8_t versionStage = 0;     // 0 release, 1 beta, 2 alpha, 3 pre-release
    uint8_t majorVersion = 0;     // 6 bits
    uint8_t minorVersion = 0;
    uint8_t build = 0;
    uint8_t magic[2] = {0, 0};

    // The version this program reads (1.02 alpha) and the build it was made for.
    static constexpr uint8_t kReadableStage = 2;
    static constexpr uint8_t kReadableMajor = 1;
    static constexpr uint8_t kReadableMinor = 2;
    static constexpr uint8_t kCurrentBuild = 5;

    bool magicOk() const { return magic[0] == kMagic0 && magic[1] == kMagic1; }
    // Byte 27 and byte 28 as stored.
    uint8_t versionByte() const {
        return static_cast<uint8_t>((versionStage << 6) | (majorVersion & 0x3F));
    }
    bool versionReadable() const {
        return versionByte() == ((kReadableStage << 6) | kReadableMajor) &&
               minorVersion == kReadableMinor;
    }
    // A trailer as this program's own version writes it: 1.02 alpha build 5, magic set.
    static ArchiveTrailer current();
};

// Decodes the 32 stored bytes (magic and version are not checked here).
ArchiveTrailer parseTrailer(const uint8_t bytes[ArchiveTrailer::kSize]);
// Encodes a trailer into its 32 stored bytes.
void serializeTrailer(const ArchiveTrailer& t, uint8_t bytes[ArchiveTrailer::kSize]);

// "", "beta", "alpha" or "pre-release" for the release stages 0 to 3.
const char* versionStageText(int stage);
// The version as the messages show it: "%d.%02d.%02d%s", e.g. "1.03.01beta".
std::string formatVersion(int major, int minor, int build, int stage);

// value in decimal (or lower-case hexadecimal), padded with zeros to at least width characters
// the way printf's "%0*d" and "%0*x" do. The self-extractor formats its few numbers with these
// rather than with the C library's printf, whose floating-point support it does not need.
std::string zeroPadded(long long value, int width);
std::string zeroPaddedHex(unsigned value, int width);

// Attribute bits of a catalogue entry.
inline constexpr uint8_t kAttrReadOnly = 1;
inline constexpr uint8_t kAttrHidden = 2;
inline constexpr uint8_t kAttrSystem = 4;
inline constexpr uint8_t kAttrVolume = 8;
inline constexpr uint8_t kAttrDirectory = 16;
inline constexpr uint8_t kAttrArchive = 32;

// Flag bits of a catalogue entry.
inline constexpr uint8_t kEntryInCatalogue = 2;
inline constexpr uint8_t kEntrySelected = 4;

// One item of the catalogue: a file or a directory.
struct FileEntry {
    std::string name;         // stored path, 8-bit code-page text, '\' separated
    uint64_t size = 0;        // bytes the block delivers for the file
    uint64_t secondSize = 0;  // audio blocks: coded stream bytes of the file
    uint16_t createdDay = 0, createdTime = 0;
    uint16_t modifiedDay = 0, modifiedTime = 0;
    uint16_t accessedDay = 0, accessedTime = 0;
    uint32_t crc = 0;        // complemented CRC-32/BZIP2 of the file's bytes
    uint8_t attributes = 0;  // kAttr* bits, 0 to 63
    uint8_t flags = 0;       // kEntry* bits

    bool isDirectory() const { return (attributes & kAttrDirectory) != 0; }
    bool selected() const { return (flags & kEntrySelected) != 0; }
};

// Block types (which block decoder reads the block).
inline constexpr int kBlockDirectory = 0;
inline constexpr int kBlockTransposed = 6;
inline constexpr int kBlockAudioFirst = 7;
inline constexpr int kBlockAudioLast = 8;
inline constexpr int kBlockTypeMax = 13;

// Methods and filters of a block.
inline constexpr int kMethodStored = 0;
inline constexpr int kMethodLz1 = 1;
inline constexpr int kMethodLz2 = 2;
inline constexpr int kMethodContext = 3;
inline constexpr int kMethodMax = 3;
inline constexpr int kFilterNone = 0;
inline constexpr int kFilterExe = 1;
inline constexpr int kFilterDeltaFirst = 2;  // distance filter - 1
inline constexpr int kFilterDeltaLast = 10;
inline constexpr int kFilterText = 17;        // capital + punctuation (+ line breaks on method 3)
inline constexpr int kFilterLineBreaks = 18;  // line breaks on method 3 only
inline constexpr int kFilterMax = 18;

// One solid block of the block table.
struct BlockEntry {
    uint8_t volume = 0;
    uint64_t position = 0;  // within the volume (volume 0: from archiveStart)
    int type = 0;           // 0 to 13
    int method = 0;         // 0 to 3
    int filter = 0;         // 0 to 18
    int tableSize = 0;      // methods 1, 2: 16 to 16384 in steps of 16
    int bufferSize = 0;     // methods 1, 2, 3: 16384 to 16777216 in steps of 16384
    int modelSize = 0;      // method 3: 1 MiB to 256 MiB in steps of 1 MiB
    int fileCount = 0;      // consecutive catalogue entries of the block
    int present = 0;        // bit 0: method coded; bit 1: filter coded
};

// Header block flags.
inline constexpr uint32_t kHeaderEncrypted = 1;
inline constexpr uint32_t kHeaderScript = 2;

// The archive-wide extras read right after the trailer.
struct HeaderBlock {
    uint32_t flags = 0;
    uint8_t keyCheck[16] = {};
    std::optional<std::string> scriptText;  // present when flags bit 1 is set (may be empty)

    bool encrypted() const { return (flags & kHeaderEncrypted) != 0; }
    bool hasScript() const { return (flags & kHeaderScript) != 0; }
};

// Scripts of this length or more are refused (by the archiver and, as damage, by the reader).
inline constexpr uint32_t kMaxScriptLength = 1u << 20;

// The file of volume n of a set whose last volume is baseName: baseName itself for the last
// volume; otherwise the name with everything from its last '.' (searched in the whole name,
// directory part included) replaced by ".k00" ... ".k99", ".100", ".101", ..., or with that
// suffix appended when the name holds no '.'.
std::string volumeFileName(const std::string& baseName, int n, int lastVolume);

}  // namespace jq
