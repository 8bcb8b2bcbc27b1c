/*
 * Decodes the parts of an archive that describe its contents: the header with its optional script,
 * the table of blocks and the catalogue of files. Compressed data goes through a single
 * RangeDecoder per section, which the EscapeModel and LzStage objects take turns reading from. The
 * order of reads is the format itself, so loops that look mergeable must stay apart. Values are
 * mostly stored in columns, one field or one byte position for all entries before the next.
 * Failures are negative codes, and a last look at the stream's own error ends each successful
 * path.
 */
#include "archive/sections.h"

#include <memory>

#include "coder/escape_model.h"
#include "coder/range_decoder.h"
#include "methods/lz/lz_stage.h"

namespace jq {

namespace {

// Lowest byte first: 2C 01 00 00 gives 300. A failed read is not reported here, so callers look at
// stream.lastError().
uint32_t readLittleEndian32(ArchiveStream& stream) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{stream.getByte()} << (8 * i);
    return v;
}

// Brackets an enciphered stretch of an encrypted archive.
void beginStretch(ArchiveStream& stream, bool encrypted) {
    // A plain archive is left at its current position. For an encrypted one the alignment comes
    // first, so deciphering starts on a word boundary.
    if (!encrypted) return;
    stream.alignToWord();
    stream.setDecrypting(true);
}

// Unlike beginStretch this aligns plain archives too, so whatever follows the section starts on a
// word boundary in both kinds.
void endStretch(ArchiveStream& stream, bool encrypted) {
    stream.alignToWord();
    if (!encrypted) return;
    stream.alignToWord();
    stream.setDecrypting(false);
}

// Reads one byte from an LZ stage, stopping at the first error.
struct ByteReader {
    DecodeStage& stage;
    ErrorCode error = kOk;
    // After an error the stage is no longer touched and every call gives 0, so long loops can run
    // to their end and check error once.
    uint8_t next() {
        int b = 0;
        if (error >= 0) {
            ErrorCode e = stage.readByte(b);
            if (e < 0) error = e;
        }
        return static_cast<uint8_t>(b);
    }
};

}  // namespace

// Read without deciphering, since the flags that tell whether the archive is encrypted are in
// here.
ErrorCode decodeHeaderBlock(ArchiveStream& stream, HeaderBlock& header, std::string* damage) {
    header.flags = readLittleEndian32(stream);
    if (header.encrypted())
        for (auto& b : header.keyCheck) b = stream.getByte();
    // A header object used before must not keep its old script; the new one is stored only after
    // it has decoded completely.
    header.scriptText.reset();
    if (header.hasScript()) {
        uint32_t length = readLittleEndian32(stream);
        // The length means nothing if its bytes could not be read, so this check precedes its use.
        if (stream.lastError() < 0) return stream.lastError();
        // The archiver refuses scripts of 1 MB or more; a larger length is damage.
        if (length >= kMaxScriptLength) {
            if (damage) *damage = "a script of " + std::to_string(length) + " bytes";
            return kErrCorruptData;
        }
        RangeDecoder coder;
        ErrorCode e = coder.start(stream);
        if (e < 0) return e;
        LzStage stage(256, 1048576);
        e = stage.start(coder);
        if (e < 0) return e;
        std::string text(length, '\0');
        if (length > 0) e = stage.read(reinterpret_cast<uint8_t*>(text.data()), length);
        // Both finishes run even when the read failed, and e keeps the earliest error.
        ErrorCode f = stage.finish();
        if (e >= 0) e = f;
        f = coder.finish();
        if (e >= 0) e = f;
        if (e < 0) return e;
        header.scriptText = std::move(text);
    }
    stream.alignToWord();
    return stream.lastError() < 0 ? stream.lastError() : kOk;
}

ErrorCode decodeBlockTable(ArchiveStream& stream, int blockCount, bool encrypted,
                           std::vector<BlockEntry>& blocks, std::string* damage) {
    EscapeModel m(256, 2000, 200, 8000);
    beginStretch(stream, encrypted);
    blocks.assign(blockCount, BlockEntry{});
    RangeDecoder coder;
    ErrorCode e = coder.start(stream);
    if (e < 0) return e;
    e = m.start(coder);
    if (e < 0) return e;

    // Once e holds an error nothing more is decoded, and the false result lets each loop return e
    // at once.
    auto decode = [&](int highest, int& out) {
        if (e >= 0) {
            ErrorCode r = m.decode(out, highest);
            if (r < 0) e = r;
        }
        return e >= 0;
    };
    // A uniform choice among n values; damaged data can give more, which is refused before the
    // value is used.
    auto choice = [&](uint32_t n, const char* what, int block) {
        const uint32_t v = coder.uniform(n);
        // Only the first error is kept, so the damage text always describes the code that is
        // returned.
        if (v >= n && e >= 0) {
            e = kErrCorruptData;
            if (damage)
                *damage = std::string("block ") + std::to_string(block) + ": " + what + " choice " +
                          std::to_string(v) + " of " + std::to_string(n);
        }
        return v < n ? static_cast<int>(v) : 0;
    };
    int symbol = 0;
    for (int i = 0; i < blockCount; ++i) {
        if (i == 0) {
            blocks[0].volume = static_cast<uint8_t>(choice(256, "volume", 0));
            if (e < 0) return e;
        } else {
            if (!decode(255, symbol)) return e;
            // Stored as the difference from the previous block, modulo 256: after volume 3, a
            // symbol of 255 gives 2.
            blocks[i].volume = static_cast<uint8_t>(blocks[i - 1].volume + symbol);
        }
    }
    // Highest byte first, one byte position for all blocks at a time: 01 then 2C ends as 300.
    for (int byte = 7; byte >= 0; --byte) {
        for (int i = 0; i < blockCount; ++i) {
            if (!decode(255, symbol)) return e;
            BlockEntry& b = blocks[i];
            b.position = (b.position << 8) | static_cast<uint64_t>(symbol);
            // Within one volume a position is stored as the distance from the previous block.
            if (byte == 0 && i > 0 && b.volume == blocks[i - 1].volume)
                b.position += blocks[i - 1].position;
        }
    }
    for (auto& b : blocks)
        if (!decode(kBlockTypeMax, b.type)) return e;
    for (auto& b : blocks)
        if (!decode(3, b.present)) return e;
    // Bit 0 of present announces a method, bit 1 a filter. With present 2 the block has no stored
    // method and keeps the default.
    for (auto& b : blocks)
        if ((b.present & 1) && !decode(kMethodMax, b.method)) return e;
    for (auto& b : blocks)
        if ((b.present & 2) && !decode(kFilterMax, b.filter)) return e;
    e = m.finish();
    if (e < 0) return e;

    // From here on values come straight from the range coder. Each is stored one less than its
    // count of units: a table choice of 0 means 16 bytes and 1023 means 16384.
    for (int i = 0; i < blockCount && e >= 0; ++i) {
        BlockEntry& b = blocks[i];
        if (b.method == kMethodLz1 || b.method == kMethodLz2)
            b.tableSize = (choice(1024, "table size", i) + 1) * 16;
        if (b.method > 0) b.bufferSize = (choice(1024, "buffer size", i) + 1) * 16384;
        if (b.method == kMethodContext) b.modelSize = (choice(256, "model size", i) + 1) * 1048576;
    }
    for (int i = 0; i < blockCount && e >= 0; ++i) {
        BlockEntry& b = blocks[i];
        // One even choice picks the long form, 12 + 12 + 7 bits, which just fits a positive int: u
        // 5, v 1, w 0 give 4101. The short form holds 0 to 127.
        if (coder.decodeEven() == 1) {
            const int u = choice(4096, "file count", i);
            const int v = choice(4096, "file count", i);
            const int w = choice(128, "file count", i);
            b.fileCount = u + (v << 12) + (w << 24);
        } else {
            b.fileCount = choice(128, "file count", i);
        }
    }
    if (e < 0) return e;
    e = coder.finish();
    if (e < 0) return e;
    endStretch(stream, encrypted);
    return stream.lastError() < 0 ? stream.lastError() : kOk;
}

// The 16 bits added per entry are for the list of name lengths. With 64-bit arithmetic a 32-bit
// entry count cannot overflow the product.
uint64_t catalogueMemory(uint64_t entryCount, uint64_t longNameBytes) {
    return entryCount * (sizeof(FileEntry) + sizeof(uint16_t)) + longNameBytes;
}

ErrorCode decodeCatalogue(ArchiveStream& stream, uint32_t entryCount, bool encrypted,
                          std::vector<FileEntry>& entries, uint64_t memoryBudget,
                          std::string* refusal) {
    // A budget of 0 sets no limit. The refusal text rounds both amounts down to whole megabytes.
    auto overBudget = [&](uint64_t need) {
        if (memoryBudget == 0 || need <= memoryBudget) return false;
        if (refusal)
            *refusal = "the catalogue needs " + std::to_string(need >> 20) +
                       " MB, more than the memory budget of " + std::to_string(memoryBudget >> 20) +
                       " MB";
        return true;
    };
    beginStretch(stream, encrypted);
    // Checked before the entries are allocated, and again below once the name lengths are known
    // but before any name is.
    if (overBudget(catalogueMemory(entryCount, 0))) return kErrOutOfMemory;
    entries.assign(entryCount, FileEntry{});
    RangeDecoder coder;
    ErrorCode e = coder.start(stream);
    if (e < 0) return e;
    EscapeModel m(4096, 2000, 200, 8000);
    e = m.start(coder);
    if (e < 0) return e;
    std::vector<uint16_t> lengths(entryCount);
    for (auto& len : lengths) {
        int v = 0;
        e = m.decode(v, 4000);
        if (e < 0) return e;
        len = static_cast<uint16_t>(v);
    }
    m.finish();
    // A name longer than a string keeps inside itself takes its own allocation.
    const size_t inside = std::string().capacity();
    uint64_t longNames = 0;
    // The extra byte is the terminator. Where a string keeps 15 characters inside, a name of 15
    // adds nothing and one of 16 adds 17.
    for (uint16_t len : lengths)
        if (len > inside) longNames += len + 1u;
    if (overBudget(catalogueMemory(entryCount, longNames))) return kErrOutOfMemory;

    LzStage s(256, 2048000);
    e = s.start(coder);
    if (e < 0) return e;
    ByteReader in{s};
    for (uint32_t i = 0; i < entryCount; ++i) {
        FileEntry& f = entries[i];
        f.name.resize(lengths[i]);
        if (lengths[i] > 0) {
            e = s.read(reinterpret_cast<uint8_t*>(f.name.data()), lengths[i]);
            if (e < 0) return e;
        }
        f.flags = kEntryInCatalogue | kEntrySelected;
    }
    // For each byte position, highest first, every entry gives a byte of size and then one of
    // secondSize.
    for (int byte = 7; byte >= 0; --byte) {
        for (auto& f : entries) {
            f.size = (f.size << 8) | in.next();
            f.secondSize = (f.secondSize << 8) | in.next();
        }
    }
    // Must run before lowBytes for the same fields: this one assigns, the other only ORs in. 2A
    // then 10 gives 0x2A10.
    auto highBytes = [&](uint16_t FileEntry::*a, uint16_t FileEntry::*b, uint16_t FileEntry::*c) {
        for (auto& f : entries) {
            f.*a = static_cast<uint16_t>(in.next() << 8);
            f.*b = static_cast<uint16_t>(in.next() << 8);
            f.*c = static_cast<uint16_t>(in.next() << 8);
        }
    };
    auto lowBytes = [&](uint16_t FileEntry::*a, uint16_t FileEntry::*b, uint16_t FileEntry::*c) {
        for (auto& f : entries) {
            f.*a |= in.next();
            f.*b |= in.next();
            f.*c |= in.next();
        }
    };
    highBytes(&FileEntry::createdDay, &FileEntry::modifiedDay, &FileEntry::accessedDay);
    lowBytes(&FileEntry::createdDay, &FileEntry::modifiedDay, &FileEntry::accessedDay);
    highBytes(&FileEntry::createdTime, &FileEntry::modifiedTime, &FileEntry::accessedTime);
    lowBytes(&FileEntry::createdTime, &FileEntry::modifiedTime, &FileEntry::accessedTime);
    // Covers all the sizes, days and times above, whose loops do not check for themselves.
    if (in.error < 0) return in.error;
    e = s.finish();
    if (e < 0) return e;

    // The LZ stage has to be finished first, because the model continues on the same range coder.
    e = m.start(coder);
    if (e < 0) return e;
    for (auto& f : entries) {
        int v = 0;
        e = m.decode(v, 63);
        if (e < 0) return e;
        f.attributes = static_cast<uint8_t>(v);
    }
    m.finish();
    for (auto& f : entries) {
        uint32_t a = coder.uniform(256);
        uint32_t b = coder.uniform(4096);
        uint32_t c = coder.uniform(4096);
        // Pieces of 8, 12 and 12 bits: 0x12, 0x345 and 0x678 make 0x12345678.
        f.crc = (a << 24) + (b << 12) + c;
    }
    e = coder.finish();
    if (e < 0) return e;
    endStretch(stream, encrypted);
    return stream.lastError() < 0 ? stream.lastError() : kOk;
}

}  // namespace jq
