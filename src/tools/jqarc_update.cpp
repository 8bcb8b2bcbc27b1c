// jqarc u and jqarc d: change an existing archive. The new archive is written as jqarc a writes
// one, under temporary names that replace the old files only once it is complete. Blocks whose
// entries all stay are copied as they are coded (and enciphered); a block that loses entries is
// decoded and coded again with its own parameters; new and changed files go into new blocks.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/block_extents.h"
#include "archive/name_pattern.h"
#include "archive/volume_set.h"
#include "crypto/wipe.h"
#include "extract/block_decoder.h"
#include "extract/listing.h"
#include "extract/progress_sink.h"
#include "extract/stage_factory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "tools/commands.h"
#include "tools/packing.h"
#include "tools/read_args.h"
#include "writer/archive_output.h"

namespace jq {

namespace {

// A File that hands what is written to it on to the writer.
class ForwardingFile final : public PassingFile {
  public:
    explicit ForwardingFile(const ArchiveWriter::Chunks& write) : write_(write) {}
    ErrorCode error = kOk;

  private:
    bool pass(const uint8_t* data, size_t n) override {
        error = write_(data, n);
        return error == kOk;
    }

    const ArchiveWriter::Chunks& write_;
};

// The old archive, open for reading while the new one is written. Its stream serves the blocks
// that are copied and those decoded again, one after the other in the order the writer takes
// them; after the last of them it is closed, so that the new files can replace the old ones.
class OldArchive {
  public:
    OldArchive(ArchiveReader& reader, size_t lastUse) : reader_(reader), lastUse_(lastUse) {}

    // Copies the coded bytes of block k (length bytes from its start).
    ErrorCode copy(size_t k, uint64_t length,
                   const std::function<void(const uint8_t*, size_t)>& put) {
        const BlockEntry& block = reader_.blocks()[k];
        ArchiveStream& stream = reader_.stream();
        ErrorCode e = stream.seek(block.volume, block.position);
        std::vector<uint8_t> buffer(1 << 16);
        while (e >= 0 && length > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
            e = stream.readBytes(buffer.data(), n);
            if (e >= 0) put(buffer.data(), n);
            length -= n;
        }
        used(k);
        return e < 0 ? e : kOk;
    }

    // Decodes entry index of block k, handing its bytes to write; entries of the block before
    // it that are not wanted are decoded and dropped.
    ErrorCode produce(size_t k, size_t first, size_t index, size_t lastKept,
                      const ArchiveWriter::Chunks& write) {
        auto& catalogue = reader_.catalogue();
        if (!decoder_ || block_ != k) {
            block_ = k;
            blockEntry_ = reader_.blocks()[k];
            decoder_ = createDecoder(blockEntry_);
            cursor_ = first;
            const uint64_t budget = reader_.options().memoryBudget;
            if (budget != 0 && blockMemory(blockEntry_) > budget) return kErrOutOfMemory;
            ErrorCode e = reader_.stream().seek(blockEntry_.volume, blockEntry_.position);
            if (e >= 0)
                e = decoder_->start(reader_.stream(), reader_.options(), blockEntry_, progress_);
            if (e < 0) return e;
        }
        for (; cursor_ < index; ++cursor_) decoder_->skip(catalogue[cursor_]);
        cursor_ = index + 1;
        auto output = std::make_unique<ForwardingFile>(write);
        ForwardingFile* forward = output.get();
        decoder_->output = std::move(output);
        ErrorCode e = decoder_->extract(catalogue[index]);
        if (e == kErrWriteFile && forward->error < 0) e = forward->error;
        decoder_->output.reset();
        if (e < 0) return e;
        if (index == lastKept) {
            e = decoder_->finish();
            reader_.stream().alignToWord();
            decoder_.reset();
            used(k);
        }
        return e < 0 ? e : kOk;
    }

  private:
    void used(size_t k) {
        if (k == lastUse_) reader_.closeArchive();
    }

    ArchiveReader& reader_;
    size_t lastUse_;
    ProgressSink progress_;
    std::unique_ptr<BlockDecoder> decoder_;
    BlockEntry blockEntry_;
    size_t block_ = 0;
    size_t cursor_ = 0;
};

// The self-extractor program in front of the archive, if there is one: before volume 0 of a
// single file, at the start of the last volume of a set.
bool oldStub(const std::string& archive, const ArchiveReader& reader, std::vector<uint8_t>& stub,
             std::string& why) {
    const ArchiveTrailer& t = reader.trailer();
    const int last = t.lastVolume;
    uint64_t length = t.archiveStart;
    if (last > 0) {
        // Up to the first section that starts in the last volume.
        uint64_t first = t.catalogueVolume == last ? t.cataloguePosition : ~0ull;
        if (t.headerVolume == last) first = std::min(first, t.headerPosition);
        for (const BlockEntry& b : reader.blocks())
            if (b.volume == last && b.fileCount > 0) first = std::min(first, b.position);
        length = first == ~0ull ? 0 : first;
    }
    stub.clear();
    if (length == 0) return true;
    std::unique_ptr<File> f = openFileForReading(archive);
    if (!f || length > f->size()) {
        why = "cannot read the self-extractor program in front of '" + archive + "'";
        return false;
    }
    stub.resize(static_cast<size_t>(length));
    if (!readExactly(*f, stub.data(), stub.size())) {
        why = "cannot read the self-extractor program in front of '" + archive + "'";
        return false;
    }
    // In a set without a program, the last volume starts with the end of a section begun in
    // the volume before.
    const bool program =
        (stub.size() >= 2 && stub[0] == 'M' && stub[1] == 'Z') ||
        (stub.size() >= 4 && stub[0] == 0x7F && stub[1] == 'E' && stub[2] == 'L' && stub[3] == 'F');
    if (last > 0 && !program) stub.clear();
    return true;
}

// The program of a signed file without its signature: no security directory. (The checksum
// stays as signing left it, as telling as the one the stub was built with: neither covers the
// archive behind the program, and Windows checks neither for a program of this kind.) The
// certificate table itself lies behind the archive and is not part of the stub.
void unsign(std::vector<uint8_t>& stub, const PeSignature& signature) {
    if (signature.directoryEntry + 8 <= stub.size())
        std::fill_n(stub.begin() + static_cast<ptrdiff_t>(signature.directoryEntry), 8, 0);
}

// Everything the two commands share: the old archive opened, and what happens to each of its
// entries.
struct Update {
    std::string archive;
    int codePage = 1252;
    std::optional<std::string> password;
    ExtractOptions options;
    ConsoleUserInterface ui{consoleIsInteractive()};
    MessageCatalogue messages{&ui};
    ArchiveReader reader{options, messages};
    std::vector<bool> removed;  // per old entry

    ~Update() {
        if (password) secureWipe(password->data(), password->size());
    }

    // Opens the archive; false after an error was reported (status set).
    bool open(int& status) {
        options.codePage = codePage;
        options.memoryBudget = ExtractOptions::defaultMemoryBudget(physicalMemory());
        if (password) options.password = *password;
        if (!pathExists(archive)) {
            status = usageError("there is no archive '" + archive + "' (jqarc a makes one)");
            return false;
        }
        ErrorCode e = reader.openArchive(archive);
        if (e < 0) {
            std::fflush(stdout);
            ui.showError(messages.errorMessage(e));
            if (!reader.damage().empty())
                std::fprintf(stderr, "  damaged archive: %s\n",
                             printableText(reader.damage()).c_str());
            else if (!reader.stream().signature().problem.empty())
                std::fprintf(stderr, "  %s\n",
                             printableText(reader.stream().signature().problem).c_str());
            status = kExitError;
            return false;
        }
        removed.assign(reader.catalogue().size(), false);
        return true;
    }

    // Writes the new archive: the old blocks first (copied, coded again or left out), then
    // whatever add puts into the writer. Returns the exit status.
    int write(const std::function<void(ArchiveWriter&)>& add, const std::string& what) {
        const ArchiveTrailer& t = reader.trailer();
        const std::vector<BlockEntry> blocks = reader.blocks();
        const std::vector<FileEntry>& catalogue = reader.catalogue();
        ArchiveWriter writer;
        writer.setOverwrite(true);
        if (reader.header().encrypted()) writer.setKey(options.key);
        writer.setHeaderFlags(reader.header().flags);
        if (reader.header().scriptText) writer.setScript(*reader.header().scriptText);
        std::string why;
        std::vector<uint8_t> stub;
        if (!oldStub(archive, reader, stub, why)) return usageError(why);
        // A signature cannot survive a change: the program goes into the new file unsigned.
        const bool wasSigned = reader.stream().signature().isSigned();
        if (wasSigned) unsign(stub, reader.stream().signature());
        const bool stubInLastVolume = t.lastVolume > 0 && !stub.empty();
        writer.setStub(std::move(stub));
        if (t.lastVolume > 0) {
            // The old set's volume size: its largest volume but the last.
            uint64_t size = 0;
            for (int v = 0; v < t.lastVolume; ++v) {
                FileInfo info;
                if (getFileInfo(volumeFileName(archive, v, t.lastVolume), info))
                    size = std::max(size, info.size);
            }
            writer.setVolumeSize(std::max(size, ArchiveOutput::kMinVolumeSize));
        }

        // Which blocks stay as they are, which are coded again, which go.
        const VolumeLength volumeLength =
            volumeFileLengths(archive, t, reader.stream().signature().contentEnd);
        std::vector<std::optional<uint64_t>> packed = packedSizes(blocks, t, volumeLength);
        if (stubInLastVolume) {
            // Nothing runs on into the program that leads the last volume: a block before it
            // ends with its volume at the latest.
            for (size_t k = 0; k < blocks.size(); ++k) {
                if (!packed[k] || blocks[k].volume >= t.lastVolume) continue;
                std::optional<uint64_t> room = 0;
                for (int v = blocks[k].volume; v < t.lastVolume && room; ++v) {
                    const std::optional<uint64_t> n = volumeLength(v);
                    room = n ? std::optional<uint64_t>(*room + *n) : std::nullopt;
                }
                if (room && *room >= blocks[k].position)
                    packed[k] = std::min(*packed[k], *room - blocks[k].position);
            }
        }
        enum class Fate { kCopied, kCoded, kGone };
        std::vector<Fate> fate(blocks.size(), Fate::kGone);
        std::vector<size_t> firstOf(blocks.size()), lastKept(blocks.size());
        size_t lastUse = blocks.size();  // the last block read from the old archive
        size_t index = 0;
        for (size_t k = 0; k < blocks.size(); ++k) {
            const size_t first = index;
            const size_t end = std::min(catalogue.size(), first + size_t(blocks[k].fileCount));
            index = end;
            firstOf[k] = first;
            size_t kept = 0, keptFiles = 0;
            for (size_t i = first; i < end; ++i) {
                if (removed[i]) continue;
                ++kept;
                if (!catalogue[i].isDirectory()) {
                    ++keptFiles;
                    lastKept[k] = i;
                }
            }
            fate[k] = kept == 0 ? Fate::kGone : kept == end - first ? Fate::kCopied : Fate::kCoded;
            if (fate[k] == Fate::kCopied && !packed[k])
                return usageError("the length of block " + std::to_string(k) +
                                  " cannot be measured (is a volume missing?)");
            if (fate[k] == Fate::kCopied || (fate[k] == Fate::kCoded && keptFiles > 0)) lastUse = k;
        }
        if (lastUse == blocks.size()) reader.closeArchive();

        OldArchive old(reader, lastUse);
        size_t copied = 0, coded = 0;
        for (size_t k = 0; k < blocks.size(); ++k) {
            const size_t first = firstOf[k];
            const size_t end = first + size_t(blocks[k].fileCount);
            if (fate[k] == Fate::kCopied) {
                ++copied;
                std::vector<FileEntry> entries(catalogue.begin() + first, catalogue.begin() + end);
                const uint64_t length = *packed[k];
                writer.addCodedBlock(
                    blocks[k], std::move(entries),
                    [&old, k, length](const auto& put) { return old.copy(k, length, put); });
            } else if (fate[k] == Fate::kCoded) {
                ++coded;
                const BlockEntry& b = blocks[k];
                BlockOptions o;
                o.type = b.type;
                o.method = b.method;
                o.filter = b.filter;
                o.present = b.present;
                o.tableSize = b.tableSize;
                o.bufferSize = b.bufferSize;
                o.modelSize = b.modelSize;
                writer.beginBlock(o);
                for (size_t i = first; i < end; ++i) {
                    if (removed[i]) continue;
                    if (catalogue[i].isDirectory()) {
                        writer.addDirectory(catalogue[i]);
                        continue;
                    }
                    const size_t last = lastKept[k];
                    writer.addFileFromProducer(catalogue[i],
                                               [&old, k, first, i, last](const auto& w) {
                                                   return old.produce(k, first, i, last, w);
                                               });
                }
            }
        }
        const size_t oldBlocks = writer.blockCount();
        add(writer);

        ErrorCode e = writer.write(archive);
        if (e < 0) {
            if (e == kErrCrc || e == kErrReadFile || e == kErrOutOfMemory) {
                // The old archive could not be read: report it as the reading commands do.
                std::fflush(stdout);
                messages.setErrorArgument(0, writer.errorFile());
                ui.showError(messages.errorMessage(e));
                std::fprintf(stderr, "  the archive is left as it was\n");
                return kExitError;
            }
            return reportWriteError(e, writer.errorText(), writer.errorFile());
        }
        uint64_t bytes = 0;
        for (const std::string& name : writer.fileNames()) {
            FileInfo info;
            if (getFileInfo(name, info)) bytes += info.size;
        }
        std::printf("%s; blocks: %zu copied as they were, %zu coded again, %zu new -> %llu bytes",
                    what.c_str(), copied, coded, writer.blockCount() - oldBlocks,
                    static_cast<unsigned long long>(bytes));
        if (writer.fileNames().size() > 1)
            std::printf(" in %zu volumes", writer.fileNames().size());
        std::printf("\n");
        if (wasSigned)
            warning("'" + archive + "' was signed; its signature is removed and it must be " +
                    "signed again");
        return kExitOk;
    }
};

std::string count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The modification time of an entry as one comparable number.
uint32_t modifiedStamp(const FileEntry& e) {
    return uint32_t{e.modifiedDay} << 16 | e.modifiedTime;
}

int runUpdate(const std::vector<CommandArg>& args) {
    Update u;
    PackOptions pack;
    bool byTime = false;
    std::vector<CollectInput> inputs;
    std::string from;  // -C
    int status = kExitOk;
    for (const CommandArg& arg : args) {
        const int taken = takePackOption(arg, pack, status);
        if (taken < 0) return status;
        if (taken > 0) continue;
        if (!arg.isOption) {
            if (u.archive.empty())
                u.archive = archiveFileOf(arg.value);
            else
                inputs.push_back({arg.value, from});
        } else if (arg.id == Opt::kUpdate) {
            byTime = true;
        } else if (arg.id == Opt::kPassword) {
            u.password = arg.value;
        } else if (arg.id == Opt::kDirectory) {
            if (!isDirectory(arg.value))
                return usageError("-C: there is no directory '" + arg.value + "'");
            from = arg.value;
        }
    }
    if (u.archive.empty() || inputs.empty())
        return usageError("usage: jqarc u ARCHIVE FILES... (jqarc u --help)");
    u.codePage = pack.collect.codePage;
    catchWriteInterruptions();
    if (!u.open(status)) return status;

    std::vector<CollectedItem> items;
    CollectReport report;
    std::string why;
    const bool collected = collectItems(inputs, pack.collect, items, why, &report);
    for (const std::string& w : report.warnings) warning(w);
    if (!report.shortened.empty()) warning(report.shortened);
    if (!collected) return usageError(why);
    if (!report.warnings.empty()) status = kExitWarning;
    // The archive does not take in itself or its own volumes.
    std::vector<FileIdentity> own;
    for (int v = 0; v <= u.reader.trailer().lastVolume; ++v) {
        PathStatus s;
        if (getPathStatus(volumeFileName(u.archive, v, u.reader.trailer().lastVolume), s) &&
            s.kind == PathKind::File)
            own.push_back(s.target);
    }
    std::erase_if(items, [&](const CollectedItem& it) {
        PathStatus s;
        return !it.info.isDirectory && getPathStatus(it.hostPath, s) &&
               std::find(own.begin(), own.end(), s.target) != own.end();
    });

    // A stored name already in the archive is replaced, unless it is a directory there and
    // here, or --update finds the file here no newer than the one there.
    const std::vector<FileEntry>& catalogue = u.reader.catalogue();
    std::unordered_map<std::string, size_t> byName;
    for (size_t i = 0; i < catalogue.size(); ++i) byName.emplace(catalogue[i].name, i);
    // A file added whose name an entry has below further folders: most likely the archive
    // was made with the folders above it in its names (with -C, or by a jqarc that kept an
    // absolute path's folders), and the file was meant to replace that entry.
    std::unordered_map<std::string, size_t> deeper;  // the names' ends after each '\\'
    for (size_t i = 0; i < catalogue.size(); ++i)
        for (size_t cut = catalogue[i].name.find('\\'); cut != std::string::npos;
             cut = catalogue[i].name.find('\\', cut + 1))
            deeper.emplace(catalogue[i].name.substr(cut + 1), i);
    std::optional<std::pair<std::string, size_t>> besideDeeper;
    size_t added = 0, replaced = 0;
    std::erase_if(items, [&](const CollectedItem& it) {
        auto found = byName.find(it.storedName);
        if (found == byName.end()) {
            ++added;
            auto d = deeper.find(it.storedName);
            if (d != deeper.end() && !besideDeeper) besideDeeper.emplace(it.storedName, d->second);
            return false;
        }
        const FileEntry& old = catalogue[found->second];
        if (it.info.isDirectory && old.isDirectory()) return true;
        if (byTime && modifiedStamp(entryOf(it)) <= modifiedStamp(old)) return true;
        u.removed[found->second] = true;
        ++replaced;
        return false;
    });
    if (items.empty()) {
        std::printf("nothing to change: the archive is as it was\n");
        return status;
    }
    if (besideDeeper) {
        std::string text = "'";
        text.append(listedName(besideDeeper->first, u.codePage)).append("' is added beside '");
        text.append(listedName(catalogue[besideDeeper->second].name, u.codePage));
        warning(
            text.append("': to replace that entry, name the file as the archive was made, "
                        "from the folder above its first folder (-C DIR)"));
    }
    if (!clampTimesToSourceDate(items, why)) return usageError(why);
    if (warnTimesOutOfRange(items)) status = kExitWarning;
    const std::string what =
        count(added, "item added", "items added") + ", " + count(replaced, "replaced", "replaced");
    const int written = u.write(
        [&](ArchiveWriter& w) {
            pack.applyTo(w);
            addInBlocks(w, items, pack);
        },
        what);
    return written == kExitOk ? status : written;
}

int runDelete(const std::vector<CommandArg>& args) {
    ReadArgs a;
    int status = kExitOk;
    if (!parseArgs(args, a, status)) return status;
    if (a.names.empty()) return usageError("usage: jqarc d ARCHIVE NAMES... (jqarc d --help)");
    Update u;
    u.archive = a.archive;
    u.codePage = a.codePage;
    if (a.havePassword) u.password = a.password;
    catchWriteInterruptions();
    if (!u.open(status)) return status;
    NameSelection selection(a.names, a.excluded, hostNameForMatching);
    size_t deleted = 0;
    const std::vector<FileEntry>& catalogue = u.reader.catalogue();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        if (selection.chooses(listedName(catalogue[i].name, u.codePage))) {
            u.removed[i] = true;
            ++deleted;
        }
    }
    const std::vector<std::string> unused = selection.unused();
    if (!unused.empty())
        return usageError("no entry matches '" + printableText(unused.front()) +
                          "' (names as 'jqarc l' shows them); nothing was deleted");
    return u.write([](ArchiveWriter&) {}, count(deleted, "entry deleted", "entries deleted"));
}

#define JQARC_UPDATE_KEEPS                                                                     \
    "The archive keeps its encryption, script, volumes and self-extractor program (a signed\n" \
    "one is written unsigned, with a warning: it must be signed again). Blocks\n"              \
    "whose entries all stay are copied as they are coded; a block that loses entries is\n"     \
    "decoded and coded again. The new archive is written under temporary names and replaces\n" \
    "the old one only when it is complete: a failure or an interruption leaves it as it was.\n"

constexpr OptionSpec kUpdateOptions[] = {
    {Opt::kUpdate, "--update", nullptr, "replace an entry only with a file modified later than it"},
    {Opt::kPassword, "-p --password", "PASSWORD", "the password of an encrypted archive"},
    kMethodRows[0],
    kMethodRows[1],
    kMethodRows[2],
    kMethodRows[3],
    kMethodRows[4],
    kMethodRows[5],
    kMethodRows[6],
    kMethodRows[7],
    kMethodRows[8],
    kRecurseRow,
    kDirectoryRow,
    kThreadsRow,
    kPackMemoryRow,
    kPackCodePageRow,
};

constexpr OptionSpec kDeleteOptions[] = {
    {Opt::kExclude, "-x", "NAME", "keep the entries NAME chooses (may be repeated)"},
    {Opt::kPassword, "-p --password", "PASSWORD", "the password of an encrypted archive"},
    kReadCodePageRow,
};

const JqarcCommand updateCommand(
    "u", "add files to an archive, replacing those it has",
    "usage: jqarc u ARCHIVE FILES... [options]\n\n"
    "Adds the files and directories given to ARCHIVE, stored under the names jqarc a would\n"
    "give them (so the same FILES, and the same -C, as when it was made find the same\n"
    "entries). A file whose stored name is in the archive already replaces the entry there\n"
    "(with --update, only when its modification time is later).\n" JQARC_UPDATE_KEEPS
    "New and replacing files go into new blocks, coded as the options say.\n",
    kUpdateOptions, "", runUpdate);

const JqarcCommand deleteCommand(
    "d", "delete entries from an archive",
    "usage: jqarc d ARCHIVE NAMES... [-x NAME] [-p PASSWORD] [--codepage CP]\n\n"
    "Deletes the entries NAMEs choose: names as 'jqarc l' shows them ('/' between folders);\n"
    "'*' matches any run of characters ('/' too), '?' any one, [abc] one of a set. A folder's\n"
    "name chooses everything below it. A NAME that matches nothing is an error, and nothing is\n"
    "deleted.\n" JQARC_UPDATE_KEEPS,
    kDeleteOptions, "", runDelete);

}  // namespace

}  // namespace jq
