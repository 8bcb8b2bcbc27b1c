// The archive script: named values, text blocks and command lists bound to events.
//
// A script is plain 8-bit text carried in the archive's header block. "define NAME VALUE" and
// "text NAME" (a block of lines closed by a line starting with "&end") make named values;
// "on EVENT... do COMMANDS end" binds a list of commands to one or more events. The parser never
// fails: whatever it does not understand is skipped to the end of its line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "coder/error.h"
#include "script/script_tokens.h"

namespace jq {

// The events the self-extractor knows by number. Scripts may add more by name.
enum ScriptEventIndex : int {
    kEventInit = 0,  // the main dialog has applied the script's values
    kEventView = 1,  // the next five are only ever run by name
    kEventExtract = 2,
    kEventCreate = 3,
    kEventAdd = 4,
    kEventCheck = 5,
    kEventFinished = 6,  // the extraction succeeded and "Finished" was dismissed
};

// Command codes, in the order of their keywords "display", "message", "textdlg", "exit", "open",
// "run".
enum ScriptCommandCode : uint32_t {
    kCommandDisplay = 0,
    kCommandMessage = 1,
    kCommandTextDialog = 2,
    kCommandExit = 3,
    kCommandOpen = 4,
    // "run PROGRAM ARGUMENTS...": runs a program of the extracted files and waits for it and for
    // every process it started; its exit status becomes the self-extractor's. (Added to the
    // original five: a script that used the word before had it skipped as unknown.)
    kCommandRun = 5,
};

inline constexpr int kMaxCommandArguments = 16;

// A named value. Both texts are parts of the script, which the table keeps for as long as it
// lives (a line end taken as a name or a value is the script from that LF to its end, which is
// why they are not copied).
struct ScriptValue {
    std::string_view name;
    std::string_view value;
};

struct ScriptEvent {
    std::string name;
    int32_t section = -1;  // index into the sections; -1: nothing bound
};

struct ScriptCommand {
    uint32_t code = 0;
    int32_t argc = 0;
    std::array<std::string, kMaxCommandArguments> args;
};

struct ScriptSection {
    std::vector<ScriptCommand> commands;
};

// What the commands need from the program around them.
class ScriptHost {
  public:
    virtual ~ScriptHost() = default;
    // A modal box with the caption "Message" and an OK button, owned by the main window.
    virtual void showMessage(const std::string& text) = 0;
    // The text dialog: text and caption when given (otherwise the dialog's own caption stays).
    // 1 for OK, 0 for Cancel, Escape or the close box.
    virtual int showTextDialog(const std::optional<std::string>& text,
                               const std::optional<std::string>& title) = 0;
    // Starts a program, or opens a document or folder, with the verb "open"; does not wait.
    // parameters: the command line for the program (none when empty); directory: its working
    // directory (none: the current one).
    virtual void openDocument(const std::string& target,
                              const std::optional<std::string>& parameters,
                              const std::optional<std::string>& directory) = 0;
    // Ends the process through the normal exit with the given status. Real hosts do not return.
    virtual void exitProcess(int status) = 0;
    // Runs program with the arguments (each one a word of its own, quotes taken off) in
    // directory (none: nothing has been extracted yet), and waits for it and for everything it
    // started.
    virtual void runProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::optional<std::string>& directory) = 0;
};

class ScriptTable {
  public:
    // An empty table with the seven built-in events, none of them bound.
    ScriptTable();

    // The destination the run extracts to; "open" and "run" use it as the working directory. It is
    // held by reference: none until the user starts the extraction.
    void bindDestination(const std::optional<std::string>* destination) {
        destination_ = destination;
    }
    void setHost(ScriptHost* host) { host_ = host; }

    // Parses the whole text (up to its first zero byte, if any). Always returns 0.
    ErrorCode parseScript(std::string_view text);

    // The value of the first definition of name (letter case ignored), or none.
    std::optional<std::string_view> findValue(std::string_view name) const;

    // Runs the commands bound to an event; 0, or the first negative result of a command.
    ErrorCode runEvent(int index);
    ErrorCode runEventByName(const std::optional<std::string>& name);
    ErrorCode runCommand(uint32_t code, int argc, const std::string* args);

    // Binds name (letter case ignored) to a section; returns the event's index.
    int registerEvent(std::string_view name, int32_t section);

    const std::vector<ScriptValue>& values() const { return values_; }
    const std::vector<ScriptEvent>& events() const { return events_; }
    const std::vector<ScriptSection>& sections() const { return sections_; }

  private:
    void readArguments(ScriptCommand& command);
    void parseOn();
    std::string resolve(const std::string& nameOrText) const;
    // The destination once the extraction has been started; none before.
    std::optional<std::string> workingDirectory() const;

    // Every text parsed, kept whole: the values point into them.
    std::vector<std::unique_ptr<const std::string>> texts_;
    ScriptTokenizer tokens_;
    std::vector<ScriptValue> values_;
    std::vector<ScriptEvent> events_;
    std::vector<ScriptSection> sections_;
    // Each event's name in lower case, to its index.
    std::unordered_map<std::string, int> eventIndex_;
    const std::optional<std::string>* destination_ = nullptr;
    ScriptHost* host_ = nullptr;
};

// The command code of a command keyword (letter case ignored), or none.
std::optional<uint32_t> scriptCommandCode(std::string_view keyword);

// The status "exit" gives for its argument: the decimal number at its start (leading blanks and a
// sign allowed), 0 when there is none; saturated at the limits of int.
int exitStatusOf(std::string_view argument);

}  // namespace jq
