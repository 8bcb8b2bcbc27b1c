// jqarc l, t and x: list, test and extract an archive.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "crypto/wipe.h"
#include "extract/extractor.h"
#include "extract/file_output.h"
#include "extract/paths.h"
#include "extract/stage_factory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "tools/commands.h"

namespace jq {
namespace {

struct ReadArgs {
    std::string archive;
    std::string destination;
    bool haveDestination = false;
    bool verbose = false;
    bool assumeYes = false;
    bool noPaths = false;
    bool absolutePaths = false;
    int codePage = 1252;
    uint64_t memoryBudget = ExtractOptions::defaultMemoryBudget(physicalMemory());
    bool havePassword = false;
    std::string password;
    std::vector<std::string> names;  // entries to work on; all when empty
    bool namesAllowed = false;

    ~ReadArgs() { secureWipe(password.data(), password.size()); }
};

// Parses the options a reading command accepts (allowed: a string of option names).
bool parseArgs(const std::vector<std::string>& args, const std::string& allowed, ReadArgs& out,
               int& status) {
    auto allowedOption = [&](const std::string& o) {
        return allowed.find(" " + o + " ") != std::string::npos;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        if (a.size() > 1 && a[0] == '-' && !allowedOption(a)) {
            status = usageError("unknown option '" + a + "'");
            return false;
        }
        if (a == "-v") {
            out.verbose = true;
        } else if (a == "-y") {
            out.assumeYes = true;
        } else if (a == "--no-paths") {
            out.noPaths = true;
        } else if (a == "--absolute-paths") {
            out.absolutePaths = true;
        } else if (a == "-o") {
            if (!value(out.destination))
                return (status = usageError("-o needs a directory")), false;
            out.haveDestination = true;
        } else if (a == "-p") {
            if (!value(out.password)) return (status = usageError("-p needs a password")), false;
            out.havePassword = true;
        } else if (a == "--memory") {
            std::string mb;
            if (!value(mb)) return (status = usageError("--memory needs a number of MB")), false;
            char* end = nullptr;
            const unsigned long long n = std::strtoull(mb.c_str(), &end, 10);
            if (mb.empty() || *end != '\0' || mb[0] == '-' || n > (uint64_t{1} << 40))
                return (status = usageError("bad memory budget '" + mb + "'")), false;
            out.memoryBudget = n << 20;
        } else if (a == "--codepage") {
            std::string cp;
            if (!value(cp)) return (status = usageError("--codepage needs a number")), false;
            char* end = nullptr;
            long n = std::strtol(cp.c_str(), &end, 10);
            if (cp.empty() || *end != '\0' || n <= 0 || !codePageSupported(static_cast<int>(n)))
                return (status = usageError("unknown code page '" + cp + "'")), false;
            out.codePage = static_cast<int>(n);
        } else if (out.archive.empty()) {
            out.archive = a;
        } else if (out.namesAllowed) {
            out.names.push_back(a);
        } else {
            status = usageError("unexpected argument '" + a + "'");
            return false;
        }
    }
    if (out.archive.empty()) {
        status = usageError("no archive given");
        return false;
    }
    if (out.havePassword) {
        // The key comes from the password's characters in the code page.
        std::string bytes;
        bool held = passwordToCodePage(out.password, out.codePage, bytes);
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

// Everything one reading command works with.
struct Session {
    explicit Session(const ReadArgs& args)
        : ui(consoleIsInteractive()), messages(&ui), reader(options, messages) {
        options.codePage = args.codePage;
        options.overwriteAll = args.assumeYes;
        options.fullPaths = !args.noPaths;
        options.absolutePaths = args.absolutePaths;
        options.memoryBudget = args.memoryBudget;
        if (args.havePassword) options.password = args.password;
    }

    // Reports an error the system's way; returns the exit status.
    int fail(ErrorCode code) {
        std::fflush(stdout);
        if (!reader.damage().empty())
            std::fprintf(stderr, "jqarc: damaged archive: %s\n", reader.damage().c_str());
        ui.showError(messages.errorMessage(code));
        return kExitError;
    }

    ExtractOptions options;
    ConsoleUserInterface ui;
    MessageCatalogue messages;
    ArchiveReader reader;
};

// A stored name as the listing shows it (and as names are given on the command line): the whole
// stored name, with '/' separators and control characters escaped.
std::string displayName(const std::string& stored, int codePage) {
    std::string n = codePageToHost(stored, codePage);
    for (char& c : n)
        if (c == '\\') c = '/';
    return printableText(n);
}

std::string attributeText(uint8_t a) {
    const char letters[] = "RHSVDA";
    std::string s;
    for (int bit = 0; bit < 6; ++bit) s += (a >> bit) & 1 ? letters[bit] : '.';
    return s;
}

const char* methodName(int method) {
    switch (method) {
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

int runList(const std::vector<std::string>& args) {
    ReadArgs a;
    int status = kExitOk;
    if (!parseArgs(args, " -v --codepage -p --memory ", a, status)) return status;
    Session s(a);
    ErrorCode e = s.reader.openArchive(a.archive);
    if (e < 0) return s.fail(e);

    const auto& blocks = s.reader.blocks();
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
    }
    std::printf("%12s  %-19s  %-6s  %s\n", "Size", "Modified", "Attr", "Name");
    uint64_t total = 0;
    size_t files = 0, directories = 0, index = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        BlockEntry block = blocks[b];
        if (a.verbose) {
            int implied = filterForType(block.type);
            int filter = implied >= 0 ? implied : block.filter;
            const bool audio = block.type >= kBlockAudioFirst && block.type <= kBlockAudioLast;
            std::printf("-- block %zu: type %d, method %d (%s), filter %d", b, block.type,
                        block.method,
                        !audio              ? methodName(block.method)
                        : block.method == 0 ? "audio, fixed predictors"
                                            : "audio, linear prediction",
                        filter);
            if (block.tableSize) std::printf(", table %d", block.tableSize);
            if (block.bufferSize) std::printf(", buffer %d", block.bufferSize);
            if (block.modelSize) std::printf(", model %d", block.modelSize);
            std::printf(", %d entries, volume %d at %llu\n", block.fileCount, block.volume,
                        static_cast<unsigned long long>(block.position));
        }
        for (int k = 0; k < block.fileCount && index < catalogue.size(); ++k, ++index) {
            const FileEntry& f = catalogue[index];
            Date d = decodeDay(f.modifiedDay);
            TimeOfDay t = decodeTime(f.modifiedTime);
            std::printf("%12llu  %04d-%02d-%02d %02d:%02d:%02d  %s  %s\n",
                        static_cast<unsigned long long>(f.size), d.year, d.month, d.day, t.hour,
                        t.minute, t.second, attributeText(f.attributes).c_str(),
                        displayName(f.name, a.codePage).c_str());
            total += f.size;
            (f.isDirectory() ? directories : files)++;
        }
    }
    std::printf("%12llu  %zu file%s, %zu director%s\n", static_cast<unsigned long long>(total),
                files, files == 1 ? "" : "s", directories, directories == 1 ? "y" : "ies");
    return kExitOk;
}

// Extracts (or with test set, decodes and checks) everything.
int runExtract(const ReadArgs& a, bool test) {
    Session s(a);
    s.options.testOnly = test;
    s.options.destination = fromHostPath(a.haveDestination ? a.destination : ".");
    ErrorCode e = s.reader.openArchive(a.archive);
    if (e < 0) return s.fail(e);
    if (!a.names.empty()) {
        // Only the named entries; the others are passed over.
        std::vector<bool> found(a.names.size());
        for (auto& f : s.reader.catalogue()) {
            f.flags &= static_cast<uint8_t>(~kEntrySelected);
            std::string name = displayName(f.name, a.codePage);
            for (size_t i = 0; i < a.names.size(); ++i) {
                if (name != a.names[i]) continue;
                f.flags |= kEntrySelected;
                found[i] = true;
            }
        }
        for (size_t i = 0; i < a.names.size(); ++i)
            if (!found[i]) return usageError("no entry named '" + a.names[i] + "'");
    }

    ConsoleProgress line;
    bool showProgress = consoleIsInteractive();
    if (showProgress) s.ui.setProgressLine(&line);
    ProgressSink progress(showProgress ? &line : nullptr);
    e = extractAll(s.reader, progress);
    line.clear();
    if (e < 0) return s.fail(e);
    e = s.reader.closeArchive();
    if (e < 0) return s.fail(e);

    uint64_t bytes = 0;
    size_t entries = 0;
    for (const auto& f : s.reader.catalogue()) {
        if (!f.selected()) continue;
        bytes += f.size;
        ++entries;
    }
    std::printf("%s: %zu entr%s, %llu bytes\n", test ? "Everything is OK" : "Done", entries,
                entries == 1 ? "y" : "ies", static_cast<unsigned long long>(bytes));
    return kExitOk;
}

int runTest(const std::vector<std::string>& args) {
    ReadArgs a;
    a.namesAllowed = true;
    int status = kExitOk;
    if (!parseArgs(args, " -p --codepage --memory ", a, status)) return status;
    return runExtract(a, true);
}

int runX(const std::vector<std::string>& args) {
    ReadArgs a;
    a.namesAllowed = true;
    int status = kExitOk;
    if (!parseArgs(args, " -o -y --no-paths -p --absolute-paths --codepage --memory ", a, status))
        return status;
    return runExtract(a, false);
}

const JqarcCommand listCommand(
    "l", "list the entries of an archive",
    "usage: jqarc l ARCHIVE [-v] [-p PASSWORD] [--codepage CP] [--memory MB]\n\n"
    "Lists every entry: size, modification date and time (UTC), attributes (R read-only,\n"
    "H hidden, S system, V volume, D directory, A archive) and name, then a total line.\n"
    "  -v              also show the archive's version and each block's type, method,\n"
    "                  filter and parameters\n"
    "  -p PASSWORD     password of an encrypted archive (in the code page, as for t and x)\n"
    "  --codepage CP   Windows code page of the stored names and the password (default 1252)\n"
    "  --memory MB     refuse a catalogue or block that needs more memory than this\n"
    "                  (default: half of the machine's memory)\n",
    runList);

const JqarcCommand testCommand(
    "t", "decode every entry and check its CRC, writing nothing",
    "usage: jqarc t ARCHIVE [NAME...] [-p PASSWORD] [--codepage CP] [--memory MB]\n\n"
    "Decodes every entry (or the named ones, as 'jqarc l' shows them) and checks its CRC;\n"
    "nothing is written.\n"
    "  -p PASSWORD     password of an encrypted archive (its characters are taken in the\n"
    "                  code page, as the self-extractors take them)\n"
    "  --codepage CP   Windows code page of the stored names and the password (default 1252)\n"
    "  --memory MB     refuse a catalogue or block that needs more memory than this\n"
    "                  (default: half of the machine's memory)\n",
    runTest);

const JqarcCommand extractCommand(
    "x", "extract an archive",
    "usage: jqarc x ARCHIVE [NAME...] [-o DIR] [-y] [--no-paths] [-p PASSWORD]\n"
    "                       [--absolute-paths] [--codepage CP] [--memory MB]\n\n"
    "Extracts every entry (or the named ones, as 'jqarc l' shows them) below DIR (default: the "
    "current directory), with the stored\n"
    "directories, times and attributes. Stored names never leave DIR: '..' stops at DIR, and\n"
    "absolute names are put below DIR too unless --absolute-paths is given.\n"
    "  -o DIR            destination directory\n"
    "  -y                overwrite existing files without asking; otherwise the question is\n"
    "                    asked on the terminal, and without a terminal existing files are kept\n"
    "  --no-paths        drop stored directories: every file lands directly in DIR\n"
    "  -p PASSWORD       password of an encrypted archive (its characters are taken in the\n"
    "                    code page, as the self-extractors take them)\n"
    "  --absolute-paths  write absolutely stored names at their absolute place\n"
    "  --codepage CP     Windows code page of the stored names and the password (default\n"
    "                    1252)\n"
    "  --memory MB       refuse a catalogue or block that needs more memory than this\n"
    "                    (default: half of the machine's memory)\n",
    runX);

}  // namespace
}  // namespace jq
