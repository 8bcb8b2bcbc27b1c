// jqarc a (create an archive from files and directories) and jqarc sfx (put a self-extractor
// stub in front of an archive).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive/messages.h"
#include "archive/volume_set.h"
#include "crypto/key.h"
#include "crypto/wipe.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "tools/commands.h"
#include "tools/packing.h"
#include "tools/script_input.h"
#include "writer/archive_output.h"
#include "writer/archive_writer.h"
#include "writer/collect_files.h"
#include "writer/encoder_factory.h"
#include "writer/icon_file.h"
#include "writer/self_extractor.h"
#include "writer/stub_resources.h"
#include "writer/version_info.h"

namespace jq {

namespace {

// STUB of --sfx and jqarc sfx: a path, or "linux" or "win32" for a stub that came with jqarc.
// Those are looked for from jqarc's own folder: where an installation puts them, then where a
// build puts them beside the jqarc it builds (the paths come from the build's CMake files).
struct NamedStub {
    // Compared exactly with what the user typed, so "./linux" means a file of that name and not
    // the named stub.
    const char* name;
    const char* installed;  // relative to jqarc's folder
    const char* built;
};
constexpr NamedStub kNamedStubs[] = {
    {"linux", JQ_LINUX_STUB_INSTALLED, JQ_LINUX_STUB_BUILT},
    {"win32", JQ_WIN32_STUB_INSTALLED, JQ_WIN32_STUB_BUILT},
};

// Text that is not one of the names is taken as a path and returned unchecked; a missing file then
// shows up when readStub reads it. For a name, the first candidate that exists wins, and path
// holds it. On failure why is a whole sentence for usageError.
bool findStub(const std::string& given, std::string& path, std::string& why) {
    path = given;
    for (const NamedStub& stub : kNamedStubs) {
        if (given != stub.name) continue;
        const std::filesystem::path self = ownProgramPath();
        if (self.empty()) {
            why = "the " + given + " stub is looked for beside jqarc, and the system does " +
                  "not tell where jqarc is; give the stub's path instead";
            return false;
        }
        std::string tried[2];
        for (int k = 0; k < 2; ++k) {
            // The installed place (k = 0) is tried before the build tree's (k = 1). Normalising
            // folds any ".." in the joined path, so the error text shows a readable location.
            path = (self.parent_path() / (k == 0 ? stub.installed : stub.built))
                       .lexically_normal()
                       .string();
            // A directory at that path is no stub, so the search goes on to the next place.
            if (pathExists(path) && !isDirectory(path)) return true;
            tried[k] = path;
        }
        why = "no " + given + " stub came with this jqarc: there is neither " + tried[0] +
              " (installed) nor " + tried[1] + " (in a build tree); give the stub's path instead";
        return false;
    }
    return true;
}

// Reads the stub that STUB names and checks that it is a bare stub of ours.
bool readStub(const std::string& given, std::vector<uint8_t>& stub, std::string& why) {
    std::string path;
    // The size limit handed to readWholeFile is 1 << 31 bytes, 2 GiB. Whichever step fails first
    // leaves its reason in why and the later ones do not run.
    if (!findStub(given, path, why) || !readWholeFile(path, stub, 1ull << 31, why)) return false;
    if (!isSelfExtractorStub(stub, why)) {
        // isSelfExtractorStub gives the rest of a sentence, which needs the path as its subject.
        // The path is the one findStub settled on, so for "win32" the message names the real file.
        why = "'" + path + "' " + why;
        return false;
    }
    return true;
}

// Takes arg when it is --icon FILE, --version-info KEY=VALUE or --admin: 1 when taken, 0 when it
// is none of them, -1 after a usage error (status set).
int takeResourceOption(const CommandArg& arg, StubResources& res, int& status) {
    // Positional arguments are never taken here, even if their text looks like an option; the
    // caller sorts them out after a 0.
    if (!arg.isOption) return 0;
    if (arg.id == Opt::kAdmin) {
        res.admin = true;
        return 1;
    }
    if (arg.id != Opt::kIcon && arg.id != Opt::kVersionInfo) return 0;
    const std::string& v = arg.value;
    std::string why;
    if (arg.id == Opt::kIcon) {
        std::vector<uint8_t> bytes;
        // 64 << 20 is 67,108,864 bytes, the limit for an icon file. The images are parsed right
        // away into res, so a bad icon is reported before the stub is even opened.
        if (!readWholeFile(v, bytes, 64 << 20, why) ||
            !readIconFile(bytes.data(), bytes.size(), res.icons, why)) {
            status = usageError("--icon: '" + v + "' " + why);
            return -1;
        }
        return 1;
    }
    // The first '=' splits the field, so a value may hold more of them: "ProductName=A=B" gives
    // the key ProductName and the value "A=B". Without any '=' the field is refused, as is a key
    // isVersionInfoKey does not know.
    const size_t eq = v.find('=');
    if (eq == std::string::npos || !isVersionInfoKey(v.substr(0, eq))) {
        status = usageError(
            "--version-info takes KEY=VALUE with KEY one of CompanyName, "
            "FileDescription, FileVersion, LegalCopyright, ProductName, "
            "ProductVersion; not '" +
            v + "'");
        return -1;
    }
    // Fields pile up in the order given; a key given twice is stored twice and not merged here.
    res.versionInfo.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    return 1;
}

// The stub with the publisher's resources, when any are given.
bool brandStub(std::vector<uint8_t>& stub, const std::string& given, const StubResources& res,
               std::string& why) {
    // With no resource options the stub is left byte for byte as it was read. Otherwise it is
    // rewritten in place, so the caller's vector is the branded stub afterwards.
    if (!res.any() || rewriteStubResources(stub, res, why)) return true;
    why = "the stub '" + given + "' " + why;
    return false;
}

// SIGINT, SIGTERM or SIGHUP (Ctrl+C or a closed console on Windows) while an archive is
// written: its temporary files go, one line says so, and the exit status is 128 + the signal's
// number (130 for SIGINT, 143 for SIGTERM).
const char* onInterruption() {
    // Both texts are string literals, so no memory has to be allocated at the moment of the
    // interruption. They start with a line break because a progress line or a password prompt may
    // be standing unfinished on the terminal.
    return removeTemporaryVolumesNow()
               ? "\njqarc: interrupted: nothing was written, the temporary files are removed\n"
               : "\njqarc: interrupted\n";
}

}  // namespace

// runAdd and runSfx call this once their options are accepted and before they write anything, so
// that an interruption finds the handler in place from the first temporary file on.
void catchWriteInterruptions() {
    catchInterruptions(onInterruption);
}

namespace {

// One line from the terminal with the echo off; false at the end of the input.
bool readHidden(const char* prompt, std::string& line) {
    // The prompt goes to standard error, which leaves standard output to the command's own result
    // when that is redirected.
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    bool ok;
    {
        // The inner block limits the life of quiet to the reading itself, so it is gone before
        // anything more is printed.
        EchoOff quiet(stdin);
        ok = readConsoleLine(stdin, line);
    }
    // The user's Enter was not echoed, so the line break is printed here; without it the next
    // prompt would land on the same line.
    std::fprintf(stderr, "\n");
    // A line ending in CR LF leaves its CR behind, which would otherwise become part of the
    // password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ok;
}

// -p without a value: the password twice on the terminal, without echo.
bool askNewPassword(std::string& password, std::string& why) {
    // Input from a pipe or a file is refused instead of being read as the password.
    if (!isTerminal(stdin)) {
        why = "-p without a password asks for it on a terminal, and there is none";
        return false;
    }
    std::string again;
    // The second prompt appears only if the first line could be read.
    bool ok = readHidden("Password: ", password) && readHidden("Password again: ", again);
    // The comparison has to come before again is wiped in the next line.
    const bool same = ok && password == again;
    secureWipe(again.data(), again.size());
    if (!ok) {
        why = "no password given";
    } else if (!same) {
        // Two empty entries are equal, so they pass this test and are caught by the next one.
        why = "the two passwords differ";
    } else if (password.empty()) {
        why = "an empty password is refused";
    } else {
        return true;
    }
    // Each refusal ends here, so a rejected password does not stay in the caller's string.
    secureWipe(password.data(), password.size());
    return false;
}

// The progress line of jqarc a on a terminal: items, bytes, percentage, speed and the name
// being read, redrawn at most five times a second.
class CreationProgress {
  public:
    // files is the number of files without the directories, bytes their total size; both serve
    // only as the "of how many" on the line.
    CreationProgress(size_t files, uint64_t bytes) : files_(files), bytes_(bytes) {
        start_ = std::chrono::steady_clock::now();
    }
    // Takes the line off the terminal, so that what is printed next starts on an empty one.
    ~CreationProgress() { clear(); }

    void update(const std::string& name, uint64_t done) {
        // A file is counted when the name differs from the previous call's, so the count relies on
        // the calls for one file coming one after another. It happens before the time check below:
        // small files that pass between two redraws still count.
        if (name != name_) {
            name_ = name;
            ++file_;
        }
        auto now = std::chrono::steady_clock::now();
        // shown_ is false before the first drawing and after clear(), so in both cases the next
        // call draws at once without looking at drawn_.
        if (shown_ && now - drawn_ < std::chrono::milliseconds(200)) return;
        drawn_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // An empty total would divide by zero, and a file that grew while being read can push done
        // past the total; both show 100. Otherwise the division rounds down: 1,500 of 4,000 bytes
        // is 37%.
        const int percent =
            bytes_ == 0 || done >= bytes_ ? 100 : static_cast<int>(done * 100 / bytes_);
        char line[160];
        // During the first 0.2 seconds the speed is shown as 0, since a quotient over so short a
        // time says nothing useful.
        std::snprintf(line, sizeof line, "%3d%%  %zu/%zu files  %s/%s  %s/s  ", percent, file_,
                      files_, amount(done).c_str(), amount(bytes_).c_str(),
                      amount(seconds > 0.2 ? static_cast<uint64_t>(done / seconds) : 0).c_str());
        std::string text = line;
        std::string shown = codePageView(name);
        // The whole line is kept to 78 bytes, because a line that wraps could not be erased by the
        // carriage return. With 50 bytes of figures, 28 are left for the name.
        const size_t room = text.size() < 78 ? 78 - text.size() : 0;
        if (shown.size() > room) {
            // The end of the name is kept, as it tells more than the leading folders. With room
            // for 28 and a name of 40 bytes, from is 40 - 25 = 15, and "..." plus the last 25
            // bytes fill the 28 exactly.
            size_t from = shown.size() - (room > 3 ? room - 3 : 0);
            // Never from the middle of a UTF-8 character.
            while (from < shown.size() && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80)
                ++from;
            // Room for three bytes or fewer would hold no more than the dots, so the name is left
            // out.
            shown = room > 3 ? "..." + shown.substr(from) : "";
        }
        // The carriage return goes back to the first column and ESC [K erases to the end of the
        // line, so a shorter line leaves nothing of a longer one. This is why runAdd asks
        // terminalTakesEscapes first.
        std::fprintf(stderr, "\r\033[K%s%s", text.c_str(), shown.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void clear() {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown_ = false;
    }

  private:
    // A unit is kept up to ten of the next one, so that small amounts keep some precision, and the
    // shift rounds down: 10,239 bytes is "10239 B", 10,240 is "10 KiB".
    static std::string amount(uint64_t bytes) {
        char text[32];
        if (bytes < 10 * 1024)
            std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
        else if (bytes < 10ull * 1024 * 1024)
            std::snprintf(text, sizeof text, "%llu KiB",
                          static_cast<unsigned long long>(bytes >> 10));
        else if (bytes < 10ull * 1024 * 1024 * 1024)
            std::snprintf(text, sizeof text, "%llu MiB",
                          static_cast<unsigned long long>(bytes >> 20));
        else
            std::snprintf(text, sizeof text, "%llu GiB",
                          static_cast<unsigned long long>(bytes >> 30));
        return text;
    }
    // Stored names are '\'-separated code-page text; the line shows them as jqarc l does.
    std::string codePageView(const std::string& stored) const {
        // The conversion comes before the backslashes are replaced: in double-byte code pages such
        // as 932 the byte 0x5C can be the second half of a character, and replacing it first would
        // spoil that character.
        std::string n = codePageToHost(stored, codePage);
        for (char& c : n)
            if (c == '\\') c = '/';
        return n;
    }

  public:
    // Set by runAdd straight after construction to the code page the names are stored in; it must
    // match, or names outside ASCII would be shown wrongly.
    int codePage = 1252;

  private:
    size_t files_;
    uint64_t bytes_;
    size_t file_ = 0;
    std::string name_;
    // True while a progress line stands on the terminal, which is what makes clear() harmless when
    // called twice.
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, drawn_;
};

}  // namespace

// A problem with the input, or one the writer has put into words, is printed as jqarc's own
// "jqarc: ..." line. Any other code gets its text from the message catalogue, with the file as the
// message's first argument. The result is kExitError either way.
int reportWriteError(ErrorCode code, const std::string& text, const std::string& file) {
    if (code == kErrWriterInput || !text.empty()) {
        std::string msg = text.empty() ? "the archive cannot be written" : text;
        if (!file.empty()) msg += " ('" + file + "')";
        return usageError(msg);
    }
    MessageCatalogue messages;
    messages.setErrorArgument(0, file);
    std::fprintf(stderr, "%s\n", messages.errorMessage(code).c_str());
    return kExitError;
}

namespace {

// Options are read in full first, then the password, stub and script are prepared, then the items
// are collected and checked, and only after that does write() produce the archive. So nearly every
// mistake by the user is reported before any packing time is spent. status rises to kExitWarning
// on the way and is returned at the end.
int runAdd(const std::vector<CommandArg>& args) {
    std::string archive;
    std::vector<CollectInput> inputs;
    // Each input remembers the -C in force when it was named: in "out a.txt -C d b.txt" a.txt has
    // none and b.txt has d. A later -C replaces the earlier one and does not build on it.
    std::string from;  // -C
    PackOptions pack;
    // A reference and not a copy, so that options takePackOption stores in pack during the loop
    // are seen through it afterwards.
    const CollectOptions& collect = pack.collect;
    int status = kExitOk;
    std::optional<std::string> password;
    bool askPassword = false;
    bool overwrite = false;
    bool strict = false;
    uint64_t volumeSize = 0;
    std::optional<std::string> stubPath, scriptPath;
    StubResources resources;
    for (const CommandArg& arg : args) {
        const std::string& v = arg.value;
        // Both helpers share one convention: below 0 the error is already reported and status is
        // the exit status, above 0 the argument is used up, and 0 leaves it to the code below.
        int taken = takePackOption(arg, pack, status);
        if (taken == 0) taken = takeResourceOption(arg, resources, status);
        if (taken < 0) return status;
        if (taken > 0) continue;
        if (!arg.isOption) {
            // The first positional argument is the archive, each later one something to pack.
            if (archive.empty())
                archive = v;
            else
                inputs.push_back({v, from});
            continue;
        }
        switch (arg.id) {
            case Opt::kPassword:
                // -p as the last argument: the password is asked for on the terminal.
                if (!arg.hasValue) {
                    // An empty string is put in place for askNewPassword to fill; the question
                    // itself waits until all options have been accepted.
                    password.emplace();
                    askPassword = true;
                    break;
                }
                if (v.empty())
                    return usageError(
                        "-p '' would encrypt with an empty password: give one, or "
                        "-p as the last argument to be asked for it");
                password = v;
                break;
            case Opt::kYes:
                overwrite = true;
                break;
            case Opt::kSfx:
                stubPath = v;
                break;
            case Opt::kScript:
                scriptPath = v;
                break;
            case Opt::kStrict:
                strict = true;
                break;
            case Opt::kDirectory:
                if (!isDirectory(v)) return usageError("-C: there is no directory '" + v + "'");
                from = v;
                break;
            case Opt::kVolumeSize:
                // A size that does not parse and one below the writer's minimum get the same
                // message.
                if (!parseSize(v, volumeSize) || volumeSize < ArchiveOutput::kMinVolumeSize)
                    return usageError(
                        "--volume-size needs a size of at least 64 bytes (e.g. 700m)");
                break;
            default:
                break;
        }
    }
    if (archive.empty() || inputs.empty())
        return usageError("usage: jqarc a ARCHIVE FILES... (jqarc a --help)");
    // Checked before any work, so that a long run does not end in a refusal.
    if (!overwrite && pathExists(archive))
        return usageError("'" + archive + "' exists already: 'jqarc u " + archive +
                          " FILES...' adds files to it, 'jqarc a -y' replaces it");
    if (resources.any() && !stubPath)
        return usageError("--icon, --version-info and --admin go with --sfx STUB");
    catchWriteInterruptions();

    ArchiveWriter writer;
    if (askPassword) {
        std::string why;
        // On failure askNewPassword has already wiped the string, so returning at once leaves
        // nothing of it here.
        if (!askNewPassword(*password, why)) return usageError(why);
    }
    if (password) {
        // The key is all the writer keeps; the password goes at once.
        const bool held = writer.setPassword(*password, collect.codePage);
        // Wiped before held is looked at, so the refusal path does not keep the password either.
        secureWipe(password->data(), password->size());
        password.reset();
        if (!held)
            return usageError("the password has a character that code page " +
                              std::to_string(collect.codePage) +
                              " cannot hold, so no self-extractor could take it (--codepage "
                              "chooses another code page)");
    }

    std::string why;
    if (stubPath) {
        std::vector<uint8_t> stub;
        // The stub is checked as built and only then branded.
        if (!readStub(*stubPath, stub, why) || !brandStub(stub, *stubPath, resources, why))
            return usageError(why);
        // The writer takes over the bytes; stub is not to be used after this.
        writer.setStub(std::move(stub));
    }
    if (scriptPath) {
        std::optional<std::string> script;
        bool warned = false;
        // With strict set, likely mistakes make readScript fail; otherwise they only set warned,
        // and the archive is still written with exit status 1.
        if (!readScript(*scriptPath, collect.codePage, strict, script, why, warned))
            return usageError(why);
        if (warned) status = kExitWarning;
        writer.setScript(*script);
    }

    // Every name is checked before any coding starts; what cannot be archived is skipped with
    // a warning each, and a name that would mean something else in the archive is changed.
    std::vector<CollectedItem> items;
    CollectReport report;
    // The warnings are printed before the result is looked at, so they are seen even when
    // collecting fails.
    const bool collected = collectItems(inputs, collect, items, why, &report);
    for (const std::string& w : report.warnings) warning(w);
    if (!report.shortened.empty()) warning(report.shortened);
    if (!collected) return usageError(why);
    // Only report.warnings changes the exit status. The line about shortened names is information
    // and leaves it at 0.
    if (!report.warnings.empty()) status = kExitWarning;
    // An archive being replaced (-y) inside the folders it packs does not pack itself.
    PathStatus replaced;
    if (getPathStatus(archive, replaced) && replaced.kind == PathKind::File) {
        // The targets are compared and not the path texts, since one file can be reached under
        // several spellings. A file whose status cannot be read stays in the list.
        std::erase_if(items, [&](const CollectedItem& it) {
            PathStatus s;
            return !it.info.isDirectory && getPathStatus(it.hostPath, s) &&
                   s.target == replaced.target;
        });
    }
    // Tested after the removal above, which may have taken out the only item.
    if (items.empty()) return usageError("nothing to add");

    writer.setOverwrite(overwrite);
    writer.setVolumeSize(volumeSize);
    pack.applyTo(writer);

    // Clamping comes first, so the range check judges the times that will really be stored. Both
    // have to precede addInBlocks, which hands the items to the writer.
    if (!clampTimesToSourceDate(items, why)) return usageError(why);
    if (warnTimesOutOfRange(items)) status = kExitWarning;
    const uint64_t total = addInBlocks(writer, items, pack);
    const size_t dirs = static_cast<size_t>(
        std::count_if(items.begin(), items.end(), [](auto& it) { return it.info.isDirectory; }));

    // Stays empty when standard error is redirected or cannot take escapes; then no callback is
    // set and the writer runs silently.
    std::optional<CreationProgress> progress;
    if (isTerminal(stderr) && terminalTakesEscapes(stderr)) {
        progress.emplace(items.size() - dirs, total);
        progress->codePage = collect.codePage;
        writer.setProgress(
            [&](const std::string& name, uint64_t done) { progress->update(name, done); });
    }
    ErrorCode e = writer.write(archive);
    // Takes the progress line away before an error or the summary is printed.
    progress.reset();
    if (e < 0) return reportWriteError(e, writer.errorText(), writer.errorFile());
    // Added up from the finished files on disk, so the figure covers the stub and all volumes. A
    // file that cannot be queried adds nothing and is no error.
    uint64_t written = 0;
    for (const std::string& name : writer.fileNames()) {
        FileInfo info;
        if (getFileInfo(name, info)) written += info.size;
    }
    const size_t files = items.size() - dirs;
    std::printf("%zu file%s, %zu director%s, %llu byte%s -> %llu bytes", files,
                files == 1 ? "" : "s", dirs, dirs == 1 ? "y" : "ies",
                static_cast<unsigned long long>(total), total == 1 ? "" : "s",
                static_cast<unsigned long long>(written));
    if (writer.fileNames().size() > 1) std::printf(" in %zu volumes", writer.fileNames().size());
    if (report.skipped > 0 || report.renamed > 0)
        std::printf(" (%zu skipped, %zu renamed: see the warnings)", report.skipped,
                    report.renamed);
    std::printf("\n");
    return status;
}

// Like runAdd it checks the options, stub, password and script before writing; makeSelfExtractor
// then does the work from the filled options. The archive's contents are not packed again here.
int runSfx(const std::vector<CommandArg>& args) {
    std::vector<std::string> positional;
    SfxOptions options;
    std::optional<std::string> scriptPath;
    StubResources resources;
    int status = kExitOk;
    bool strict = false, warned = false;
    for (const CommandArg& arg : args) {
        const int taken = takeResourceOption(arg, resources, status);
        if (taken < 0) return status;
        if (taken > 0) continue;
        if (!arg.isOption) {
            positional.push_back(arg.value);
            continue;
        }
        switch (arg.id) {
            case Opt::kYes:
                options.overwrite = true;
                break;
            case Opt::kScript:
                scriptPath = arg.value;
                break;
            case Opt::kStrict:
                strict = true;
                break;
            case Opt::kPassword:
                options.password = arg.value;
                break;
            case Opt::kCodePage:
                // atoi gives 0 for text that is no number, and codePageSupported then decides on
                // that value; the message quotes the text as typed.
                options.codePage = std::atoi(arg.value.c_str());
                if (!codePageSupported(options.codePage))
                    return usageError("code page " + arg.value + " is not known");
                break;
            default:
                break;
        }
    }
    // Exactly three, in the order STUB, OUT.exe, ARCHIVE; the code below relies on these
    // positions.
    if (positional.size() != 3)
        return usageError("usage: jqarc sfx STUB OUT.exe ARCHIVE (jqarc sfx --help)");
    catchWriteInterruptions();
    std::string why;
    if (!readStub(positional[0], options.stub, why) ||
        !brandStub(options.stub, positional[0], resources, why))
        return usageError(why);
    if (options.password) {
        std::string bytes;
        // A trial conversion only: its bytes are wiped at once, while options.password stays
        // because makeSelfExtractor needs it. It waits until the loop is over, so --codepage may
        // stand after -p.
        const bool held = passwordToCodePage(*options.password, options.codePage, bytes);
        secureWipe(bytes.data(), bytes.size());
        if (!held)
            return usageError("the password has a character that code page " +
                              std::to_string(options.codePage) +
                              " cannot hold, so it cannot be the archive's (--codepage)");
    }
    if (scriptPath &&
        !readScript(*scriptPath, options.codePage, strict, options.script, why, warned))
        return usageError(why);

    SfxResult result;
    ErrorCode e = makeSelfExtractor(archiveFileOf(positional[2]), positional[1], options, result);
    if (options.password) std::fill(options.password->begin(), options.password->end(), '\0');
    if (e < 0) {
        std::fprintf(stderr, "%s\n", result.why.c_str());
        return kExitError;
    }
    // The size is that of the stub after branding, so with --icon or --version-info it can differ
    // from the stub file's.
    std::printf("%s: %zu-byte stub", positional[1].c_str(), options.stub.size());
    if (result.files.size() > 1) std::printf(", %zu volumes", result.files.size());
    std::printf("\n");
    return warned ? kExitWarning : kExitOk;
}

// A row of its own because both kAddOptions and kSfxOptions include it, which keeps the help of
// the two commands the same.
constexpr OptionSpec kScriptRow{
    Opt::kScript, "--script", "FILE",
    "store FILE as the archive's script (less than 1 MB), with every line end stored as CR LF "
    "(the format loses words before a bare LF). UTF-8 (a byte-order mark is dropped) is stored "
    "in the code page, and a character it cannot hold is an error; other text is taken as text "
    "of the code page. Likely mistakes (an unknown command, a value or an event nothing uses) "
    "are listed as FILE:LINE: and give exit status 1"};
constexpr OptionSpec kStrictRow{Opt::kStrict, "--strict", nullptr,
                                "refuse a script with likely mistakes (exit status 2)"};

// The options that brand a Windows stub (jqarc a --sfx and jqarc sfx).
constexpr OptionSpec kIconRow{Opt::kIcon, "--icon", "FILE",
                              "(a Windows stub) the self-extractor's icon: every image of FILE "
                              "(.ico)"};
// The keys are listed here, in takeResourceOption's error text and by isVersionInfoKey; a new key
// has to be added to all of them.
constexpr OptionSpec kVersionInfoRow{
    Opt::kVersionInfo, "--version-info", "FIELD",
    "(a Windows stub; may be repeated) FIELD is KEY=VALUE, a string of the version "
    "information, KEY one of ProductName, ProductVersion, FileVersion, CompanyName, "
    "FileDescription, LegalCopyright; the dotted numbers that start FileVersion and "
    "ProductVersion (1.2.3.4) are its version numbers too"};
constexpr OptionSpec kAdminRow{
    Opt::kAdmin, "--admin", nullptr,
    "(a Windows stub) the manifest asks for administrator rights (requireAdministrator "
    "instead of asInvoker). These three change a copy of the stub's resources before the "
    "archive goes behind it, so that a signature made afterwards covers them"};

// The method rows are picked one by one, so a row added to kMethodRows is not offered by this
// command until its index is listed here. Each option also needs code that takes it, in
// takePackOption, takeResourceOption or runAdd's switch, whose default ignores unknown ones
// without a word.
constexpr OptionSpec kAddOptions[] = {
    kMethodRows[0],
    kMethodRows[1],
    kMethodRows[2],
    kMethodRows[3],
    kMethodRows[4],
    kMethodRows[5],
    kMethodRows[6],
    kMethodRows[7],
    kMethodRows[8],
    {Opt::kPassword, "-p --password", "PASSWORD",
     "encrypt the archive with this password, taken in the code page (--codepage) as the "
     "self-extractors take it; -p as the last argument asks for it twice on the terminal, "
     "without echo",
     nullptr, true},
    kRecurseRow,
    kDirectoryRow,
    kThreadsRow,
    kPackMemoryRow,
    {Opt::kYes, "-y", nullptr,
     "replace an existing archive; of an old set of volumes, those the new set does not have "
     "are removed once it is complete"},
    kPackCodePageRow,
    {Opt::kVolumeSize, "--volume-size", "S",
     "split into volumes of at most S bytes (k, m, g suffixes): ARCHIVE's name with .k00, "
     ".k01, ... and ARCHIVE itself as the last volume"},
    {Opt::kSfx, "--sfx", "STUB",
     "make a self-extractor: STUB (jqsfx.exe, or jqsfx for Linux) followed by the archive; "
     "with volumes, the stub leads the last one, which grows by the stub's size beyond "
     "--volume-size. STUB 'win32' or 'linux' is the stub that came with jqarc (see jqarc sfx "
     "--help)"},
    kScriptRow,
    kStrictRow,
    kIconRow,
    kVersionInfoRow,
    kAdminRow,
};

// The same rule holds for runSfx: a row added here without a case there would be accepted and have
// no effect.
constexpr OptionSpec kSfxOptions[] = {
    kScriptRow,
    kStrictRow,
    {Opt::kPassword, "-p --password", "PASSWORD",
     "the password of an encrypted archive: needed only for a set of volumes or with --script "
     "(its block table is written anew)"},
    {Opt::kCodePage, "--codepage", "N", "code page of the password (default 1252)"},
    {Opt::kYes, "-y", nullptr, "replace an existing OUT.exe"},
    kIconRow,
    kVersionInfoRow,
    kAdminRow,
};

// Constructing this object is what makes the command exist: the constructor enters it in the
// registry before main looks there. The text promises behaviour found in runAdd, such as the exit
// statuses and the refusal to replace without -y, so the two have to change together.
const JqarcCommand addCommand(
    "a", "add files and directories to a new archive",
    "usage: jqarc a ARCHIVE FILES... [options]\n\n"
    "Creates ARCHIVE from the files and directories given (a directory with everything below\n"
    "it); an existing ARCHIVE is replaced only with -y ('jqarc u' adds to it). Names are\n"
    "stored as 7-Zip stores them: a relative path as given ('docs/a.txt'); an absolute path,\n"
    "or one with '.' or '..' in it, from its last component ('/home/me/MyApp' stores MyApp\n"
    "and everything below it as MyApp/..., '../x/readme.txt' stores readme.txt), with one\n"
    "warning that says so. A quoted pattern with * ? [ ] matches names in its directory and\n"
    "keeps that directory's path as such a path would. Names are stored Windows-style with\n"
    "backslashes, in a Windows code page; times and attributes come from the file system.\n"
    "A '\\' or ':' in a name, and a name of three or more dots, would mean something else in\n"
    "the archive: each is stored as '_', with a warning. FIFOs, sockets, devices, dangling\n"
    "links, unreadable files and names the code page cannot hold are skipped with a warning;\n"
    "a directory reached again through a link is not entered twice. Names that differ only\n"
    "in letter case are warned about (on Windows one replaces the other). Times before 1980\n"
    "are stored as 1980-01-01. Exit status 1 says that something was skipped or renamed.\n"
    "Interrupted (Ctrl-C, SIGTERM), jqarc removes what it had begun to write and exits with\n"
    "130 or 143. With SOURCE_DATE_EPOCH set (seconds since 1970-01-01 UTC), every stored time\n"
    "later than it is stored as it: the same files then give the same bytes in any folder, at\n"
    "any time and with any -j, as release pipelines that compare their builds want.\n",
    kAddOptions,
    "\nWhat each level costs on a 41.9 MB application folder (DLLs, Python sources,\n"
    "documentation, icons; bench/appfolder), in CPU seconds on one processor:\n"
    "    level               ratio   create   extract\n"
    "    -m1                  3.16    10.7 s     1.5 s   (28 MB/s)\n"
    "    -m2, the default     3.35    33.0 s     1.8 s   (23 MB/s)\n"
    "    -m3 --filter auto    3.56    43.1 s    35.2 s  (1.2 MB/s)\n"
    "    -mx                  3.60    96.5 s    39.6 s  (1.1 MB/s)\n"
    "    7zz a -mx5           3.72    18.8 s     0.7 s   (60 MB/s)\n"
    "Blocks decode on every processor at once. A smaller download can cost every user\n"
    "of a self-extractor a much longer wait.\n",
    runAdd);

// The installed paths are joined into the text by the compiler, so both macros must be string
// literals; the help thus names the same places that findStub tries first.
const JqarcCommand sfxCommand(
    "sfx", "make a self-extractor from a stub and an archive",
    "usage: jqarc sfx STUB OUT.exe ARCHIVE [options]\n\n"
    "Writes OUT.exe: the stub followed by ARCHIVE (a bare archive or another self-extractor,\n"
    "whose old stub is dropped). The stub must be one of ours as built: jqsfx.exe, or jqsfx\n"
    "for Linux (OUT then gets execute bits). For a set of volumes give its last volume; the\n"
    "new set is OUT.k00, OUT.k01, ... and OUT.exe, whose stub leads the last volume.\n"
    "STUB 'win32' is the jqsfx.exe installed with jqarc (" JQ_WIN32_STUB_INSTALLED
    "\nfrom jqarc's folder), 'linux' the jqsfx (" JQ_LINUX_STUB_INSTALLED
    "); run from a\n"
    "build tree, jqarc takes the stubs built beside it. A file named linux or win32 is\n"
    "given as ./linux or ./win32.\n"
    "The same in one step: jqarc a --sfx STUB OUT.exe FILES...\n",
    kSfxOptions, "", runSfx);

}  // namespace

}  // namespace jq
