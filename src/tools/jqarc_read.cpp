// jqarc l, t and x: list, test and extract an archive.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/block_extents.h"
#include "archive/name_pattern.h"
#include "archive/volume_set.h"
#include "crypto/wipe.h"
#include "extract/block_pipeline.h"
#include "extract/extractor.h"
#include "extract/file_output.h"
#include "extract/listing.h"
#include "extract/paths.h"
#include "extract/stage_factory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/threads.h"
#include "platform/ui.h"
#include "tools/commands.h"
#include "tools/read_args.h"
#include "tools/utf8.h"

namespace jq {

// Lists, tests and extracts archives. A run turns its arguments into a ReadArgs, builds a Session
// from that, opens the archive and marks the chosen entries with a flag in the catalogue; marking
// has to follow opening, and the listings skip entries without the flag. Listings walk the block
// table and the catalogue side by side, because a block's entries are told by their position.
// Testing and extracting share one path, in which a Tally is told the outcome of entries and makes
// the closing lines and exit status from it. Errors that end the run go through Session::fail.
bool parseArgs(const std::vector<CommandArg>& args, ReadArgs& out, int& status) {
    for (const CommandArg& arg : args) {
        const std::string& v = arg.value;
        if (!arg.isOption) {
            // The first argument that is not an option is the archive and later ones are entry
            // names, wherever options stand between them. An empty first argument leaves the
            // archive unset, so the next one takes its place.
            if (out.archive.empty())
                out.archive = v;
            else
                out.names.push_back(v);
            continue;
        }
        switch (arg.id) {
            case Opt::kVerbose:
                out.verbose = true;
                break;
            case Opt::kYes:
                out.assumeYes = true;
                break;
            case Opt::kNoPaths:
                out.noPaths = true;
                break;
            case Opt::kAbsolutePaths:
                out.absolutePaths = true;
                break;
            case Opt::kJson:
                out.json = true;
                break;
            case Opt::kStdout:
                out.toStandardOutput = true;
                break;
            case Opt::kOutput:
                out.destination = v;
                // Kept apart from the text so that a given -o can be told from the default, which
                // runExtract fills in as "."; the check against -so below needs that difference.
                out.haveDestination = true;
                break;
            case Opt::kExclude:
                out.excluded.push_back(v);
                break;
            case Opt::kPassword:
                out.password = v;
                // The flag, not the text, says that a password was given, so an empty one still
                // counts and reaches the options.
                out.havePassword = true;
                break;
            case Opt::kMemory: {
                char* end = nullptr;
                const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
                // strtoull takes a leading minus and wraps the value round, hence the test for
                // '-'. The limit of 2^40 MB keeps the shift below in range: 2^40 << 20 is 2^60,
                // which fits in 64 bits. Digits too many for the type come back as its largest
                // value and fail the same limit. Zero is let through here, unlike for -j.
                if (v.empty() || *end != '\0' || v[0] == '-' || n > (uint64_t{1} << 40))
                    return (status = usageError("bad memory budget '" + v + "'")), false;
                // Megabytes to bytes: 64 becomes 64 << 20 = 67108864.
                out.memoryBudget = n << 20;
                break;
            }
            case Opt::kThreads: {
                char* end = nullptr;
                const unsigned long n = std::strtoul(v.c_str(), &end, 10);
                // Trailing characters fail through *end, so "4x" is refused rather than read as 4.
                // Zero is refused because an unset thread count is what makes Session use the
                // number of processors.
                if (v.empty() || v[0] == '-' || *end != '\0' || n == 0 || n > 256)
                    return (status = usageError("-j needs a number of threads from 1 to 256")),
                           false;
                out.threads = static_cast<unsigned>(n);
                break;
            }
            case Opt::kCodePage: {
                char* end = nullptr;
                long n = std::strtol(v.c_str(), &end, 10);
                if (v.empty() || *end != '\0' || n <= 0 || !codePageSupported(static_cast<int>(n)))
                    return (status = usageError("unknown code page '" + v + "'")), false;
                out.codePage = static_cast<int>(n);
                break;
            }
            // Other options are passed over without an error, so an option added to one of the
            // tables below has no effect until it gets a case here.
            default:
                break;
        }
    }
    // Tested before the archive's name is resolved, so that archiveFileOf gets a name the user
    // gave.
    if (out.archive.empty()) {
        status = usageError("no archive given");
        return false;
    }
    // Any volume of a set opens the set, through its last volume.
    out.archive = archiveFileOf(out.archive);
    if (out.toStandardOutput && out.haveDestination) {
        status = usageError("-so writes to standard output; it takes no -o");
        return false;
    }
    // Done after the loop because --codepage may come after -p: the check needs the final code
    // page. It also comes before the archive is opened, so a password that cannot be written in
    // that code page ends as a usage error.
    if (out.havePassword) {
        // The key comes from the password's characters in the code page.
        std::string bytes;
        bool held = passwordToCodePage(out.password, out.codePage, bytes);
        // The converted bytes serve this check alone. They are wiped before the result is looked
        // at, so the failing path leaves no copy in this string either.
        secureWipe(bytes.data(), bytes.size());
        if (!held) {
            status = usageError("the password has a character that code page " +
                                std::to_string(out.codePage) +
                                " cannot hold, so it cannot be the archive's (--codepage)");
            return false;
        }
    }
    return true;
}

namespace {

// Where the trailer should be there is none. A file that starts like a program, or one with
// volume files beside it, is most likely a self-extractor or last volume cut short.
std::string truncationHint(const std::string& archive) {
    // Runs while another error is being reported, so a file that cannot be opened or read is no
    // error here: the hints that go by names are still tried.
    std::unique_ptr<File> f = openFileForReading(archive);
    uint8_t head[4] = {};
    size_t got = 0;
    // Two bytes are enough for the "MZ" test, while ELF needs all four. The array starts as zeros,
    // so a short read leaves no undefined bytes to compare.
    if (f && f->read(head, sizeof head, got) && got >= 2) {
        const bool windows = head[0] == 'M' && head[1] == 'Z';
        const bool elf =
            got == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
        if (windows || elf)
            return "the file starts like a program but has no archive at its end: if it is a "
                   "self-extractor, it looks truncated";
    }
    // Volume numbers count from 0 in the code and from 1 in messages: volumeNumberOf giving 2 is
    // shown as volume 3. A negative result means that the name is not a volume's.
    if (const int n = volumeNumberOf(archive); n >= 0)
        return "it is volume " + std::to_string(n + 1) +
               " of a set, and the set's last volume (the file of the same name with another "
               "extension, or none, that ends with the archive's trailer) is not beside it";
    if (pathExists(volumeFileName(archive, 0, 1)))
        return "volume files are beside it, but it has no archive trailer at its end: the last "
               "volume looks truncated";
    // An empty hint makes Session::fail leave out the line with the reason.
    return "";
}

// Everything one reading command works with.
struct Session {
    // Turns the parsed arguments into the options that the reader and the extractor work by. It
    // runs after parseArgs has accepted them and before openArchive; runExtract adds what differs
    // between testing and extracting.
    explicit Session(const ReadArgs& args)
        : archive(args.archive),
          ui(consoleIsInteractive()),
          messages(&ui),
          reader(options, messages) {
        options.codePage = args.codePage;
        options.overwriteAll = args.assumeYes;
        options.fullPaths = !args.noPaths;
        options.absolutePaths = args.absolutePaths;
        options.memoryBudget = args.memoryBudget;
        // 0 stands for "not given", since parseArgs refuses a 0 from the user.
        options.threads = args.threads > 0 ? args.threads : processorCount();
        options.blockHelpers = BlockPipeline::make;
        // Set only when -p was given, so that no password and an empty password stay different.
        if (args.havePassword) options.password = args.password;
        options.replaceWhenComplete = true;
        options.directoryTimes = true;
        // Lets a run go past a damaged entry, which is what the Tally's list of damaged entries
        // depends on.
        options.keepGoing = true;
        options.toStandardOutput = args.toStandardOutput;
        // The files' bytes go out as they are (Windows would turn "\n" into "\r\n").
        if (args.toStandardOutput) useBinaryMode(stdout);
    }

    // Reports an error the system's way, with the system's reason or what the damage is on a
    // line of its own; returns the exit status.
    int fail(ErrorCode code) {
        // Standard output is buffered and standard error may go to the same terminal: flushing
        // first keeps the error below the output that came before it.
        std::fflush(stdout);
        ui.showError(messages.errorMessage(code));
        // The first source with something to say wins, so the order matters. A reason recorded in
        // the catalogue of messages comes first, then the system's text for file errors, then the
        // reader's description of the damage. For a file that is not an archive, a problem with
        // its signature goes before the guess from truncationHint, which opens the file again and
        // is therefore left for last.
        std::string reason;
        if (!messages.errorReason().empty())
            reason = messages.errorReason();
        else if (code == kErrOpenFile || code == kErrWriteFile || code == kErrReadFile)
            reason = lastFileErrorText();
        else if (!reader.damage().empty())
            reason = "damaged archive: " + reader.damage();
        else if (code == kErrNotArchive && !reader.stream().signature().problem.empty())
            reason = reader.stream().signature().problem;
        else if (code == kErrNotArchive)
            reason = truncationHint(archive);
        // The reason may contain names taken from the command line or the archive, so it passes
        // through printableText before it reaches the terminal.
        if (!reason.empty()) std::fprintf(stderr, "  %s\n", printableText(reason).c_str());
        return kExitError;
    }

    // Members are built in the order they are declared, whatever the initializer list says. The
    // messages are given the ui's address and the reader is given the options and the messages, so
    // those must stay declared above what uses them.
    std::string archive;
    ExtractOptions options;
    ConsoleUserInterface ui;
    MessageCatalogue messages;
    ArchiveReader reader;
};

// Gives a fixed string in every case, never null, so callers can pass it straight to printf or
// jsonText.
const char* methodName(const BlockEntry& block) {
    // The type is tested before the method because audio blocks give the method number a meaning
    // of their own: 0 is fixed predictors there, not stored data.
    if (block.type >= kBlockAudioFirst && block.type <= kBlockAudioLast)
        return block.method == 0 ? "audio, fixed predictors" : "audio, linear prediction";
    switch (block.method) {
        case kMethodStored:
            return "stored";
        case kMethodLz1:
            return "lz1";
        case kMethodLz2:
            return "lz2";
        case kMethodContext:
            return "context";
        default:
            return "?";
    }
}

// packed / unpacked with the given number of decimals, rounded; "" without a ratio.
std::string ratioText(std::optional<uint64_t> packed, uint64_t unpacked, int decimals,
                      unsigned scale) {
    // Without a packed size, or for a block whose entries are all empty, there is nothing to
    // divide. The JSON listing turns the empty text into null and the plain one leaves the
    // percentage out.
    if (!packed || unpacked == 0) return "";
    // The ratio is scaled to a whole number of its last decimal place. For 1 packed byte of 16,
    // with 4 decimals and scale 1, unit is 10000 and 10000 / 16 gives 625: the whole part is 0 and
    // the rest 625, shown as "0.0625".
    uint64_t unit = 1;
    for (int i = 0; i < decimals; ++i) unit *= 10;
    // Digits by integers: the locale's decimal separator stays out of it.
    const auto scaled = static_cast<uint64_t>(
        std::llround(static_cast<double>(*packed) * scale * static_cast<double>(unit) / unpacked));
    const uint64_t whole = static_cast<uint64_t>(scaled / unit);
    std::string text = std::to_string(whole);
    if (decimals > 0) {
        std::string part = std::to_string(static_cast<uint64_t>(scaled % unit));
        text += '.';
        // Puts back the leading zeros that to_string drops: 625 with 4 decimals needs one. The
        // remainder is below unit, so it never has more digits than decimals and the subtraction
        // cannot wrap.
        text.append(static_cast<size_t>(decimals) - part.size(), '0');
        text += part;
    }
    return text;
}

// What a listing knows about each block beyond the block table.
struct BlockFacts {
    BlockEntry entry;  // its filter as the block type implies it
    // Sum of the sizes of the block's entries, chosen or not, since the packed size covers the
    // whole block too.
    uint64_t unpacked = 0;
    // Empty when the packed size is not known, which is different from a size of 0.
    std::optional<uint64_t> packed;
    // Index in the catalogue of the block's first entry; its others follow directly.
    size_t firstEntry = 0;
};

// Gathers the facts for every block, in the block table's order, so that index b means the same
// block in both. It needs an opened archive, and it ignores which entries are selected.
std::vector<BlockFacts> blockFacts(ArchiveReader& reader) {
    const auto& blocks = reader.blocks();
    const auto& catalogue = reader.catalogue();
    const ArchiveStream& stream = reader.stream();
    const std::vector<std::optional<uint64_t>> packed = packedSizes(
        blocks, reader.trailer(),
        volumeFileLengths(stream.baseName(), reader.trailer(), stream.signature().contentEnd));
    std::vector<BlockFacts> facts(blocks.size());
    // Runs on through the catalogue over all blocks: with blocks of 2 and 3 entries, firstEntry is
    // 0 for the first and 2 for the second.
    size_t index = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        BlockFacts& f = facts[b];
        f.entry = blocks[b];
        // Some block types imply a filter. It replaces the stored number in this copy of the
        // entry, so listings show the filter that applies while the reader's own table stays as it
        // was. A negative result means that the type implies none.
        const int implied = filterForType(f.entry.type);
        if (implied >= 0) f.entry.filter = implied;
        f.packed = packed[b];
        f.firstEntry = index;
        // The second test guards against block counts that add up to more than the catalogue
        // holds: blocks past its end get a size of 0 and a firstEntry equal to the catalogue's
        // size.
        for (int k = 0; k < f.entry.fileCount && index < catalogue.size(); ++k, ++index)
            f.unpacked += catalogue[index].size;
    }
    return facts;
}

// Appends a character U+0000 to U+00FF to a JSON string: quotes, backslashes, control
// characters and everything past ASCII escaped as \u00XX.
void appendJsonCharacter(std::string& out, unsigned char c) {
    if (c == '"' || c == '\\') {
        // These two have a short escape, a backslash before the character itself. Left bare, a
        // quote would end the string and a backslash would start an escape.
        out += '\\';
        out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
    } else {
        out += static_cast<char>(c);
    }
}

// A JSON string of UTF-8 text; a byte that is not part of a well-formed sequence becomes U+FFFD.
std::string jsonText(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8Length(text, i);
        // Single bytes still go through the escaping, as quotes and control characters are
        // well-formed UTF-8 too. Longer sequences are copied as they are, which JSON allows.
        if (n == 1)
            appendJsonCharacter(out, static_cast<unsigned char>(text[i]));
        else if (n > 1)
            out.append(text.substr(i, n));
        else
            out += "\\ufffd";
        // A length of 0 marks a malformed byte. Stepping over just that one keeps the loop moving
        // and lets the text after it be read normally.
        i += n ? n : 1;
    }
    return out + "\"";
}

// Stored bytes as a JSON string of the characters U+0000 to U+00FF, one per byte, so that every
// byte survives.
std::string jsonBytes(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) appendJsonCharacter(out, static_cast<unsigned char>(c));
    return out + "\"";
}

// Writes the fields as they are, with no change of time zone; the Z at the end says that they
// count as UTC.
std::string jsonTime(const CalendarTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// Gives the bare word null for a missing value, so callers must not put quotes round the result.
std::string jsonNumber(std::optional<uint64_t> n) {
    return n ? std::to_string(*n) : "null";
}

// l --json: one document; see the command's help text for its fields.
void listJson(Session& s, const ReadArgs& a, const std::vector<BlockFacts>& blocks) {
    // The document is put together by hand: everything up to the start of the entries in one
    // string, then one write for each entry, so memory does not grow with the length of the
    // catalogue. Field names and their meaning are promised in the --json help text, which has to
    // change along with them.
    const ArchiveTrailer& t = s.reader.trailer();
    const auto& catalogue = s.reader.catalogue();
    size_t listed = 0;
    // Counted in a pass of its own, since the number is written before any entry is.
    for (const FileEntry& f : catalogue) listed += f.selected();
    std::string out = "{\n  \"archive\": {\"path\": " + jsonText(a.archive);
    out += ", \"version\": " +
           jsonText(formatVersion(t.majorVersion, t.minorVersion, t.build, t.versionStage));
    // lastVolume counts from 0, so an archive in a single file gives 1.
    out += ", \"volumes\": " + std::to_string(t.lastVolume + 1);
    out += ", \"encrypted\": " + std::string(s.reader.header().encrypted() ? "true" : "false");
    out += ", \"script\": " + std::string(s.reader.header().scriptText ? "true" : "false");
    const PeSignature& signature = s.reader.stream().signature();
    out += ", \"signed\": " + std::string(signature.isSigned() ? "true" : "false");
    out += ", \"certificate_table\": " +
           std::to_string(signature.isSigned() ? signature.tableSize : 0);
    out += ", \"entries\": " + std::to_string(catalogue.size());
    out += ", \"listed\": " + std::to_string(listed);
    out += ", \"blocks\": " + std::to_string(blocks.size()) + "},\n  \"blocks\": [";
    // All blocks are written, even those with no chosen entry, so the "block" number in an entry
    // is also the index into this array.
    for (size_t b = 0; b < blocks.size(); ++b) {
        const BlockEntry& e = blocks[b].entry;
        // A fraction here, not the percentage of the plain listing: one packed byte for four gives
        // 0.2500. It is written without quotes, as a JSON number.
        const std::string ratio = ratioText(blocks[b].packed, blocks[b].unpacked, 4, 1);
        out += b ? ",\n    " : "\n    ";
        out += "{\"index\": " + std::to_string(b) + ", \"type\": " + std::to_string(e.type);
        out += ", \"method\": " + std::to_string(e.method);
        out += ", \"method_name\": " + jsonText(methodName(e));
        out += ", \"filter\": " + std::to_string(e.filter);
        out += ", \"table_size\": " + std::to_string(e.tableSize);
        out += ", \"buffer_size\": " + std::to_string(e.bufferSize);
        out += ", \"model_size\": " + std::to_string(e.modelSize);
        out += ", \"volume\": " + std::to_string(e.volume);
        out += ", \"position\": " + std::to_string(e.position);
        out += ", \"entries\": " + std::to_string(e.fileCount);
        out += ", \"size\": " + std::to_string(blocks[b].unpacked);
        out += ", \"packed\": " + jsonNumber(blocks[b].packed);
        out += ", \"ratio\": " + (ratio.empty() ? std::string("null") : ratio) + "}";
    }
    out += blocks.empty() ? "],\n  \"entries\": [" : "\n  ],\n  \"entries\": [";
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Tells whether an entry has been written yet. Commas go before each entry but the first,
    // because the last chosen one cannot be known in advance when others are skipped.
    bool first = true;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const BlockEntry& block = blocks[b].entry;
        // Limited to the catalogue's size for the same reason as in blockFacts: the counts in the
        // block table may claim more entries than there are.
        const size_t end =
            std::min(catalogue.size(), blocks[b].firstEntry + static_cast<size_t>(block.fileCount));
        for (size_t i = blocks[b].firstEntry; i < end; ++i) {
            const FileEntry& f = catalogue[i];
            if (!f.selected()) continue;
            // Converted before the separators are changed. In UTF-8 the byte of a backslash is
            // always a backslash, while in double-byte code pages such as Shift-JIS it can be the
            // second half of a character.
            std::string name = codePageToHost(f.name, a.codePage);
            for (char& c : name)
                if (c == '\\') c = '/';
            char crc[16];
            // A string of fixed width, since JSON numbers have no hexadecimal form and leading
            // zeros would be lost: 0x1a2b is written as "00001a2b".
            std::snprintf(crc, sizeof crc, "\"%08x\"", static_cast<unsigned>(f.crc));
            out = first ? "\n    " : ",\n    ";
            first = false;
            out += "{\"name\": " + jsonText(name) + ", \"name_stored\": " + jsonBytes(f.name);
            out += ", \"size\": " + std::to_string(f.size);
            out += ", \"created\": " + jsonTime(storedTime(f.createdDay, f.createdTime));
            out += ", \"modified\": " + jsonTime(storedTime(f.modifiedDay, f.modifiedTime));
            out += ", \"accessed\": " + jsonTime(storedTime(f.accessedDay, f.accessedTime));
            out += ", \"attributes\": " + std::to_string(f.attributes);
            out += ", \"attribute_letters\": " + jsonText(attributeLetters(f.attributes));
            out += ", \"crc\": " + std::string(crc);
            out += ", \"directory\": " + std::string(f.isDirectory() ? "true" : "false");
            out += ", \"block\": " + std::to_string(b);
            out += ", \"method\": " + std::to_string(block.method);
            out += ", \"filter\": " + std::to_string(block.filter) + "}";
            std::fwrite(out.data(), 1, out.size(), stdout);
        }
    }
    // Closes the array on the same line when nothing was written, so an empty result reads
    // "entries": [].
    out = first ? "]\n}\n" : "\n  ]\n}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// Marks the entries the command line chooses (every entry when it names none) as selected,
// and the others as not. False, with the usage error reported, when a name chooses nothing.
bool selectEntries(Session& s, const ReadArgs& a, int& status) {
    NameSelection selection(a.names, a.excluded, hostNameForMatching);
    for (auto& f : s.reader.catalogue()) {
        // The flag is cleared first, so the result depends on this command line alone and not on
        // what the flag held before. The other bits of flags are left as they are.
        f.flags &= static_cast<uint8_t>(~kEntrySelected);
        if (selection.chooses(listedName(f.name, a.codePage))) f.flags |= kEntrySelected;
    }
    // Known only after the whole catalogue has been offered to the selection. Of several names
    // that matched nothing, the first is reported.
    const std::vector<std::string> unused = selection.unused();
    if (unused.empty()) return true;
    status = usageError("no entry matches '" + printableText(unused.front()) +
                        "' (names as 'jqarc l' shows them; '*' and '?' are wildcards)");
    return false;
}

int runList(const std::vector<CommandArg>& args) {
    ReadArgs a;
    int status = kExitOk;
    if (!parseArgs(args, a, status)) return status;
    Session s(a);
    ErrorCode e = s.reader.openArchive(a.archive);
    // Negative codes are errors; zero and above let the run go on.
    if (e < 0) return s.fail(e);
    if (!selectEntries(s, a, status)) return status;

    const std::vector<BlockFacts> blocks = blockFacts(s.reader);
    if (a.json) {
        listJson(s, a, blocks);
        // The flush pushes out what is still buffered, so a full disk or closed pipe that shows up
        // here becomes a failing exit status.
        return std::fflush(stdout) == 0 ? kExitOk : kExitError;
    }
    const auto& catalogue = s.reader.catalogue();
    if (a.verbose) {
        const ArchiveTrailer& t = s.reader.trailer();
        std::printf("Archive: %s, version %s, %u entries in %u blocks, %d volume%s%s\n",
                    a.archive.c_str(),
                    formatVersion(t.majorVersion, t.minorVersion, t.build, t.versionStage).c_str(),
                    t.entryCount, t.blockCount, t.lastVolume + 1, t.lastVolume ? "s" : "",
                    s.reader.header().encrypted() ? ", encrypted" : "");
        if (s.reader.header().scriptText)
            std::printf("Script: %zu bytes\n", s.reader.header().scriptText->size());
        const PeSignature& signature = s.reader.stream().signature();
        if (signature.isSigned())
            std::printf("Signed: certificate table of %llu bytes at its end\n",
                        static_cast<unsigned long long>(signature.tableSize));
    }
    ListingPrinter listing(a.codePage);
    // Runs over the whole catalogue, chosen entries or not. It is advanced in the head of the
    // inner loop, so skipping an entry with continue cannot put blocks and entries out of step.
    size_t index = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const BlockEntry& block = blocks[b].entry;
        if (a.verbose) {
            std::printf("-- block %zu: type %d, method %d (%s), filter %d", b, block.type,
                        block.method, methodName(block), block.filter);
            // Parameters of 0 are left out of the line.
            if (block.tableSize) std::printf(", table %d", block.tableSize);
            if (block.bufferSize) std::printf(", buffer %d", block.bufferSize);
            if (block.modelSize) std::printf(", model %d", block.modelSize);
            std::printf(", %d entries, volume %d at %llu", block.fileCount, block.volume,
                        static_cast<unsigned long long>(block.position));
            if (blocks[b].packed) {
                std::printf(", packed %llu", static_cast<unsigned long long>(*blocks[b].packed));
                // Scale 100 with one decimal gives a percentage: 1 byte packed from 3 is 1000 / 3,
                // rounded to 333, shown as 33.3%.
                const std::string ratio = ratioText(blocks[b].packed, blocks[b].unpacked, 1, 100);
                if (!ratio.empty()) std::printf(" (%s%%)", ratio.c_str());
            }
            std::printf("\n");
        }
        for (int k = 0; k < block.fileCount && index < catalogue.size(); ++k, ++index) {
            const FileEntry& f = catalogue[index];
            if (!f.selected()) continue;
            listing.row(f);
        }
    }
    listing.total();
    return kExitOk;
}

// Counts what became of the entries and names every damaged one as it comes.
class Tally final : public ExtractObserver {
  public:
    // The closing lines go to standard error when standard output carries the files' bytes.
    Tally(bool test, const ReadArgs& args, MessageCatalogue& messages, ConsoleProgress& line,
          const ArchiveStream& stream)
        : test_(test),
          args_(args),
          messages_(messages),
          stream_(stream),
          line_(line),
          out_(args.toStandardOutput ? stderr : stdout) {}

    // Puts an entry in one of the groups of the summary: written or checked, kept, missing or
    // damaged. The first two need no message. Problems are reported at once and remembered by
    // name, because on a long run the message may have scrolled away by the end.
    void entryDone(const FileEntry& entry, const std::string& shownName, EntryOutcome outcome,
                   ErrorCode error) override {
        switch (outcome) {
            case EntryOutcome::kWritten:
                (entry.isDirectory() ? directories_ : files_)++;
                bytes_ += entry.size;
                return;
            case EntryOutcome::kChecked:
                ++files_;
                bytes_ += entry.size;
                return;
            case EntryOutcome::kKept:
                // A file that was there and stays is no failure: it is counted for the summary and
                // does not change the exit status.
                ++kept_;
                return;
            default:
                break;
        }
        // Falls back on the stored name when no shown name came with the entry.
        const std::string name =
            shownName.empty() ? listedName(entry.name, args_.codePage) : printableText(shownName);
        // Tested before the filter on error codes below, which would let kErrOpenFile pass without
        // counting it. The same code can mean some other file that did not open, so the stream
        // must also name a missing volume.
        if (error == kErrOpenFile && !stream_.missingVolume().empty()) {
            // Named once; the entries that need it are listed at the end.
            const std::string volume = printableText(stream_.missingVolume());
            // Many entries can need the same volume; looking it up first keeps the message to one
            // per volume.
            if (std::find(missingVolumes_.begin(), missingVolumes_.end(), volume) ==
                missingVolumes_.end()) {
                line_.clear();
                std::fflush(stdout);
                std::fprintf(stderr,
                             "jqarc: volume '%s' is missing: the entries that need it are not "
                             "%s\n",
                             volume.c_str(), test_ ? "checked" : "extracted");
                missingVolumes_.push_back(volume);
            }
            missing_.push_back(name);
            return;
        }
        // Just CRC and read errors belong to a single entry. Other errors are left to the result
        // of extractAll, which runExtract hands to Session::fail, so that they are not reported
        // twice.
        if (error == kOk || (error != kErrCrc && error != kErrReadFile)) return;  // ends the run
        // Stays empty for a damaged entry in a test, where no file was written that the message
        // could tell about.
        const char* what = "";
        if (!test_ && outcome == EntryOutcome::kDamaged)
            what = args_.toStandardOutput ? " Its bytes went out as decoded."
                                          : " Kept as decoded: it is damaged.";
        if (outcome == EntryOutcome::kDamagedOldKept) what = " The file that was there is kept.";
        if (outcome == EntryOutcome::kFailed) what = test_ ? " Not checked." : " Not extracted.";
        // The progress line is taken away first so that the message does not run into it, and
        // standard output is flushed to keep both streams in order on a terminal.
        line_.clear();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s%s\n", name.c_str(), messages_.errorMessage(error).c_str(),
                     what);
        damaged_.push_back(name);
    }

    // The closing lines; returns the exit status.
    int summary() const {
        // Built once and put at the end of each closing line below. With 2 good entries and 1 that
        // needs an absent volume, a test prints "2 entries OK", the bytes, "0 damaged" and then ",
        // 1 not checked (a volume is missing)".
        std::string missing;
        if (!missing_.empty())
            missing = ", " + std::to_string(missing_.size()) + " not " +
                      (test_ ? "checked" : "extracted") + " (a volume is missing)";
        // "Everything is OK" needs both lists empty: an entry that could not be checked counts
        // against it as much as a damaged one.
        if (test_ && damaged_.empty() && missing_.empty()) {
            std::fprintf(out_, "Everything is OK: %zu entr%s, %llu bytes\n", files_ + directories_,
                         files_ + directories_ == 1 ? "y" : "ies",
                         static_cast<unsigned long long>(bytes_));
        } else if (test_) {
            std::fprintf(out_, "%zu entr%s OK (%llu bytes), %zu damaged%s\n", files_ + directories_,
                         files_ + directories_ == 1 ? "y" : "ies",
                         static_cast<unsigned long long>(bytes_), damaged_.size(), missing.c_str());
        } else if (args_.toStandardOutput) {
            // Directories and kept files are not mentioned, as nothing is written to disk in this
            // mode.
            std::fprintf(out_, "Done: %zu file%s (%llu bytes) written to standard output", files_,
                         files_ == 1 ? "" : "s", static_cast<unsigned long long>(bytes_));
            if (!damaged_.empty()) std::fprintf(out_, ", %zu damaged", damaged_.size());
            std::fprintf(out_, "%s\n", missing.c_str());
        } else {
            std::fprintf(out_, "Done: %zu file%s (%llu bytes) and %zu director%s written", files_,
                         files_ == 1 ? "" : "s", static_cast<unsigned long long>(bytes_),
                         directories_, directories_ == 1 ? "y" : "ies");
            if (kept_) std::fprintf(out_, ", %zu existing kept", kept_);
            if (!damaged_.empty()) std::fprintf(out_, ", %zu damaged", damaged_.size());
            std::fprintf(out_, "%s\n", missing.c_str());
        }
        // The exit status depends on the two lists alone.
        if (damaged_.empty() && missing_.empty()) return kExitOk;
        // Puts the closing line ahead of the lists on standard error when both streams share a
        // terminal.
        std::fflush(stdout);
        if (!damaged_.empty()) {
            std::fprintf(stderr, "jqarc: %zu damaged entr%s:\n", damaged_.size(),
                         damaged_.size() == 1 ? "y" : "ies");
            for (const std::string& n : damaged_) std::fprintf(stderr, "  %s\n", n.c_str());
        }
        if (!missing_.empty()) {
            std::string volumes;
            for (const std::string& v : missingVolumes_)
                volumes += (volumes.empty() ? "'" : ", '") + v + "'";
            // Noun and verb follow the number of entries, the word "volume" the number of volumes:
            // "1 entry needs the missing volume", "3 entries need the missing volumes".
            std::fprintf(stderr, "jqarc: %zu entr%s need%s the missing volume%s %s:\n",
                         missing_.size(), missing_.size() == 1 ? "y" : "ies",
                         missing_.size() == 1 ? "s" : "", missingVolumes_.size() == 1 ? "" : "s",
                         volumes.c_str());
            for (const std::string& n : missing_) std::fprintf(stderr, "  %s\n", n.c_str());
        }
        return kExitError;
    }

  private:
    bool test_;
    // The references are not owned: the arguments, messages, stream and progress line must outlive
    // the Tally. In runExtract they do, since they are declared before it or belong to the caller.
    const ReadArgs& args_;
    MessageCatalogue& messages_;
    const ArchiveStream& stream_;
    ConsoleProgress& line_;
    // Where the closing lines go, fixed at construction. It is one of the standard streams and is
    // never closed here.
    std::FILE* out_;
    size_t files_ = 0, directories_ = 0, kept_ = 0;
    // Size of the written or checked entries as the catalogue gives it; kept, missing and damaged
    // ones do not add to it.
    uint64_t bytes_ = 0;
    std::vector<std::string> damaged_;
    // Apart from damaged_, because these entries may be good once the volume is there.
    std::vector<std::string> missing_;  // entries that need a missing volume
    std::vector<std::string> missingVolumes_;
};

// Extracts (or with test set, decodes and checks) the chosen entries.
int runExtract(const ReadArgs& a, bool test) {
    Session s(a);
    // These two are set before the archive is opened, as they depend on the command and not on the
    // arguments every Session shares.
    s.options.testOnly = test;
    s.options.destination = fromHostPath(a.haveDestination ? a.destination : ".");
    ErrorCode e = s.reader.openArchive(a.archive);
    if (e < 0) return s.fail(e);
    int status = kExitOk;
    if (!selectEntries(s, a, status)) return status;

    // Made even when no progress is shown, because the Tally holds a reference to it and it is
    // cleared without asking below.
    ConsoleProgress line;
    // Both must hold, so that output sent to a file or to a terminal without escape sequences is
    // not filled with them.
    bool showProgress = consoleIsInteractive() && terminalTakesEscapes(stderr);
    if (showProgress) s.ui.setProgressLine(&line);
    ProgressSink progress(showProgress ? &line : nullptr);
    // An absent volume then costs the entries that need it and not the whole run; the Tally
    // collects them and makes the exit status show it.
    s.options.passMissingVolumes = true;
    Tally tally(test, a, s.messages, line, s.reader.stream());
    // A test writes no files, so there is no partial one to remove.
    if (!test) removePartialFileOnInterrupt("jqarc");
    e = extractAll(s.reader, progress, hostPathEnvironment(), &tally);
    // Comes before either ending, so that an error message or the summary starts on a clean line.
    line.clear();
    // When the run breaks off there is no summary: its counts would cover just the part before the
    // error.
    if (e < 0) return s.fail(e);
    // Closing can fail too, and then the summary is not printed either, so "Everything is OK"
    // appears only after a clean close.
    e = s.reader.closeArchive();
    if (e < 0) return s.fail(e);
    return tally.summary();
}

// When parseArgs fails it has already reported the error, so the status is handed back without
// another message. The same goes for the other two commands.
int runTest(const std::vector<CommandArg>& args) {
    ReadArgs a;
    int status = kExitOk;
    if (!parseArgs(args, a, status)) return status;
    return runExtract(a, true);
}

int runX(const std::vector<CommandArg>& args) {
    ReadArgs a;
    int status = kExitOk;
    if (!parseArgs(args, a, status)) return status;
    return runExtract(a, false);
}

// Shared by t and x. The list command has a row of its own, as its text must not speak of blocks
// decoded ahead.
constexpr OptionSpec kDecodeMemoryRow{
    Opt::kMemory, "--memory", "MB",
    "refuse a catalogue or block that needs more memory than this (default: half of the "
    "machine's memory); blocks decoded ahead wait within it too"};
// The limit of 256 is checked in parseArgs; the list command does not offer this option.
constexpr OptionSpec kDecodeThreadsRow{
    Opt::kThreads, "-j", "N",
    "decode N blocks at the same time (default: one per processor); files, questions and "
    "messages still come in the archive's order"};

// The --json text is the one description of the format that programs can rely on, so its field
// names must match those listJson writes.
constexpr OptionSpec kListOptions[] = {
    kExcludeRow,
    {Opt::kVerbose, "-v", nullptr,
     "also show the archive's version, whether its file is a signed program (and its "
     "certificate table's length), and each block's type, method, filter, parameters, packed "
     "size and ratio"},
    {Opt::kJson, "--json", nullptr,
     "one JSON document for programs, UTF-8: \"archive\" (path, version, volumes, encrypted, "
     "script, signed, certificate_table, entries, listed, blocks), \"blocks\" (all of them: "
     "index, type, method, method_name, filter, table_size, buffer_size, model_size, volume, "
     "position, entries, size, packed, ratio; packed and ratio null when unknown) and "
     "\"entries\" (the chosen ones: name, name_stored, size, created, modified, accessed, "
     "attributes, attribute_letters, crc, directory, block, method, filter). name is the name "
     "in UTF-8 with '/'; name_stored holds the stored bytes exactly, one character U+0000 to "
     "U+00FF per byte (in Python: .encode('latin-1')). Times are ISO 8601 UTC, crc is the "
     "stored CRC-32/BZIP2 in 8 hex digits"},
    kReadPasswordRow,
    kReadCodePageRow,
    {Opt::kMemory, "--memory", "MB",
     "refuse a catalogue or block that needs more memory than this (default: half of the "
     "machine's memory)"},
};

constexpr OptionSpec kTestOptions[] = {
    kExcludeRow, kReadPasswordRow, kReadCodePageRow, kDecodeMemoryRow, kDecodeThreadsRow,
};

// Nothing in the table says that -o and -so exclude each other; parseArgs refuses the pair.
constexpr OptionSpec kExtractOptions[] = {
    {Opt::kOutput, "-o", "DIR", "destination directory"},
    {Opt::kStdout, "-so", nullptr,
     "write the chosen files' bytes to standard output instead, one after another in the "
     "archive's order (as 'jqarc l' lists them), with nothing else on it; directories are "
     "passed over, nothing is written to disk, and messages and the summary go to standard "
     "error. A damaged file's bytes go out as decoded; it is named on standard error and the "
     "exit status is 2"},
    kExcludeRow,
    {Opt::kYes, "-y", nullptr,
     "overwrite existing files without asking; otherwise the question is asked on the "
     "terminal ([y]es, [n]o, [A]ll, [N]one), and without a terminal existing files are kept"},
    {Opt::kNoPaths, "--no-paths", nullptr,
     "drop stored directories: every file lands directly in DIR"},
    kReadPasswordRow,
    {Opt::kAbsolutePaths, "--absolute-paths", nullptr,
     "write absolutely stored names at their absolute place"},
    kReadCodePageRow,
    kDecodeMemoryRow,
    kDecodeThreadsRow,
};

// The part of the help texts about choosing entries.
#ifdef _WIN32
#define JQARC_SELECTION_HELP                                                                  \
    "NAMEs are entry names as 'jqarc l' shows them ('/' or '\\' between folders; letter\n"    \
    "case does not count); '*' matches any run of characters ('/' too), '?' any one, [abc]\n" \
    "one of a set. A folder's name chooses everything below it.\n"
#else
// A macro rather than a constant because string literals next to each other are joined when
// compiled: it stands between the pieces of a help text with no comma. Each variant ends with a
// line break, so the text after it starts on a new line. The two differ in the separators, in
// letter case and in the advice on quoting.
#define JQARC_SELECTION_HELP                                                                  \
    "NAMEs are entry names as 'jqarc l' shows them ('/' between folders); '*' matches any\n"  \
    "run of characters ('/' too), '?' any one, [abc] one of a set. A folder's name chooses\n" \
    "everything below it. Quote patterns so that the shell leaves them alone.\n"
#endif

// Ties the name, help text and option table to runList. The usage line repeats the options by
// hand, so a change to the table has to be made there too.
const JqarcCommand listCommand(
    "l", "list the entries of an archive",
    "usage: jqarc l ARCHIVE [NAME...] [-x NAME] [-v | --json] [-p PASSWORD] [--codepage CP]\n"
    "               [--memory MB]\n\n"
    "Lists every entry (or the chosen ones): size, modification date and time (UTC),\n"
    "attributes (R read-only, H hidden, S system, V volume, D directory, A archive) and\n"
    "name, then a total line.\n" JQARC_SELECTION_HELP
    "A block's packed size is the distance from its start to whatever starts next in the\n"
    "archive (across volumes too); the ratio is packed size / the sizes of its entries.\n",
    kListOptions, "", runList);

// The exit status promised here comes from Tally::summary for damaged entries and from
// Session::fail for errors that end the run.
const JqarcCommand testCommand(
    "t", "decode every entry and check its CRC, writing nothing",
    "usage: jqarc t ARCHIVE [NAME...] [-x NAME] [-p PASSWORD] [--codepage CP] [--memory MB]\n"
    "               [-j N]\n\n"
    "Decodes every entry (or the chosen ones) and checks its CRC; nothing is written. A\n"
    "damaged entry is named as it is found and the test goes on; the damaged entries are\n"
    "listed again at the end.\n" JQARC_SELECTION_HELP,
    kTestOptions,
    "Exit status: 0 when every entry is good, 2 when one is damaged or after an error.\n", runTest);

// Several promises in this text rest on options set elsewhere: replacing files only when they are
// complete on replaceWhenComplete in Session, going on after damage on keepGoing, and removing the
// unfinished file on the interrupt handler that runExtract installs. Changing one of those means
// changing this text.
const JqarcCommand extractCommand(
    "x", "extract an archive",
    "usage: jqarc x ARCHIVE [NAME...] [-x NAME] [-o DIR | -so] [-y] [--no-paths]\n"
    "               [-p PASSWORD] [--absolute-paths] [--codepage CP] [--memory MB] [-j N]\n\n"
    "Extracts every entry (or the chosen ones) below DIR (default: the current directory),\n"
    "with the stored directories, times and attributes. Stored names never leave DIR: '..'\n"
    "stops at DIR, absolute names are put below DIR too unless --absolute-paths is given,\n"
    "and links found below DIR are never followed.\n" JQARC_SELECTION_HELP
    "\n"
    "Each file is written under a temporary name beside its place and moved there once it is\n"
    "complete and its CRC is right, so an existing file is only ever replaced by a good,\n"
    "complete one; an interrupted run removes the unfinished file. A damaged file (CRC\n"
    "error) is kept as decoded where nothing was, never over an existing file; it is named\n"
    "as it is found, the run goes on, and the damaged entries are listed at the end.\n"
    "An existing folder is merged without a question. Nothing is written unless the files\n"
    "fit, together, in the free space of their file system. The archive stores no execute\n"
    "bits: on POSIX a file that starts like a program ('#!', ELF) gets them wherever it has\n"
    "read bits, as far as the umask allows.\n",
    kExtractOptions,
    "Exit status: 0 when everything chosen was extracted or kept, 2 when an entry is damaged\n"
    "or after an error (the line after an error gives the system's reason), 130 or 143 when\n"
    "interrupted.\n",
    runX);

}  // namespace
}  // namespace jq
