// The console side of the user interaction, for jqarc and the Linux self-extractor: questions
// and volume requests on the terminal when there is one; without a terminal nobody is asked.
#pragma once

#include <cstdio>
#include <string>

#include "platform/progress_view.h"
#include "platform/ui.h"

namespace jq {

// True when standard input and standard error are both terminals.
bool consoleIsInteractive();
// True when the file is a terminal (a console on Windows).
bool isTerminal(std::FILE* file);
// True when the terminal takes the escape sequences of the progress lines ("\r\033[K"): always on
// POSIX; on Windows once the console has agreed to (virtual terminal processing, Windows 10 and
// later), elsewhere the lines are left out.
bool terminalTakesEscapes(std::FILE* file);
// Bytes written to the stream go out unchanged (on Windows no "\r" is put before a "\n").
void useBinaryMode(std::FILE* file);

// Turns the echo of the terminal that in reads off while it lives, for a password; nothing
// when in is no terminal.
class EchoOff {
  public:
    explicit EchoOff(std::FILE* in);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};
// For the interruption handlers: gives an echo that an EchoOff turned off back at once.
void restoreEchoAfterInterruption();
// One line of in (without its line end); false at the end of the input.
bool readConsoleLine(std::FILE* in, std::string& line);

class ConsoleUserInterface : public UserInterface {
  public:
    // interactive: questions are asked on in/out. Otherwise an existing file is kept with a
    // notice and a missing volume is an error.
    ConsoleUserInterface(bool interactive, std::FILE* in = stdin, std::FILE* out = stderr)
        : interactive_(interactive), in_(in), out_(out) {}

    void showMessage(const std::string& text) override;
    // The overwrite question: y(es), n(o), A(ll: yes from now on), N(one: no from now on).
    bool ask(const std::string& text) override;
    void showError(const std::string& text) override;
    void remark(const std::string& text) override;
    bool askPassword(std::string& password) override;
    bool requestVolume(const std::string& text, const std::string& fileName) override;

    // Something else may be drawing on the terminal's line (the progress line).
    void setProgressLine(class ConsoleProgress* progress) { progress_ = progress; }

  private:
    bool readLine(std::string& line);
    void clearProgress();

    bool interactive_;
    std::FILE* in_;
    std::FILE* out_;
    int always_ = 0;  // 1: answer Yes from now on, -1: answer No
    class ConsoleProgress* progress_ = nullptr;
};

// One line on the terminal: total percent and the current item, redrawn only when the total
// position moves or the item changes.
class ConsoleProgress : public ProgressView {
  public:
    explicit ConsoleProgress(std::FILE* out = stderr) : out_(out) {}
    void setItemName(const std::string& name) override;
    void setItemPosition(int) override {}
    void setTotalPosition(int position) override;
    // Removes the line (before other output, and at the end).
    void clear();

  private:
    void draw();

    std::FILE* out_;
    std::string name_;
    int total_ = 0;
    bool shown_ = false;
};

}  // namespace jq
