// The self-extractor's run, shared by the Windows dialogs and the Linux console front end.
//
// One run: find the own executable, open the archive behind it, preset the main form from the
// archive's script, run the "init" event, then either Cancel (exit status 1) or Go: extract on a
// worker, show "Finished", run the "finished" event, exit status 1. The first error shows its
// error box and ends the process with the negative error code as exit status.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "archive/messages.h"
#include "archive/options.h"
#include "coder/error.h"
#include "extract/progress_sink.h"
#include "platform/run_program.h"
#include "platform/ui.h"
#include "script/script.h"

namespace jq {

class ExtractObserver;

inline constexpr const char* kMainCaption = "JQ Self Extractor";
inline constexpr const char* kDefaultDestination = "c:\\temp";
inline constexpr const char* kFinishedText = "Finished";
inline constexpr const char* kBrowseTitle = "Choose a destination directory";
// The password dialog's buffer: up to 99 characters and a terminating zero.
inline constexpr size_t kPasswordBufferSize = 100;
// Exit status of every run with dialogs (or the console's form) that no error and no script
// "exit" ended.
inline constexpr int kNormalExitStatus = 1;
// Exit status of a complete extraction that nobody watched (-y, /S).
inline constexpr int kUnattendedExitStatus = 0;

// What the user chooses in the main dialog (or the console form).
struct MainForm {
    std::string destination = kDefaultDestination;
    bool overwrite = false;
    bool fullPaths = true;
    std::optional<std::string> title;  // none: the dialog keeps its own caption
};

// Everything the run shows to the user: message boxes, questions, error boxes (UserInterface),
// the script's boxes, text dialog, "open" and "run" (as ScriptHost describes them), the password
// dialog, the end of the process after an error.
class ShellFrontend : public UserInterface {
  public:
    virtual int showTextDialog(const std::optional<std::string>& text,
                               const std::optional<std::string>& title) = 0;
    virtual void openDocument(const std::string& target,
                              const std::optional<std::string>& parameters,
                              const std::optional<std::string>& directory) = 0;
    virtual void exitProcess(int status) = 0;
    // Runs a program as runProgramAndWait does, showing meanwhile that it runs; commandText is
    // the command as the script writes it.
    virtual bool runAndWait(const ProgramRun& run, const std::string& commandText, int& status,
                            std::string& problem) = 0;
    // The password dialog. True for OK with the text in buffer (at most 99 characters and a
    // terminating zero), false for Cancel.
    virtual bool showPasswordDialog(char (&buffer)[kPasswordBufferSize]) = 0;
    // The archive's key set-up asks here; the dialog's buffer is wiped once the text is handed on.
    bool askPassword(std::string& password) override;
    // Ends the process at once with the given status (after an error box). Real front ends do not
    // return.
    virtual void endProcess(int status) = 0;
};

// The archive behind the executable, as the shell uses it.
class ArchiveSession {
  public:
    virtual ~ArchiveSession() = default;
    virtual ErrorCode open(const std::string& ownPath) = 0;
    // The script text carried by the archive, when it has one.
    virtual const std::optional<std::string>& scriptText() const = 0;
    // Every selected entry of the catalogue, with the run's options; the observer, when there is
    // one, hears what became of each.
    virtual ErrorCode extractAll(ProgressSink& progress, ExtractObserver* observer = nullptr) = 0;
    virtual ErrorCode close() = 0;
    // After open: the catalogue in the archive's order (its selection flags say what extractAll
    // decodes) and the number of entries of each block, in the blocks' order.
    virtual std::vector<FileEntry>& entries() = 0;
    virtual std::vector<size_t> entriesPerBlock() const = 0;
    // After open failed: why, in plain words, when the error's own text does not say it (a
    // signed file whose certificate table cannot be right); "" otherwise.
    virtual std::string openProblem() const { return ""; }
};

// The first word of a command line: copied from its start; a double quote is not copied and makes
// the double quote, instead of the space, the character that ends the word. An empty line or one
// that starts with a space gives an empty word.
std::string firstWordOfCommandLine(std::string_view line);
// ".exe" appended when the path has no "." after its last "\" or "/".
std::string withExeExtension(std::string path);

// A destination written for Windows, placed on a host without drives. Whatever a Windows program
// resolves from a drive's root ("C:\MyApp", "C:MyApp", "\MyApp", "\\server\share\MyApp", the same
// behind "\\?\" or "\\.\", the empty text) goes below the current directory instead: "./MyApp",
// or "." for the root itself, with ".." never climbing above it. A relative destination stays
// relative to the current directory, as written. "/" is read as "\"; the result has "/"
// separators.
std::string hostDestination(std::string_view destination);

// The script's named values "destination", "overwrite", "paths" and "title" applied to the form.
void presetMainForm(const ScriptTable& script, MainForm& form);

// The program a script's "run" names, as the host finds it: a relative path below directory (the
// destination, as the host writes it); an absolute path as it stands; a bare name that the
// destination does not hold stays bare, for the system's own folders (runProgramAndWait).
std::string programToRun(const std::string& program, const std::string& directory);

// The About box's text.
std::string aboutText();

// The script's commands reach the front end through the run, which resolves what "run" names,
// keeps its exit status and ends the run when the program cannot be started.
class SelfExtractor : private ScriptHost {
  public:
    explicit SelfExtractor(ShellFrontend& frontend);
    // The archive to work on; it must outlive the run.
    void setArchive(ArchiveSession* archive) { archive_ = archive; }

    ExtractOptions& options() { return options_; }
    MessageCatalogue& messages() { return messages_; }
    ScriptTable& script() { return script_; }

    // Opens the archive and parses its script, then presets the form. False after an error (which
    // has been shown and has ended the process).
    bool open(const std::string& ownPath, MainForm& form);
    // The script's "init" event; its result is not looked at.
    void runInitEvent();
    // Go: the form's choices become the extraction options.
    void takeChoices(const MainForm& form);
    // The worker's part: every file extracted, then the archive closed. False after an error.
    bool extract(ProgressView* view);
    // After the extraction: the "finished" event; its result is not looked at.
    void runFinishedEvent();
    // The script asks to be extracted into a fresh temporary folder ("define temporary yes"),
    // which goes when the run ends. A destination given on the command line takes precedence:
    // the front ends do not ask when there is one.
    bool wantsTemporaryFolder() const;
    // Go without the form: creates that folder and makes it the destination, the form's other
    // choices kept. False after an error (which has been shown and has ended the process).
    bool takeTemporaryFolder(const MainForm& form);
    // The exit status of a run that came to its end: the last status of a program that "run"
    // ran, otherwise fallback.
    int exitStatus(int fallback) const { return runStatus_.value_or(fallback); }
    // The last thing a run does: the temporary folder goes, if there is one. (An error, and the
    // script's "exit", remove it too.)
    void finish();
    // The error box of code, with the reason on a line of its own when there is one (the one
    // given, the one the error came with, or the system's for a file that could not be opened,
    // written or read), then the end of the process with code as status.
    void fail(ErrorCode code, const std::string& reason = "");
    // The error of a destination whose variables cannot be expanded, for the reason given.
    void failDestination(const std::string& destination, const std::string& reason);

  private:
    void showMessage(const std::string& text) override { frontend_.showMessage(text); }
    int showTextDialog(const std::optional<std::string>& text,
                       const std::optional<std::string>& title) override {
        return frontend_.showTextDialog(text, title);
    }
    void openDocument(const std::string& target, const std::optional<std::string>& parameters,
                      const std::optional<std::string>& directory) override {
        frontend_.openDocument(target, parameters, directory);
    }
    void exitProcess(int status) override { frontend_.exitProcess(status); }
    void runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::optional<std::string>& directory) override;

    ShellFrontend& frontend_;
    ArchiveSession* archive_ = nullptr;
    ExtractOptions options_;
    MessageCatalogue messages_;
    ScriptTable script_;
    std::optional<int> runStatus_;
};

}  // namespace jq
