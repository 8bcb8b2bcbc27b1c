#include "writer/self_extractor.h"

#include <algorithm>
#include <memory>

#include "archive/archive_reader.h"
#include "archive/format.h"
#include "archive/messages.h"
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
    if (to <= from) return kOk;
    std::unique_ptr<File> f = openFileForReading(name);
    if (!f) return systemError(kErrOpenFile, name, result);
    if (!f->seek(from)) return systemError(kErrReadFile, name, result);
    std::vector<uint8_t> buf(1 << 16);
    for (uint64_t left = to - from; left > 0;) {
        size_t got = 0;
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        if (!f->read(buf.data(), want, got) || got == 0)
            return systemError(kErrReadFile, name, result);
        out.write(buf.data(), got);
        left -= got;
    }
    return out.error() < 0 ? systemError(out.error(), out.errorFile(), result) : kOk;
}

}  // namespace

ErrorCode makeSelfExtractor(const std::string& archive, const std::string& outName,
                            const SfxOptions& options, SfxResult& result) {
    ExtractOptions xo;
    if (options.password) xo.password = *options.password;
    MessageCatalogue messages;
    ArchiveReader reader(xo, messages);
    ErrorCode e = reader.openArchive(archive);
    if (e < 0) {
        result.why = messages.errorMessage(e);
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
    if (sizes[last] < ArchiveTrailer::kSize + (last == 0 ? t.archiveStart : 0))
        return systemError(kErrNotArchive, archive, result);

    // Bytes at the start of the last volume that belong to a section begun before it: up to the
    // first section that starts in the last volume.
    uint64_t moved = 0;
    if (last > 0) {
        moved = sizes[last] - ArchiveTrailer::kSize;
        for (const BlockEntry& b : reader.blocks())
            if (b.volume == last && b.type != kBlockDirectory && b.fileCount > 0)
                moved = std::min(moved, b.position);
        if (t.catalogueVolume == last) moved = std::min(moved, t.cataloguePosition);
        if (t.headerVolume == last) moved = std::min(moved, t.headerPosition);
    }
    auto shifted = [&](uint64_t position) {
        return position < moved ? stubSize : position - moved + stubSize;
    };

    ArchiveOutput out;
    if (out.open(outName, last == 0 ? 0 : ArchiveOutput::kManualVolumes, options.stub,
                 options.overwrite) < 0) {
        if (!options.overwrite && out.errorFile() == outName)
            return refuse("'" + outName + "' exists already (-y replaces it)", result);
        return systemError(out.error(), out.errorFile(), result);
    }
    for (int v = 0; v < last; ++v) {
        e = copyRange(names[v], v == 0 ? t.archiveStart : 0, sizes[v], out, result);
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
        StreamPosition at = sink.begin();
        e = encodeHeaderBlock(sink, header);
        if (e == kOk) e = encodeBlockTable(sink, blocks, xo.keySet ? xo.key : nullptr);
        if (e < 0) return refuse("the header block cannot be written", result);
        nt.headerVolume = static_cast<uint16_t>(at.volume);
        nt.headerPosition = at.offset;
    }
    if (out.finish(nt) < 0) {
        if (!options.overwrite && out.error() == kErrOpenFile)
            return refuse("'" + out.errorFile() + "' exists already (-y replaces it)", result);
        return systemError(out.error(), out.errorFile(), result);
    }
    result.files = out.fileNames();
    return kOk;
}

}  // namespace jq
