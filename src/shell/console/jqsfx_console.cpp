// jqsfx: the self-extractor for Linux consoles. The same run as jqsfx.exe; the main dialog becomes
// a form on the terminal, message boxes and the script's text dialogs are printed and answered on
// the terminal, and the script's "open" starts the program (or xdg-open for documents) directly,
// never through a shell command line.
//
// Every box reads one line of input: Enter dismisses a message, "y" answers Yes, "c" cancels a text
// dialog. At the end of the input a question is answered No, a text dialog is cancelled and the
// form is cancelled.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
#include "extract/paths.h"
#include "methods/context/log_table.h"
#include "platform/files.h"
#include "shell/archive_session.h"
#include "shell/self_extractor.h"

namespace jq {
namespace {

SelfExtractor* g_extractor;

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

bool startsWithLetter(const std::string& answer, char letter) {
    return !answer.empty() && (answer[0] == letter || answer[0] == letter - 'a' + 'A');
}

// A yes/no question; Enter keeps the given default, the end of the input too.
bool askYesNo(const std::string& prompt, bool preset) {
    std::printf("%s [%s]: ", prompt.c_str(), preset ? "Y/n" : "y/N");
    std::optional<std::string> a = readLine();
    if (!a || a->empty()) return preset;
    return startsWithLetter(*a, 'y');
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
    ConsoleFrontend() : progressOnOneLine_(isatty(STDOUT_FILENO) != 0) {}

    void showMessage(const std::string& text) override {
        endProgressLine();
        std::printf("[Message] %s\n[OK] ", text.c_str());
        readLine();
    }
    bool ask(const std::string& text) override {
        endProgressLine();
        std::printf("[Query] %s? [y/n]: ", text.c_str());
        std::optional<std::string> a = readLine();
        return a && startsWithLetter(*a, 'y');
    }
    void showError(const std::string& text) override {
        endProgressLine();
        std::fflush(stdout);
        std::fprintf(stderr, "[Error] %s\n", text.c_str());
    }
    void remark(const std::string& text) override {
        endProgressLine();
        std::fflush(stdout);
        std::fprintf(stderr, "[Notice] %s\n", text.c_str());
    }
    bool requestVolume(const std::string& text, const std::string&) override {
        endProgressLine();
        std::printf("[Message] %s\n[OK] ", text.c_str());
        return readLine().has_value();  // at the end of the input nobody can bring the volume
    }
    int showTextDialog(const std::optional<std::string>& text,
                       const std::optional<std::string>& title) override {
        std::printf("==== %s ====\n%s\n[OK/Cancel]: ", title ? title->c_str() : kMainCaption,
                    text ? text->c_str() : "");
        std::optional<std::string> a = readLine();
        return a && !startsWithLetter(*a, 'c') ? 1 : 0;
    }
    void openDocument(const std::string& target, const std::optional<std::string>& parameters,
                      const std::optional<std::string>& directory) override {
        std::fflush(stdout);
        // Scripts are written for Windows: "\" separators, perhaps a drive.
        std::string path = toHostPath(target);
        std::vector<std::string> words = splitOnSpaces(parameters.value_or(""));
        // Two forks: the started program is not our child, so nobody has to wait for it.
        pid_t child = fork();
        if (child == 0) {
            if (fork() != 0) _exit(0);
            setsid();
            if (directory && chdir(toHostPath(*directory).c_str()) != 0) _exit(127);
            std::vector<char*> argv;
            argv.push_back(path.data());
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(path.c_str(), X_OK) == 0)
                execv(path.c_str(), argv.data());
            if (path.find('/') == std::string::npos) execvp(path.c_str(), argv.data());
            char xdgOpen[] = "xdg-open";
            char* viewer[] = {xdgOpen, path.data(), nullptr};
            execvp(xdgOpen, viewer);
            _exit(127);
        }
        if (child > 0) waitpid(child, nullptr, 0);
    }
    void exitProcess(int status) override {
        std::fflush(stdout);
        std::exit(status);
    }
    bool showPasswordDialog(char (&buffer)[kPasswordBufferSize]) override {
        std::printf("[Password Entry] Please enter the password: ");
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
    void setItemName(const std::string& name) override {
        name_ = name;
        if (!progressOnOneLine_) std::printf("Extracting - %s\n", name.c_str());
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
    void drawProgress() {
        if (!progressOnOneLine_) return;
        std::printf("\rExtracting - %-40.40s %3d%%  Total Progress %3d%%", name_.c_str(),
                    item_ * 100 / ProgressSink::kFull, total_ * 100 / ProgressSink::kFull);
        std::fflush(stdout);
        lineOpen_ = true;
    }

    bool progressOnOneLine_;
    bool lineOpen_ = false;
    std::string name_;
    int item_ = 0, total_ = 0;
};

std::string ownExecutable(const char* argv0) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    return argv0 ? argv0 : "";
}

void outOfMemory() {
    if (g_extractor) g_extractor->fail(kErrOutOfMemory);
    std::_Exit(kErrOutOfMemory);
}

}  // namespace
}  // namespace jq

int main(int, char** argv) {
    using namespace jq;
    std::set_new_handler(outOfMemory);
    std::string ownPath = ownExecutable(argv[0]);
    fillLogTable();

    ConsoleFrontend frontend;
    SelfExtractor extractor(frontend);
    std::unique_ptr<ArchiveSession> session =
        makeArchiveSession(extractor.options(), extractor.messages());
    extractor.setArchive(session.get());
    g_extractor = &extractor;

    // The console starts in the current directory unless the script says otherwise.
    MainForm form;
    form.destination = currentDirectory();
    if (!extractor.open(ownPath, form)) return 1;
    extractor.runInitEvent();

    std::printf("%s\n", form.title ? form.title->c_str() : kMainCaption);
    std::printf("Extract To: %s\nNew destination (Enter keeps it): ", form.destination.c_str());
    std::optional<std::string> answer = readLine();
    if (answer && !answer->empty()) form.destination = *answer;
    form.overwrite = askYesNo("Overwrite existing files", form.overwrite);
    form.fullPaths = askYesNo("Extract full pathnames", form.fullPaths);
    std::printf("Go or Cancel? [G/c]: ");
    answer = readLine();
    if (!answer || startsWithLetter(*answer, 'c')) return kNormalExitStatus;

    extractor.takeChoices(form);
    extractor.extract(&frontend);
    frontend.endProgressLine();
    frontend.showMessage(kFinishedText);
    extractor.runFinishedEvent();
    return kNormalExitStatus;
}
