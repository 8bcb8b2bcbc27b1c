/*
 * Encodes an archive's header block, block table and catalogue into a SectionSink. Each encoder
 * runs one RangeEncoder over the sink and sends everything it codes, whether through an escape
 * model, an LZ stage or as plain choices, through that coder in turn. A model or stage is finished
 * before the next user of the coder begins, and the coder is finished before the sink is aligned.
 * The block table and the catalogue are stored mostly by column, one field or one byte of a field
 * for all entries. An error return can leave bytes already written in the sink.
 */
#include "writer/section_encoders.h"

#include "coder/escape_model.h"
#include "writer/encoder_factory.h"
#include "coder/range_encoder.h"

namespace jq {

namespace {

void putLittleEndian32(SectionSink& sink, uint32_t v) {
    for (int i = 0; i < 4; ++i) sink.putByte(static_cast<uint8_t>(v >> (8 * i)));
}

// Feeds bytes into an LZ stage one column at a time.
class ColumnWriter {
  public:
    explicit ColumnWriter(EncodeStage& stage) : stage_(stage) {}
    // Returns no error, so the caller must end with flush(), which passes on the rest and reports
    // the first failure of any earlier write.
    void put(uint8_t b) {
        buf_[n_++] = b;
        if (n_ == sizeof buf_) flush();
    }
    ErrorCode flush() {
        // After a failure nothing more reaches the stage, but the count is still reset, so put()
        // cannot run past the buffer.
        if (n_ > 0 && error_ == kOk) error_ = stage_.write(buf_, n_);
        n_ = 0;
        return error_;
    }

  private:
    EncodeStage& stage_;
    uint8_t buf_[4096];
    size_t n_ = 0;
    ErrorCode error_ = kOk;
};

}  // namespace

// Returns an empty string for a valid entry, so callers test the first character. The limits are
// those that the choices in encodeBlockTable can hold.
const char* blockEntryProblem(const BlockEntry& b) {
    if (b.type < 0 || b.type > kBlockTypeMax) return "block type outside 0 to 13";
    if (b.present < 0 || b.present > 3) return "presence bits outside 0 to 3";
    // A field whose presence bit is clear is not written at all, so a value other than 0 would be
    // lost.
    if ((b.present & 1) == 0 && b.method != 0) return "a method other than 0 must be coded";
    if ((b.present & 2) == 0 && b.filter != 0) return "a filter other than 0 must be coded";
    if (b.method < 0 || b.method > kMethodMax) return "method outside 0 to 3";
    if (b.filter < 0 || b.filter > kFilterMax) return "filter outside 0 to 18";
    if (b.method == 1 || b.method == 2) {
        if (b.tableSize < 16 || b.tableSize > 16384 || b.tableSize % 16 != 0)
            return "table size not 16 to 16384 in steps of 16";
    }
    if (b.method > 0) {
        if (b.bufferSize < 16384 || b.bufferSize > 16777216 || b.bufferSize % 16384 != 0)
            return "buffer size not 16 KiB to 16 MiB in steps of 16 KiB";
    }
    if (b.method == 3) {
        if (b.modelSize < (1 << 20) || b.modelSize > (1 << 28) || b.modelSize % (1 << 20) != 0)
            return "model size not 1 MiB to 256 MiB in steps of 1 MiB";
    }
    // Counts from 0 to 2^31 - 1 leave a top byte below 128, the size of the last choice used for a
    // count.
    if (b.fileCount < 0) return "negative file count";
    return "";
}

ErrorCode encodeHeaderBlock(SectionSink& sink, const HeaderBlock& header) {
    uint32_t flags = header.flags;
    // The flag may also be set without a text; an empty script of length 0 is then coded.
    if (header.scriptText) flags |= kHeaderScript;
    putLittleEndian32(sink, flags);
    if (flags & kHeaderEncrypted) sink.write(header.keyCheck, sizeof header.keyCheck);
    if (flags & kHeaderScript) {
        // The conditional yields a temporary string in both cases, and the reference keeps it
        // alive to the end of this block.
        const std::string& text = header.scriptText ? *header.scriptText : std::string();
        if (text.size() >= kMaxScriptLength) return kErrWriterInput;
        // The length is written directly to the sink, ahead of the range coder's output.
        putLittleEndian32(sink, static_cast<uint32_t>(text.size()));
        RangeEncoder coder(sink);
        std::unique_ptr<EncodeStage> lz = makeLz1Encoder(256, 1 << 20);
        if (!lz) return kErrWriterInput;
        ErrorCode e = lz->start(coder);
        if (e == kOk && !text.empty())
            e = lz->write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        if (e == kOk) e = lz->finish();
        if (e < 0) return e;
        coder.finish();
    }
    sink.alignToWord();
    return kOk;
}

ErrorCode encodeBlockTable(SectionSink& sink, const std::vector<BlockEntry>& blocks,
                           const uint8_t* key) {
    // All entries are checked before anything is written, so a bad one leaves the sink untouched.
    for (const BlockEntry& b : blocks)
        if (*blockEntryProblem(b)) return kErrWriterInput;
    EscapeModel m(256, 2000, 200, 8000);
    sink.beginEnciphered(key);
    RangeEncoder coder(sink);
    ErrorCode e = m.startEncoding();
    const size_t n = blocks.size();

    // Volumes: the first as a uniform choice, later ones as steps from the previous volume.
    for (size_t i = 0; i < n && e == kOk; ++i) {
        if (i == 0)
            coder.encodeUniform(blocks[0].volume, 256);
        else
            e = m.encode(coder, static_cast<uint8_t>(blocks[i].volume - blocks[i - 1].volume), 255);
    }
    // Positions: a block in the same volume as its predecessor stores its distance from it.
    std::vector<uint64_t> values(n);
    for (size_t i = 0; i < n; ++i) {
        bool relative = i > 0 && blocks[i].volume == blocks[i - 1].volume;
        // Positions 1000 and 5000 in one volume become 1000 and 4000; a change of volume starts
        // again from the full position.
        values[i] = relative ? blocks[i].position - blocks[i - 1].position : blocks[i].position;
    }
    // The highest byte of every value comes first, then the next one down. A value of 4000 gives
    // six zeros, then 15 and 160, each in a separate round.
    for (int byte = 7; byte >= 0; --byte)
        for (size_t i = 0; i < n && e == kOk; ++i)
            e = m.encode(coder, static_cast<int>((values[i] >> (8 * byte)) & 0xFF), 255);
    for (size_t i = 0; i < n && e == kOk; ++i) e = m.encode(coder, blocks[i].type, 13);
    for (size_t i = 0; i < n && e == kOk; ++i) e = m.encode(coder, blocks[i].present, 3);
    // The presence bits had to be coded first, since they tell which entries have a method or
    // filter here.
    for (size_t i = 0; i < n && e == kOk; ++i)
        if (blocks[i].present & 1) e = m.encode(coder, blocks[i].method, 3);
    for (size_t i = 0; i < n && e == kOk; ++i)
        if (blocks[i].present & 2) e = m.encode(coder, blocks[i].filter, 18);
    m.finish();
    if (e < 0) return e;

    for (const BlockEntry& b : blocks) {
        // Sizes are stored as steps less one, so the smallest is 0 and the largest just fits:
        // 16384 / 16 - 1 = 1023, 16 MiB / 16 KiB - 1 = 1023 and 256 MiB / 1 MiB - 1 = 255.
        if (b.method == 1 || b.method == 2) coder.encodeUniform(b.tableSize / 16 - 1, 1024);
        if (b.method > 0) coder.encodeUniform(b.bufferSize / 16384 - 1, 1024);
        if (b.method == 3) coder.encodeUniform(b.modelSize / (1 << 20) - 1, 256);
    }
    for (const BlockEntry& b : blocks) {
        const uint32_t count = static_cast<uint32_t>(b.fileCount);
        // Small counts take a flag and 7 bits, larger ones a flag and 31 bits, lowest part first:
        // 5000 is coded as 904, 1 and 0.
        if (count < 128) {
            coder.encodeEven(0);
            coder.encodeUniform(count, 128);
        } else {
            coder.encodeEven(1);
            coder.encodeUniform(count & 0xFFF, 4096);
            coder.encodeUniform((count >> 12) & 0xFFF, 4096);
            coder.encodeUniform(count >> 24, 128);
        }
    }
    coder.finish();
    // The padding is added while the enciphered stretch is still open, after the coder has put out
    // its last bytes.
    sink.alignToWord();
    sink.endEnciphered();
    return kOk;
}

ErrorCode encodeCatalogue(SectionSink& sink, const std::vector<FileEntry>& entries,
                          const uint8_t* key) {
    for (const FileEntry& f : entries) {
        if (f.name.size() > kMaxStoredNameLength || f.attributes > 63) return kErrWriterInput;
    }
    sink.beginEnciphered(key);
    RangeEncoder coder(sink);
    EscapeModel m(4096, 2000, 200, 8000);
    ErrorCode e = m.startEncoding();
    // The names are stored below without separators, so these lengths are what divides them.
    for (size_t i = 0; i < entries.size() && e == kOk; ++i)
        e = m.encode(coder, static_cast<int>(entries[i].name.size()), 4000);
    m.finish();
    if (e < 0) return e;

    std::unique_ptr<EncodeStage> lz = makeLz1Encoder(256, 2048000);
    if (!lz) return kErrWriterInput;
    e = lz->start(coder);
    if (e < 0) return e;
    // Names, sizes, days and times run through this one LZ stage as a single stream, with no mark
    // between the columns.
    ColumnWriter out(*lz);
    for (const FileEntry& f : entries)
        for (char c : f.name) out.put(static_cast<uint8_t>(c));
    for (int byte = 7; byte >= 0; --byte) {
        for (const FileEntry& f : entries) {
            out.put(static_cast<uint8_t>(f.size >> (8 * byte)));
            out.put(static_cast<uint8_t>(f.secondSize >> (8 * byte)));
        }
    }
    // Days and times: high bytes of all entries, then low bytes; created, modified, accessed.
    auto triples = [&](uint16_t FileEntry::*a, uint16_t FileEntry::*b, uint16_t FileEntry::*c) {
        for (int shift : {8, 0})
            for (const FileEntry& f : entries) {
                out.put(static_cast<uint8_t>(f.*a >> shift));
                out.put(static_cast<uint8_t>(f.*b >> shift));
                out.put(static_cast<uint8_t>(f.*c >> shift));
            }
    };
    triples(&FileEntry::createdDay, &FileEntry::modifiedDay, &FileEntry::accessedDay);
    triples(&FileEntry::createdTime, &FileEntry::modifiedTime, &FileEntry::accessedTime);
    // The last partial buffer must reach the stage before it is finished; errors from all the
    // put() calls above also surface here.
    e = out.flush();
    if (e == kOk) e = lz->finish();
    if (e < 0) return e;

    // The model that coded the name lengths is started again for the attributes, now that the LZ
    // stage is done with the coder.
    e = m.startEncoding();
    for (size_t i = 0; i < entries.size() && e == kOk; ++i)
        e = m.encode(coder, entries[i].attributes, 63);
    m.finish();
    if (e < 0) return e;
    for (const FileEntry& f : entries) {
        // The checksum is split into 8, 12 and 12 bits, highest first: 0x12345678 is coded as
        // 0x12, 0x345 and 0x678.
        coder.encodeUniform(f.crc >> 24, 256);
        coder.encodeUniform((f.crc >> 12) & 0xFFF, 4096);
        coder.encodeUniform(f.crc & 0xFFF, 4096);
    }
    coder.finish();
    sink.alignToWord();
    sink.endEnciphered();
    return kOk;
}

}  // namespace jq
