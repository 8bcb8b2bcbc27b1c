// jqarc l, t and x: list, test and extract an archive.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/name_pattern.h"
#include "crypto/wipe.h"
#include "extract/extractor.h"
#include "extract/file_output.h"
#include "extract/paths.h"
#include "extract/stage_factory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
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
    std::vector<std::string> names;     // patterns of the entries to work on; all when empty
    std::vector<std::string> excluded;  // patterns of entries left out (-x)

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
        } else if (a == "-x") {
            std::string pattern;
            if (!value(pattern)) return (status = usageError("-x needs a name or pattern")), false;
            out.excluded.push_back(pattern);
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
        } else {
            out.names.push_back(a);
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

// Where the trailer should be there is none. A file that starts like a program, or one with
// volume files beside it, is most likely a self-extractor or last volume cut short.
std::string truncationHint(const std::string& archive) {
    std::unique_ptr<File> f = openFileForReading(archive);
    uint8_t head[4] = {};
    size_t got = 0;
    if (f && f->read(head, sizeof head, got) && got >= 2) {
        const bool windows = head[0] == 'M' && head[1] == 'Z';
        const bool elf =
            got == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
        if (windows || elf)
            return "the file starts like a program but has no archive at its end: if it is a "
                   "self-extractor, it looks truncated";
    }
    if (pathExists(volumeFileName(archive, 0, 1)))
        return "volume files are beside it, but it has no archive trailer at its end: the last "
               "volume looks truncated";
    return "";
}

// Everything one reading command works with.
struct Session {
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
        if (args.havePassword) options.password = args.password;
        options.replaceWhenComplete = true;
        options.askForFilesOnly = true;
        options.directoryTimes = true;
        options.keepGoing = true;
    }

    // Reports an error the system's way, with the system's reason or what the damage is on a
    // line of its own; returns the exit status.
    int fail(ErrorCode code) {
        std::fflush(stdout);
        ui.showError(messages.errorMessage(code));
        std::string reason;
        if (code == kErrOpenFile || code == kErrWriteFile || code == kErrReadFile)
            reason = lastFileErrorText();
        else if (!reader.damage().empty())
            reason = "damaged archive: " + reader.damage();
        else if (code == kErrNotArchive)
            reason = truncationHint(archive);
        if (!reason.empty()) std::fprintf(stderr, "  %s\n", printableText(reason).c_str());
        return kExitError;
    }

    std::string archive;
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

// Marks the entries the command line chooses (every entry when it names none) as selected,
// and the others as not. False, with the usage error reported, when a name chooses nothing.
bool selectEntries(Session& s, const ReadArgs& a, int& status) {
    NameSelection selection(a.names, a.excluded);
    for (auto& f : s.reader.catalogue()) {
        f.flags &= static_cast<uint8_t>(~kEntrySelected);
        if (selection.chooses(displayName(f.name, a.codePage))) f.flags |= kEntrySelected;
    }
    const std::vector<std::string> unused = selection.unused();
    if (unused.empty()) return true;
    status = usageError("no entry matches '" + printableText(unused.front()) +
                        "' (names as 'jqarc l' shows them; '*' and '?' are wildcards)");
    return false;
}

int runList(const std::vector<std::string>& args) {
    ReadArgs a;
    int status = kExitOk;
    if (!parseArgs(args, " -v -x --codepage -p --memory ", a, status)) return status;
    Session s(a);
    ErrorCode e = s.reader.openArchive(a.archive);
    if (e < 0) return s.fail(e);
    if (!selectEntries(s, a, status)) return status;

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
            if (!f.selected()) continue;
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

// Counts what became of the entries and names every damaged one as it comes.
class Tally final : public ExtractObserver {
  public:
    Tally(bool test, const ReadArgs& args, MessageCatalogue& messages, ConsoleProgress& line)
        : test_(test), args_(args), messages_(messages), line_(line) {}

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
                ++kept_;
                return;
            default:
                break;
        }
        if (error == kOk || (error != kErrCrc && error != kErrReadFile)) return;  // ends the run
        const std::string name =
            shownName.empty() ? displayName(entry.name, args_.codePage) : printableText(shownName);
        const char* what = "";
        if (!test_ && outcome == EntryOutcome::kDamaged) what = " Kept as decoded: it is damaged.";
        if (outcome == EntryOutcome::kDamagedOldKept) what = " The file that was there is kept.";
        if (outcome == EntryOutcome::kFailed) what = test_ ? " Not checked." : " Not extracted.";
        line_.clear();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s%s\n", name.c_str(), messages_.errorMessage(error).c_str(),
                     what);
        damaged_.push_back(name);
    }

    // The closing lines; returns the exit status.
    int summary() const {
        if (test_ && damaged_.empty()) {
            std::printf("Everything is OK: %zu entr%s, %llu bytes\n", files_ + directories_,
                        files_ + directories_ == 1 ? "y" : "ies",
                        static_cast<unsigned long long>(bytes_));
        } else if (test_) {
            std::printf("%zu entr%s OK (%llu bytes), %zu damaged\n", files_ + directories_,
                        files_ + directories_ == 1 ? "y" : "ies",
                        static_cast<unsigned long long>(bytes_), damaged_.size());
        } else {
            std::printf("Done: %zu file%s (%llu bytes) and %zu director%s written", files_,
                        files_ == 1 ? "" : "s", static_cast<unsigned long long>(bytes_),
                        directories_, directories_ == 1 ? "y" : "ies");
            if (kept_) std::printf(", %zu existing kept", kept_);
            if (!damaged_.empty()) std::printf(", %zu damaged", damaged_.size());
            std::printf("\n");
        }
        if (damaged_.empty()) return kExitOk;
        std::fflush(stdout);
        std::fprintf(stderr, "jqarc: %zu damaged entr%s:\n", damaged_.size(),
                     damaged_.size() == 1 ? "y" : "ies");
        for (const std::string& n : damaged_) std::fprintf(stderr, "  %s\n", n.c_str());
        return kExitError;
    }

  private:
    bool test_;
    const ReadArgs& args_;
    MessageCatalogue& messages_;
    ConsoleProgress& line_;
    size_t files_ = 0, directories_ = 0, kept_ = 0;
    uint64_t bytes_ = 0;
    std::vector<std::string> damaged_;
};

// Extracts (or with test set, decodes and checks) the chosen entries.
int runExtract(const ReadArgs& a, bool test) {
    Session s(a);
    s.options.testOnly = test;
    s.options.destination = fromHostPath(a.haveDestination ? a.destination : ".");
    ErrorCode e = s.reader.openArchive(a.archive);
    if (e < 0) return s.fail(e);
    int status = kExitOk;
    if (!selectEntries(s, a, status)) return status;

    ConsoleProgress line;
    bool showProgress = consoleIsInteractive();
    if (showProgress) s.ui.setProgressLine(&line);
    ProgressSink progress(showProgress ? &line : nullptr);
    Tally tally(test, a, s.messages, line);
    if (!test) removePartialFileOnInterrupt("jqarc");
    e = extractAll(s.reader, progress, hostPathEnvironment(), &tally);
    line.clear();
    if (e < 0) return s.fail(e);
    e = s.reader.closeArchive();
    if (e < 0) return s.fail(e);
    return tally.summary();
}

int runTest(const std::vector<std::string>& args) {
    ReadArgs a;
    int status = kExitOk;
    if (!parseArgs(args, " -x -p --codepage --memory ", a, status)) return status;
    return runExtract(a, true);
}

int runX(const std::vector<std::string>& args) {
    ReadArgs a;
    int status = kExitOk;
    if (!parseArgs(args, " -o -y -x --no-paths -p --absolute-paths --codepage --memory ", a,
                   status))
        return status;
    return runExtract(a, false);
}

// The part of the help texts about choosing entries.
#define JQARC_SELECTION_HELP                                                                  \
    "NAMEs are entry names as 'jqarc l' shows them ('/' between folders); '*' matches any\n"  \
    "run of characters ('/' too), '?' any one, [abc] one of a set. A folder's name chooses\n" \
    "everything below it. Quote patterns so that the shell leaves them alone.\n"

const JqarcCommand listCommand(
    "l", "list the entries of an archive",
    "usage: jqarc l ARCHIVE [NAME...] [-x NAME] [-v] [-p PASSWORD] [--codepage CP]\n"
    "               [--memory MB]\n\n"
    "Lists every entry (or the chosen ones): size, modification date and time (UTC),\n"
    "attributes (R read-only, H hidden, S system, V volume, D directory, A archive) and\n"
    "name, then a total line.\n" JQARC_SELECTION_HELP
    "  -x NAME         leave out the entries NAME chooses (may be repeated)\n"
    "  -v              also show the archive's version and each block's type, method,\n"
    "                  filter and parameters\n"
    "  -p PASSWORD     password of an encrypted archive (its characters are taken in the\n"
    "                  code page, as the self-extractors take them)\n"
    "  --codepage CP   Windows code page of the stored names and the password (default 1252)\n"
    "  --memory MB     refuse a catalogue or block that needs more memory than this\n"
    "                  (default: half of the machine's memory)\n",
    runList);

const JqarcCommand testCommand(
    "t", "decode every entry and check its CRC, writing nothing",
    "usage: jqarc t ARCHIVE [NAME...] [-x NAME] [-p PASSWORD] [--codepage CP] [--memory MB]\n\n"
    "Decodes every entry (or the chosen ones) and checks its CRC; nothing is written. A\n"
    "damaged entry is named as it is found and the test goes on; the damaged entries are\n"
    "listed again at the end.\n" JQARC_SELECTION_HELP
    "  -x NAME         leave out the entries NAME chooses (may be repeated)\n"
    "  -p PASSWORD     password of an encrypted archive (its characters are taken in the\n"
    "                  code page, as the self-extractors take them)\n"
    "  --codepage CP   Windows code page of the stored names and the password (default 1252)\n"
    "  --memory MB     refuse a catalogue or block that needs more memory than this\n"
    "                  (default: half of the machine's memory)\n"
    "Exit status: 0 when every entry is good, 2 when one is damaged or after an error.\n",
    runTest);

const JqarcCommand extractCommand(
    "x", "extract an archive",
    "usage: jqarc x ARCHIVE [NAME...] [-x NAME] [-o DIR] [-y] [--no-paths] [-p PASSWORD]\n"
    "                       [--absolute-paths] [--codepage CP] [--memory MB]\n\n"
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
    "  -o DIR            destination directory\n"
    "  -x NAME           leave out the entries NAME chooses (may be repeated)\n"
    "  -y                overwrite existing files without asking; otherwise the question is\n"
    "                    asked on the terminal ([y]es, [n]o, [A]ll, [N]one), and without a\n"
    "                    terminal existing files are kept\n"
    "  --no-paths        drop stored directories: every file lands directly in DIR\n"
    "  -p PASSWORD       password of an encrypted archive (its characters are taken in the\n"
    "                    code page, as the self-extractors take them)\n"
    "  --absolute-paths  write absolutely stored names at their absolute place\n"
    "  --codepage CP     Windows code page of the stored names and the password (default\n"
    "                    1252)\n"
    "  --memory MB       refuse a catalogue or block that needs more memory than this\n"
    "                    (default: half of the machine's memory)\n"
    "Exit status: 0 when everything chosen was extracted or kept, 2 when an entry is damaged\n"
    "or after an error (the line after an error gives the system's reason), 130 or 143 when\n"
    "interrupted.\n",
    runX);

}  // namespace
}  // namespace jq
