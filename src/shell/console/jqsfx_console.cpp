// jqsfx: the self-extractor for Linux consoles. The same run as jqsfx.exe; the main dialog becomes
// a form on the terminal, message boxes and the script's text dialogs are printed and answered on
// the terminal, and the script's "open" starts the program (or xdg-open for documents) directly,
// never through a shell command line.
//
// Every box reads one line of input: Enter dismisses a message, "y" answers Yes, "c" cancels a text
// dialog. At the end of the input a question is answered No, a text dialog is cancelled and the
// form is cancelled. An unattended run (-y) reads nothing: the form keeps its presets, messages
// are only printed, questions get No, text dialogs OK, and nobody brings a volume or a password.
// -l lists the entries and -t tests them, without the form and without the script's events.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "crypto/wipe.h"
#include "extract/extractor.h"
#include "extract/file_output.h"
#include "extract/listing.h"
#include "extract/paths.h"
#include "methods/context/log_table.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/run_folder.h"
#include "platform/ui.h"
#include "shell/archive_session.h"
#include "shell/destination_variables.h"
#include "shell/self_extractor.h"

namespace jq {
namespace {

SelfExtractor* g_extractor;

// The steps at which "open" can fail, as the started process reports them.
enum OpenFailure { kOpenNoFolder = 1, kOpenNotStarted, kOpenNotExecutable, kOpenNotFound };

// One line of input without its line end; none at the end of the input.
std::optional<std::string> readLine() {
    std::fflush(stdout);
    std::string line;
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// A text of the archive's (its script's title, messages, texts and destination) as the terminal
// may show it: its lines as they are, every other control character escaped, so that no archive
// can move the cursor, clear, recolour or retitle the terminal.
std::string shown(const std::string& text) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += printableText(line);
        if (end == std::string::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

bool startsWithLetter(const std::string& answer, char letter) {
    return !answer.empty() && (answer[0] == letter || answer[0] == letter - 'a' + 'A');
}

std::vector<std::string> splitOnSpaces(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        size_t sp = text.find(' ', i);
        if (sp == std::string::npos) sp = text.size();
        if (sp > i) words.push_back(text.substr(i, sp - i));
        i = sp + 1;
    }
    return words;
}

class ConsoleFrontend final : public ShellFrontend, public ProgressView {
  public:
    explicit ConsoleFrontend(bool unattended)
        : unattended_(unattended), progressOnOneLine_(isatty(STDOUT_FILENO) != 0) {}

    bool unattended() const { return unattended_; }
    // One answer from the terminal; none at the end of the input, and never any in an
    // unattended run, which prints the answer it takes instead.
    std::optional<std::string> answer(const char* unattendedAnswer) {
        if (!unattended_) return readLine();
        std::printf("%s\n", unattendedAnswer);
        return std::nullopt;
    }

    void showMessage(const std::string& text) override {
        endProgressLine();
        std::printf("[Message] %s\n[OK] ", shown(text).c_str());
        answer("");
    }
    bool ask(const std::string& text) override {
        endProgressLine();
        std::printf("[Query] %s? [y/n]: ", shown(text).c_str());
        std::optional<std::string> a = answer("n");
        return a && startsWithLetter(*a, 'y');
    }
    void showError(const std::string& text) override {
        endProgressLine();
        std::fflush(stdout);
        std::fprintf(stderr, "[Error] %s\n", shown(text).c_str());
    }
    void remark(const std::string& text) override {
        endProgressLine();
        std::fflush(stdout);
        std::fprintf(stderr, "[Notice] %s\n", shown(text).c_str());
    }
    bool requestVolume(const std::string& text, const std::string&) override {
        endProgressLine();
        std::printf("[Message] %s\n[OK] ", shown(text).c_str());
        // At the end of the input, or unattended, nobody can bring the volume.
        return answer("(nobody to bring it)").has_value();
    }
    int showTextDialog(const std::optional<std::string>& text,
                       const std::optional<std::string>& title) override {
        std::printf("==== %s ====\n%s\n[OK/Cancel]: ", shown(title ? *title : kMainCaption).c_str(),
                    shown(text ? *text : "").c_str());
        if (unattended_) {  // OK is the dialog's default button
            answer("OK");
            return 1;
        }
        std::optional<std::string> a = readLine();
        return a && !startsWithLetter(*a, 'c') ? 1 : 0;
    }
    void openDocument(const std::string& target, const std::optional<std::string>& parameters,
                      const std::optional<std::string>& directory) override {
        std::fflush(stdout);
        // Scripts are written for Windows: "\" separators, perhaps a drive.
        std::string path = toHostPath(target);
        std::vector<std::string> words = splitOnSpaces(parameters.value_or(""));
        const std::string folder = directory ? toHostPath(*directory) : "";
        std::vector<char*> argv;
        argv.push_back(path.data());
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        char xdgOpen[] = "xdg-open";
        char* viewer[] = {xdgOpen, path.data(), nullptr};
        // What the started process could not do comes back through a pipe that a successful
        // exec closes: the step and its errno.
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
        // Two forks: the started program is not our child, so nobody has to wait for it.
        pid_t child = fork();
        if (child == 0) {
            if (report[0] >= 0) close(report[0]);
            if (fork() != 0) _exit(0);
            setsid();
            auto fail = [&](int step) {
                const int failure[2] = {step, errno};
                if (report[1] >= 0 && write(report[1], failure, sizeof failure) < 0) _exit(127);
                _exit(127);
            };
            if (directory && chdir(folder.c_str()) != 0) fail(kOpenNoFolder);
            struct stat st;
            const bool file = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            if (file && access(path.c_str(), X_OK) == 0) {
                execv(path.c_str(), argv.data());
                fail(kOpenNotStarted);
            }
            if (!file && path.find('/') == std::string::npos) execvp(path.c_str(), argv.data());
            const int direct = errno;
            execvp(xdgOpen, viewer);
            errno = direct;
            fail(file ? kOpenNotExecutable : kOpenNotFound);
        }
        if (report[1] >= 0) close(report[1]);
        if (child > 0) waitpid(child, nullptr, 0);
        int failure[2] = {0, 0};
        const bool failed =
            report[0] >= 0 && read(report[0], failure, sizeof failure) == sizeof failure;
        if (report[0] >= 0) close(report[0]);
        if (!failed) return;
        std::string why = "open: cannot start '" + target + "': ";
        switch (failure[0]) {
            case kOpenNoFolder:
                why += "the folder '" + folder + "' cannot be entered (" +
                       std::strerror(failure[1]) + ")";
                break;
            case kOpenNotStarted:
                why += std::strerror(failure[1]);
                break;
            case kOpenNotExecutable:
                why += "it is not executable, and there is no xdg-open to open it as a document";
                break;
            default:
                why += "there is no such file" +
                       (directory ? " in '" + folder + "'" : std::string(" here")) +
                       ", and no such program";
                break;
        }
        showError(why);
    }
    void exitProcess(int status) override {
        std::fflush(stdout);
        std::exit(status);
    }
    bool runAndWait(const ProgramRun& run, const std::string& commandText, int& status,
                    std::string& problem) override {
        endProgressLine();
        std::printf("Running %s\n", shown(commandText).c_str());
        std::fflush(stdout);
        std::fflush(stderr);
        return runProgramAndWait(run, status, problem);
    }
    bool showPasswordDialog(char (&buffer)[kPasswordBufferSize]) override {
        std::printf("[Password Entry] Please enter the password: ");
        if (unattended_) {
            answer("(none: nothing is read unattended)");
            return false;
        }
        std::fflush(stdout);
        termios saved;
        bool hide = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
        if (hide) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        std::optional<std::string> line = readLine();
        if (hide) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
            std::printf("\n");
        }
        if (!line) return false;
        // The reader takes the characters in the code page; a cut never splits a UTF-8
        // character.
        size_t n = line->size() < kPasswordBufferSize - 1 ? line->size() : kPasswordBufferSize - 1;
        if (n < line->size())
            while (n > 0 && (static_cast<unsigned char>((*line)[n]) & 0xC0) == 0x80) --n;
        std::memcpy(buffer, line->data(), n);
        buffer[n] = 0;
        secureWipe(line->data(), line->size());
        return true;
    }
    void endProcess(int status) override {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }

    // The progress display: one line rewritten in place on a terminal, one line per item
    // otherwise.
    void setTesting() { testing_ = true; }
    void setItemName(const std::string& name) override {
        name_ = name;
        if (!progressOnOneLine_) std::printf("%s - %s\n", action(), name.c_str());
    }
    void setItemPosition(int position) override {
        item_ = position;
        drawProgress();
    }
    void setTotalPosition(int position) override {
        total_ = position;
        drawProgress();
    }
    void endProgressLine() {
        if (progressOnOneLine_ && lineOpen_) std::printf("\n");
        lineOpen_ = false;
    }

  private:
    const char* action() const { return testing_ ? "Testing" : "Extracting"; }
    void drawProgress() {
        if (!progressOnOneLine_) return;
        std::printf("\r%s - %-40.40s %3d%%  Total Progress %3d%%", action(), name_.c_str(),
                    item_ * 100 / ProgressSink::kFull, total_ * 100 / ProgressSink::kFull);
        std::fflush(stdout);
        lineOpen_ = true;
    }

    bool unattended_;
    bool progressOnOneLine_;
    bool lineOpen_ = false;
    bool testing_ = false;
    std::string name_;
    int item_ = 0, total_ = 0;
};

std::string ownExecutable(const char* argv0) {
    std::string path = ownProgramPath();
    if (path.empty() && argv0) path = argv0;
    return path;
}

void outOfMemory() {
    if (g_extractor) g_extractor->fail(kErrOutOfMemory);
    std::_Exit(kErrOutOfMemory);
}

// An interruption while the archive goes into a temporary folder, or while a program from it
// runs: the program's processes are asked to end and the folder goes.
char g_interruptedText[128] = "\njqsfx: interrupted; the temporary folder is removed\n";
const char* onInterruption() {
    stopRunningProgram();
    removeRunFolder();
    return g_interruptedText;
}

void catchInterruptionsOfTemporaryRun(const char* name) {
    std::snprintf(g_interruptedText, sizeof g_interruptedText,
                  "\n%.64s: interrupted; the temporary folder is removed\n", name);
    catchInterruptions(onInterruption);
}

// Exit statuses of the runs that only this front end has; the others are the shared run's.
constexpr int kListedOrTestedStatus = 0;
constexpr int kUsageStatus = 2;

struct Options {
    bool help = false;
    bool unattended = false;                 // -y
    bool list = false;                       // -l
    bool test = false;                       // -t
    std::optional<std::string> destination;  // -d
};

void printHelp(const char* name) {
    std::printf(
        "usage: %s [-d DIR] [-y]\n"
        "       %s -l | -t [-y]\n"
        "\n"
        "A self-extracting JQ archive. Without options it runs the archive's script, asks on\n"
        "the terminal where to extract (Enter keeps what the script presets), whether to\n"
        "overwrite existing files and whether to keep the stored directories, and extracts.\n"
        "\n"
        "  -d DIR      extract to DIR instead of the destination the script presets\n"
        "  -y          unattended: nothing is read from standard input. The form keeps the\n"
        "              script's presets (or DIR), messages are printed and not waited for, a\n"
        "              text dialog is answered OK, the question whether to overwrite an existing\n"
        "              file No (existing files stay unless the script presets overwriting), and\n"
        "              a missing volume or an encrypted archive ends the run with its error\n"
        "  -l          list the entries (size, modified time in UTC, attributes R read-only,\n"
        "              H hidden, S system, V volume, D directory, A archive, and name)\n"
        "  -t          test: decode every entry and check its CRC, writing nothing. Each\n"
        "              entry that fails is named (\"failed: NAME\") and the test goes on; after\n"
        "              an error other than damaged data (a missing volume, say) it goes on with\n"
        "              the next block\n"
        "  -h, --help  this text\n"
        "-l and -t run none of the script's commands.\n"
        "\n"
        "The script's destination is written for Windows, and goes below the current\n"
        "directory: C:\\MyApp, C:MyApp, \\MyApp and \\\\server\\share\\MyApp all become ./MyApp,\n"
        "and '..' does not climb above it. DIR, and a destination typed in the form, are\n"
        "paths of this system, unless written the Windows way. Names stored with a drive or\n"
        "a leading '\\' are extracted below the destination like the others.\n"
        "\n"
        "Existing folders are merged without a question. Nothing is written unless the files\n"
        "fit in the free space. A file that starts like a program ('#!', ELF) gets the execute\n"
        "bits wherever it has read bits, as far as the umask allows.\n"
        "\n"
        "%%NAME%% in the script's destination or in DIR is an environment variable: %%TEMP%%\n"
        "and %%TMP%% are $TMPDIR (or /tmp), %%USERPROFILE%% and %%HOMEPATH%% are $HOME, any other\n"
        "NAME is $NAME; %%%% is a %%. A variable that is not set ends the run with ERROR 208.\n"
        "A destination that starts with a variable holding a path of this system goes there.\n"
        "\n"
        "Exit status:\n"
        "  1    the extraction ended, or the form was cancelled (as on Windows)\n"
        "  0    -y extracted everything, -l listed the entries, -t found every entry good,\n"
        "       or --help\n"
        "  2    a bad command line\n"
        "  N    the value of the script's \"exit N\" command; otherwise, after the script's\n"
        "       \"run\", the exit status of the program it ran last (128 + N for one that\n"
        "       signal N ended)\n"
        "  other  an error: its negative code cut to 8 bits, the error's text on standard\n"
        "       error (253: ERROR 303, CRC check failed; 254: ERROR 002, unable to open a file;\n"
        "       241: ERROR 20f, the archive needs a password; 248: ERROR 208, a variable of\n"
        "       the destination is not set; 247: ERROR 209, a program the script runs cannot\n"
        "       be started). After -t, the first error's.\n"
        "\n"
        "A script with \"define temporary yes\" extracts into a new private folder below\n"
        "$TMPDIR (or /tmp) without the form, runs its \"finished\" event (whose \"run\" waits\n"
        "for the program and every process it started), and removes the folder at the end,\n"
        "after an error, or when interrupted. -d DIR takes precedence: the files stay there.\n",
        name, name);
}

int usageError(const char* name, const std::string& text) {
    std::fprintf(stderr, "%s: %s (%s --help describes the options)\n", name, text.c_str(), name);
    return kUsageStatus;
}

// False with the exit status in status when the command line is not right.
bool parseOptions(int argc, char** argv, const char* name, Options& o, int& status) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "-y") {
            o.unattended = true;
        } else if (a == "-l") {
            o.list = true;
        } else if (a == "-t") {
            o.test = true;
        } else if (a == "-d") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return (status = usageError(name, "-d needs a directory")), false;
            o.destination = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return (status = usageError(name, "unknown option '" + printableText(a) + "'")), false;
        } else {
            return (status = usageError(name, "unexpected argument '" + printableText(a) + "'")),
                   false;
        }
    }
    if (o.list && o.test) return (status = usageError(name, "-l and -t go alone")), false;
    if ((o.list || o.test) && o.destination)
        return (status = usageError(name, "-d goes with an extraction, not with -l or -t")), false;
    return true;
}

// A destination the user gives: a host path when it starts with "/", otherwise read as the
// archive's script reads it, so that a Windows path lands below the current directory.
std::string userDestination(const std::string& text) {
    return !text.empty() && text[0] == '/' ? text : hostDestination(text);
}

// The main dialog as a form on the terminal; false for Cancel. Unattended, the presets stand.
bool fillForm(ConsoleFrontend& frontend, MainForm& form) {
    std::printf("%s\n", shown(form.title ? *form.title : kMainCaption).c_str());
    std::printf("Extract To: %s\nNew destination (Enter keeps it): ",
                shown(form.destination).c_str());
    std::optional<std::string> answer = frontend.answer("");
    if (answer && !answer->empty()) form.destination = userDestination(*answer);
    auto askYesNo = [&frontend](const char* prompt, bool preset) {
        std::printf("%s [%s]: ", prompt, preset ? "Y/n" : "y/N");
        std::optional<std::string> a = frontend.answer(preset ? "y" : "n");
        if (!a || a->empty()) return preset;
        return startsWithLetter(*a, 'y');
    };
    form.overwrite = askYesNo("Overwrite existing files", form.overwrite);
    form.fullPaths = askYesNo("Extract full pathnames", form.fullPaths);
    std::printf("Go or Cancel? [G/c]: ");
    answer = frontend.answer("g");
    return frontend.unattended() || (answer && !startsWithLetter(*answer, 'c'));
}

void printListing(const std::vector<FileEntry>& entries, int codePage) {
    ListingPrinter listing(codePage);
    for (const FileEntry& f : entries) listing.row(f);
    listing.total();
}

// What the test found: every entry's outcome, each failure shown as it comes.
class TestTally final : public ExtractObserver {
  public:
    TestTally(std::vector<FileEntry>& entries, SelfExtractor& extractor, ConsoleFrontend& frontend)
        : entries_(entries), extractor_(extractor), frontend_(frontend) {}

    void entryDone(const FileEntry& entry, const std::string&, EntryOutcome outcome,
                   ErrorCode error) override {
        last = static_cast<size_t>(&entry - entries_.data());
        lastError = error;
        if (outcome == EntryOutcome::kChecked || outcome == EntryOutcome::kWritten) {
            ++good;
            return;
        }
        ++failed;
        showFailure(error, "failed: " + nameOf(*last));
    }
    void showFailure(ErrorCode error, const std::string& text) {
        frontend_.endProgressLine();
        if (error < 0) extractor_.messages().showError(error);
        if (firstError == kOk) firstError = error;
        frontend_.showError(text);
    }
    std::string nameOf(size_t index) const {
        return listedName(entries_[index].name, extractor_.options().codePage);
    }

    std::optional<size_t> last;  // the entry heard of last, and its error
    ErrorCode lastError = kOk;
    ErrorCode firstError = kOk;  // of all that were shown
    size_t good = 0, failed = 0;

  private:
    std::vector<FileEntry>& entries_;
    SelfExtractor& extractor_;
    ConsoleFrontend& frontend_;
};

// Past this many passes ended by an error the test stops: each costs a walk over the block
// table.
constexpr size_t kMostFailedBlocks = 100;

// -t: every entry decoded and checked, nothing written. Damaged data ends only its entry. Any
// other error (a missing volume, say) ends a pass over the blocks; it is shown with the entry
// or the block it came in, and the next pass starts with the following block. Returns the first
// error, or kOk.
ErrorCode testArchive(SelfExtractor& extractor, ArchiveSession& archive,
                      ConsoleFrontend& frontend) {
    ExtractOptions& options = extractor.options();
    options.testOnly = true;
    options.keepGoing = true;
    frontend.setTesting();
    std::vector<FileEntry>& entries = archive.entries();
    // Each block's first entry; the last one is the end of the catalogue.
    std::vector<size_t> start{0};
    for (size_t count : archive.entriesPerBlock())
        start.push_back(std::min(entries.size(), start.back() + count));
    const size_t blocks = start.size() - 1;
    auto blockOf = [&start](size_t entry) {
        return static_cast<size_t>(std::upper_bound(start.begin(), start.end(), entry) -
                                   start.begin()) -
               1;
    };
    auto entriesText = [](size_t n) {
        return std::to_string(n) + (n == 1 ? " entry" : " entries");
    };

    uint64_t bytes = 0;
    for (const FileEntry& f : entries) bytes += f.size;
    TestTally tally(entries, extractor, frontend);
    size_t untested = 0, failedBlocks = 0;
    for (size_t block = 0; block < blocks && start[block] < entries.size();) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i >= start[block])
                entries[i].flags |= kEntrySelected;
            else
                entries[i].flags &= static_cast<uint8_t>(~kEntrySelected);
        }
        tally.last.reset();
        tally.lastError = kOk;
        ProgressSink progress(&frontend);
        ErrorCode e = archive.extractAll(progress, &tally);
        if (e >= 0) break;
        size_t failedBlock;
        if (tally.last && tally.lastError == e) {
            // It came in the entry heard of last, which has been shown; the rest of its block
            // is not tested.
            failedBlock = blockOf(*tally.last);
            untested += start[failedBlock + 1] - *tally.last - 1;
        } else if (const size_t next = tally.last ? *tally.last + 1 : start[block];
                   next >= entries.size()) {
            // It came after the last entry, when its block ended.
            tally.showFailure(e, "failed: the end of the block of " + tally.nameOf(next - 1));
            break;
        } else {
            // It came before the first entry of the next block.
            failedBlock = blockOf(next);
            const size_t count = start[failedBlock + 1] - start[failedBlock];
            tally.showFailure(e, "failed: the block of " + tally.nameOf(start[failedBlock]) +
                                     ", before its first entry; not tested: its " +
                                     entriesText(count));
            untested += count;
        }
        block = failedBlock + 1;
        if (++failedBlocks == kMostFailedBlocks && block < blocks) {
            const size_t rest = entries.size() - start[block];
            tally.showFailure(kOk, "the test stops after " + std::to_string(failedBlocks) +
                                       " blocks that failed; not tested: " + entriesText(rest));
            untested += rest;
            break;
        }
    }
    ErrorCode first = tally.firstError;
    ErrorCode e = archive.close();
    if (e < 0) {
        extractor.messages().showError(e);
        if (first == kOk) first = e;
    }
    frontend.endProgressLine();
    if (first == kOk) {
        std::printf("Everything is OK: %zu entr%s, %llu bytes\n", entries.size(),
                    entries.size() == 1 ? "y" : "ies", static_cast<unsigned long long>(bytes));
    } else {
        std::printf("%zu of %zu entries are OK; failed: %zu, not tested: %zu\n", tally.good,
                    entries.size(), tally.failed, untested);
    }
    return first;
}

}  // namespace
}  // namespace jq

int main(int argc, char** argv) {
    using namespace jq;
    std::set_new_handler(outOfMemory);
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const char* name = slash ? slash + 1 : argc > 0 ? argv[0] : "jqsfx";
    Options options;
    int status = 0;
    if (!parseOptions(argc, argv, name, options, status)) return status;
    if (options.help) {
        printHelp(name);
        return kListedOrTestedStatus;
    }
    std::string ownPath = ownExecutable(argv[0]);
    fillLogTable();

    ConsoleFrontend frontend(options.unattended);
    SelfExtractor extractor(frontend);
    // On a host without drives, names stored with a drive or a leading "\" would land at the
    // root of the file system: they go below the destination like the others.
    extractor.options().absolutePaths = false;
    std::unique_ptr<ArchiveSession> session =
        makeArchiveSession(extractor.options(), extractor.messages());
    extractor.setArchive(session.get());
    g_extractor = &extractor;

    // The console starts in the current directory unless the script or -d says otherwise.
    MainForm form;
    form.destination = currentDirectory();
    if (!extractor.open(ownPath, form)) return 1;
    if (options.list) {
        printListing(session->entries(), extractor.options().codePage);
        ErrorCode e = session->close();
        if (e < 0) extractor.fail(e);
        return kListedOrTestedStatus;
    }
    if (options.test) {
        ErrorCode e = testArchive(extractor, *session, frontend);
        return e < 0 ? e : kListedOrTestedStatus;
    }
    // Asked for by the script, unless -d names where the files go (and stay).
    const bool temporary = !options.destination && extractor.wantsTemporaryFolder();
    // The script's destination is written for Windows; -d replaces it. Either may name
    // environment variables.
    std::optional<std::string> destination = options.destination;
    if (!destination && extractor.script().findValue("destination")) destination = form.destination;
    if (destination && !temporary) {
        const VariableLookup lookup = [](const std::string& variable) {
            return posixVariable(variable, [](const char* n) { return std::getenv(n); });
        };
        std::string problem;
        if (!consoleDestination(*destination, options.destination.has_value(), lookup,
                                form.destination, problem))
            extractor.failDestination(*destination, problem);
    }
    extractor.runInitEvent();

    // A temporary folder is nobody's choice: no form, and no "Finished" to look at there.
    if (temporary) {
        catchInterruptionsOfTemporaryRun(name);
        extractor.takeTemporaryFolder(form);
    } else {
        if (!fillForm(frontend, form)) return kNormalExitStatus;
        extractor.takeChoices(form);
    }
    extractor.extract(&frontend);
    frontend.endProgressLine();
    if (!temporary) frontend.showMessage(kFinishedText);
    extractor.runFinishedEvent();
    extractor.finish();
    return extractor.exitStatus(options.unattended ? kUnattendedExitStatus : kNormalExitStatus);
}
