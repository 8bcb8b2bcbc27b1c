/*
 * Checks that a program is a bare stub, and joins a stub and an existing archive into a
 * self-extractor. The two halves do not call each other: makeSelfExtractor takes options.stub as
 * given, so the check is left to its caller. Joining opens the archive for its trailer, header and
 * block table, works out which bytes of the last volume belong in the volume before, then copies
 * in output order through one ArchiveOutput. The trailer is written last, because it records where
 * the new header block landed. Failures come back as an ErrorCode with the reason in SfxResult.
 */
#include "writer/self_extractor.h"

#include <algorithm>
#include <memory>

#include "archive/archive_reader.h"
#include "archive/format.h"
#include "archive/messages.h"
#include "archive/pe_signature.h"
#include "platform/files.h"
#include "writer/archive_output.h"
#include "writer/section_encoders.h"
#include "writer/section_sink.h"

namespace jq {

namespace {

ErrorCode systemError(ErrorCode code, const std::string& file, SfxResult& result) {
    MessageCatalogue messages;
    messages.setErrorArgument(0, file);
    result.why = messages.errorMessage(code);
    result.file = file;
    return code;
}

ErrorCode refuse(const std::string& why, SfxResult& result) {
    result.why = "jqarc: " + why;
    return kErrWriterInput;
}

// Copies bytes [from, to) of a file to the output.
ErrorCode copyRange(const std::string& name, uint64_t from, uint64_t to, ArchiveOutput& out,
                    SfxResult& result) {
    // An empty or reversed range succeeds without opening the file, as when no bytes of the last
    // volume have to move.
    if (to <= from) return kOk;
    std::unique_ptr<File> f = openFileForReading(name);
    if (!f) return systemError(kErrOpenFile, name, result);
    if (!f->seek(from)) return systemError(kErrReadFile, name, result);
    std::vector<uint8_t> buf(1 << 16);
    for (uint64_t left = to - from; left > 0;) {
        size_t got = 0;
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        // A read of no bytes while some are still due means the file is shorter than measured;
        // without this test the loop would not end.
        if (!f->read(buf.data(), want, got) || got == 0)
            return systemError(kErrReadFile, name, result);
        out.write(buf.data(), got);
        left -= got;
    }
    return out.error() < 0 ? systemError(out.error(), out.errorFile(), result) : kOk;
}

// The stub mark of src/shell/self_extractor.cpp, each byte XOR 0x5A.
constexpr uint8_t kMaskedStubMark[] = {
    0x25, 0x10, 0x0b, 0x09, 0x1c, 0x02, 0x7a, 0x29, 0x2e, 0x2f, 0x38, 0x7a, 0x35,
    0x3c, 0x7a, 0x30, 0x2b, 0x29, 0x3c, 0x22, 0x7a, 0x6b, 0x74, 0x6a, 0x68, 0x60,
    0x7a, 0x2e, 0x32, 0x3f, 0x7a, 0x29, 0x3f, 0x36, 0x3c, 0x77, 0x3f, 0x22, 0x2e,
    0x28, 0x3b, 0x39, 0x2e, 0x35, 0x28, 0x7a, 0x33, 0x37, 0x3b, 0x3d, 0x3f, 0x25};

// Goes from the highest byte down, so the bytes 34 12 give 0x1234. It checks no bounds: at + n
// must not exceed b.size().
uint64_t little(const std::vector<uint8_t>& b, uint64_t at, int n) {
    uint64_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | b[at + k];
    return v;
}

// Where the image of an ELF file ends: the furthest of its program headers' file contents, its
// sections' contents and its header tables. 0 when it is no well-formed little-endian ELF.
uint64_t elfImageEnd(const std::vector<uint8_t>& b) {
    if (b.size() < 52 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F' || b[5] != 1)
        return 0;
    const bool wide = b[4] == 2;
    if (!wide && b[4] != 1) return 0;
    if (wide && b.size() < 64) return 0;
    const uint64_t size = b.size();
    auto field = [&](uint64_t at, int n, uint64_t& v) {
        if (at + n > size) return false;
        v = little(b, at, n);
        return true;
    };
    uint64_t phoff, shoff, phentsize, phnum, shentsize, shnum;
    const int word = wide ? 8 : 4;
    if (!field(wide ? 32 : 28, word, phoff) || !field(wide ? 40 : 32, word, shoff) ||
        !field(wide ? 54 : 42, 2, phentsize) || !field(wide ? 56 : 44, 2, phnum) ||
        !field(wide ? 58 : 46, 2, shentsize) || !field(wide ? 60 : 48, 2, shnum))
        return 0;
    uint64_t end = wide ? 64 : 52;
    // Offset and length are each held against the file size before they are added, so the sum
    // cannot wrap around 64 bits.
    auto reach = [&](uint64_t offset, uint64_t length) {
        if (offset > size || length > size) return false;
        end = std::max(end, offset + length);
        return true;
    };
    // Besides extending the end, this bounds phoff and shoff by the file size, so the entry
    // positions computed in the loops cannot wrap.
    if (!reach(phoff, phentsize * phnum) || !reach(shoff, shentsize * shnum)) return 0;
    for (uint64_t k = 0; k < phnum; ++k) {
        uint64_t at = phoff + k * phentsize, offset, length;
        if (!field(at + (wide ? 8 : 4), word, offset) ||
            !field(at + (wide ? 32 : 16), word, length))
            return 0;
        if (!reach(offset, length)) return 0;
    }
    for (uint64_t k = 0; k < shnum; ++k) {
        uint64_t at = shoff + k * shentsize, type, offset, length;
        if (!field(at + 4, 4, type) || !field(at + (wide ? 24 : 16), word, offset) ||
            !field(at + (wide ? 32 : 20), word, length))
            return 0;
        if (type != 8 && !reach(offset, length)) return 0;  // 8: SHT_NOBITS, nothing in the file
    }
    return end;
}

// Where the image of a PE file ends: its headers, the raw data of its sections, a COFF symbol
// table with its string table, and an attribute certificate. 0 when it is no PE file.
uint64_t peImageEnd(const std::vector<uint8_t>& b) {
    const uint64_t size = b.size();
    if (size < 64 || b[0] != 'M' || b[1] != 'Z') return 0;
    // Offset 60 of the DOS header holds the position of the PE signature; 24 bytes cover that
    // signature and the COFF header behind it.
    const uint64_t pe = little(b, 60, 4);
    if (pe + 24 > size || b[pe] != 'P' || b[pe + 1] != 'E' || b[pe + 2] || b[pe + 3]) return 0;
    const uint64_t sections = little(b, pe + 6, 2);
    const uint64_t symbols = little(b, pe + 12, 4), symbolCount = little(b, pe + 16, 4);
    const uint64_t optional = little(b, pe + 20, 2);
    const uint64_t table = pe + 24 + optional;
    if (table + sections * 40 > size || optional < 2) return 0;
    uint64_t end = table + sections * 40;
    for (uint64_t k = 0; k < sections; ++k) {
        uint64_t raw = little(b, table + k * 40 + 16, 4), at = little(b, table + k * 40 + 20, 4);
        // A section without raw data, such as one of zeroed variables, takes no room in the file,
        // so its file offset is ignored.
        if (raw == 0) continue;
        if (at + raw > size) return 0;
        end = std::max(end, at + raw);
    }
    if (symbols != 0) {
        // A symbol record takes 18 bytes, and the string table right behind starts with its own
        // length, those 4 bytes included: symbols at 1000, 10 of them and a length of 50 end at
        // 1230.
        uint64_t strings = symbols + symbolCount * 18;
        if (strings + 4 > size) return 0;
        end = std::max(end, strings + little(b, strings, 4));
    }
    // The certificate entry of the data directories (number 4) gives a file offset.
    const uint64_t magic = little(b, pe + 24, 2);
    const uint64_t directories = pe + 24 + (magic == 0x20B ? 112 : 96);
    // Entry 4 ends 40 bytes into the directories; an optional header too short to hold it has no
    // certificate to count.
    if (directories + 5 * 8 <= table) {
        uint64_t at = little(b, directories + 32, 4), length = little(b, directories + 36, 4);
        if (at != 0 && length != 0) end = std::max(end, at + length);
    }
    return end;
}

}  // namespace

bool isSelfExtractorStub(const std::vector<uint8_t>& stub, std::string& why) {
    // The mask is read at run time, so that the compiler cannot put the plain mark into jqarc.
    static volatile uint8_t mask = 0x5A;
    uint8_t mark[sizeof kMaskedStubMark];
    for (size_t k = 0; k < sizeof mark; ++k) mark[k] = kMaskedStubMark[k] ^ mask;
    if (std::search(stub.begin(), stub.end(), std::begin(mark), std::end(mark)) == stub.end()) {
        why = "is not a self-extractor stub of jqsfx (jqsfx.exe, or jqsfx for Linux)";
        return false;
    }
    // A signature covers the program as it is: it would not cover the archive put behind it.
    ByteSpanReader bytes(stub.data(), stub.size());
    if (readPeSignature(bytes).state != PeSignature::State::kUnsigned) {
        why = "is signed: put the archive behind the unsigned stub, then sign the self-extractor";
        return false;
    }
    // A file of one format gives 0 from the other function, so the larger value is the end that
    // applies.
    const uint64_t end = std::max(elfImageEnd(stub), peImageEnd(stub));
    if (end == 0) {
        why = "is neither an ELF nor a PE program";
        return false;
    }
    if (end != stub.size()) {
        why = "has " + std::to_string(stub.size() - end) +
              " bytes after its program image: a self-extractor already, not a bare stub";
        return false;
    }
    return true;
}

// Copies the archive behind the stub and, for a set or a new script, appends a new header block
// and block table. The old ones stay in the copied bytes, but the new trailer no longer points to
// them.
ErrorCode makeSelfExtractor(const std::string& archive, const std::string& outName,
                            const SfxOptions& options, SfxResult& result) {
    ExtractOptions xo;
    if (options.password) xo.password = *options.password;
    xo.codePage = options.codePage;
    MessageCatalogue messages;
    ArchiveReader reader(xo, messages);
    ErrorCode e = reader.openArchive(archive);
    // A single encrypted archive moves behind the stub unchanged unless a script is given: its
    // trailer and header block, read before the key is needed, say all that is needed.
    const bool keyless = e == kErrNeedKey && reader.trailer().lastVolume == 0 && !options.script;
    if (e < 0 && !keyless) {
        result.why = messages.errorMessage(e);
        if (!reader.stream().signature().problem.empty())
            result.why += "\n  " + reader.stream().signature().problem;
        result.file = archive;
        return e;
    }
    const ArchiveTrailer& t = reader.trailer();
    const int last = t.lastVolume;
    const uint64_t stubSize = options.stub.size();
    const bool rewrite = last > 0 || options.script.has_value();
    if (rewrite && reader.header().encrypted() && !xo.keySet)
        return refuse(
            "the archive is encrypted: its block table can be rewritten only with "
            "its password (-p)",
            result);

    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    for (int v = 0; v <= last; ++v) {
        names.push_back(volumeFileName(archive, v, last));
        FileInfo info;
        if (!getFileInfo(names.back(), info))
            return systemError(kErrOpenFile, names.back(), result);
        sizes.push_back(info.size);
    }
    // A signed self-extractor's archive ends where its certificate table begins.
    sizes[last] = std::min(sizes[last], reader.stream().signature().contentEnd);
    // Room for the trailer is needed here because its size is subtracted from this one below; that
    // difference would wrap in a shorter file.
    if (sizes[last] < ArchiveTrailer::kSize + (last == 0 ? t.archiveStart : 0))
        return systemError(kErrNotArchive, archive, result);

    // Bytes at the start of the last volume that belong to a section begun before it: up to the
    // first section that starts in the last volume.
    uint64_t moved = 0;
    if (last > 0) {
        // Starts with everything before the trailer and shrinks to the lowest start found: a first
        // block at 1200 and the catalogue at 9000 give 1200. If nothing starts in this volume, all
        // of it moves.
        moved = sizes[last] - ArchiveTrailer::kSize;
        for (const BlockEntry& b : reader.blocks())
            if (b.volume == last && b.type != kBlockDirectory && b.fileCount > 0)
                moved = std::min(moved, b.position);
        if (t.catalogueVolume == last) moved = std::min(moved, t.cataloguePosition);
        if (t.headerVolume == last) moved = std::min(moved, t.headerPosition);
    }
    // With 1200 bytes moved and a stub of 50000, position 1200 becomes 50000 and 9000 becomes
    // 57800. A position inside the moved part, as a block left out of the search above can have,
    // is set to the end of the stub.
    auto shifted = [&](uint64_t position) {
        return position < moved ? stubSize : position - moved + stubSize;
    };

    ArchiveOutput out;
    // A set uses manual volumes, so that the loop below keeps the old volume boundaries instead of
    // splitting by size.
    if (out.open(outName, last == 0 ? 0 : ArchiveOutput::kManualVolumes, options.stub,
                 options.overwrite) < 0) {
        if (!options.overwrite && out.errorFile() == outName)
            return refuse("'" + outName + "' exists already (-y replaces it)", result);
        return systemError(out.error(), out.errorFile(), result);
    }
    for (int v = 0; v < last; ++v) {
        e = copyRange(names[v], v == 0 ? t.archiveStart : 0, sizes[v], out, result);
        // The moved bytes continue the section that volume last - 1 broke off, so they must be
        // written before the last volume is begun.
        if (e == kOk && v == last - 1) e = copyRange(names[last], 0, moved, out, result);
        if (e == kOk && v < last - 1) e = out.startNextVolume();
        if (e < 0) return e;
    }
    if (last > 0 && out.beginLastVolume() < 0)
        return systemError(out.error(), out.errorFile(), result);
    e = copyRange(names[last], last == 0 ? t.archiveStart : moved,
                  sizes[last] - ArchiveTrailer::kSize, out, result);
    if (e < 0) return e;

    ArchiveTrailer nt = t;
    // The catalogue is copied, not coded again, so only its position changes, and only when it
    // lies in the last volume of a set.
    if (last > 0 && nt.catalogueVolume == last)
        nt.cataloguePosition = shifted(nt.cataloguePosition);
    if (rewrite) {
        std::vector<BlockEntry> blocks = reader.blocks();
        if (last > 0)
            for (BlockEntry& b : blocks)
                if (b.volume == last) b.position = shifted(b.position);
        HeaderBlock header;
        header.flags = reader.header().flags;
        std::copy(std::begin(reader.header().keyCheck), std::end(reader.header().keyCheck),
                  header.keyCheck);
        header.scriptText = options.script ? options.script : reader.header().scriptText;
        if (!header.scriptText) header.flags &= ~kHeaderScript;
        SectionSink sink(out);
        // The position is taken before anything is encoded, as the trailer must name the start of
        // the header block. The block table goes through the same sink, so it follows directly.
        StreamPosition at = sink.begin();
        e = encodeHeaderBlock(sink, header);
        if (e == kOk) e = encodeBlockTable(sink, blocks, xo.keySet ? xo.key : nullptr);
        if (e < 0) return refuse("the header block cannot be written", result);
        nt.headerVolume = static_cast<uint16_t>(at.volume);
        nt.headerPosition = at.offset;
    }
    if (out.finish(nt) < 0) {
        // A name already in use can also show up only here, when opening a file fails during the
        // finish.
        if (!options.overwrite && out.error() == kErrOpenFile)
            return refuse("'" + out.errorFile() + "' exists already (-y replaces it)", result);
        return systemError(out.error(), out.errorFile(), result);
    }
    result.files = out.fileNames();
    return kOk;
}

}  // namespace jq
