/*
 * Talks to the user on a terminal: questions, messages, password entry with the echo off, and a
 * progress line that is rewritten in place. ConsoleUserInterface removes an attached progress line
 * before it prints, and a later change of position or item draws it again. The terminal state
 * saved by EchoOff lies in file-wide variables, because an interruption handler has to reach it
 * without the object. There is room for one saved state, so only one EchoOff may live at a time.
 */
#include "platform/console.h"

#include <csignal>

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace jq {

bool isTerminal(std::FILE* file) {
#ifndef _WIN32
    return isatty(fileno(file));
#else
    return _isatty(_fileno(file));
#endif
}

void useBinaryMode(std::FILE* file) {
#ifdef _WIN32
    _setmode(_fileno(file), _O_BINARY);
#else
    (void)file;
#endif
}

#ifdef _WIN32
namespace {

// The console behind a stream and its mode; false when the stream is no console.
bool consoleOf(std::FILE* file, HANDLE& h, DWORD& mode) {
    h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

}  // namespace
#endif

bool terminalTakesEscapes(std::FILE* file) {
#ifdef _WIN32
    HANDLE h;
    DWORD mode = 0;
    // The mode is changed here and stays changed, so a true result means the escapes work from now
    // on.
    return consoleOf(file, h, mode) &&
           ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
            SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING));
#else
    (void)file;
    return true;
#endif
}

bool consoleIsInteractive() {
    return isTerminal(stdin) && isTerminal(stderr);
}

namespace {

// The terminal's state before an EchoOff, which an interruption handler may read at any
// moment: g_quiet is set only once the rest is in place.
volatile std::sig_atomic_t g_quiet = 0;
#ifndef _WIN32
termios g_terminal;
int g_terminalFd = -1;
#else
HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_consoleMode = 0;
#endif

}  // namespace

EchoOff::EchoOff(std::FILE* in) {
#ifndef _WIN32
    const int fd = fileno(in);
    termios old{};
    if (tcgetattr(fd, &old) != 0) return;
    g_terminal = old;
    g_terminalFd = fd;
    // Set before the echo goes off: an interruption in between merely restores an unchanged
    // terminal, while the reverse order could leave it silent.
    g_quiet = 1;
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input the terminal has received but nobody has read, so keys typed
    // before the prompt do not slip into the answer.
    tcsetattr(fd, TCSAFLUSH, &quiet);
#else
    // A console reads with its own echo; without ENABLE_ECHO_INPUT the typed characters stay
    // unseen. A redirected input has no console mode and is left alone.
    HANDLE h;
    DWORD mode = 0;
    if (!consoleOf(in, h, mode)) return;
    g_console = h;
    g_consoleMode = mode;
    g_quiet = 1;
    SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
#endif
}

namespace {

// Gives the echo back: after the answer, dropping what was typed beyond it, or at once (in a
// handler).
void giveEchoBack(bool atOnce) {
    if (!g_quiet) return;
#ifndef _WIN32
    // TCSAFLUSH waits until pending output is written; TCSANOW does not wait.
    tcsetattr(g_terminalFd, atOnce ? TCSANOW : TCSAFLUSH, &g_terminal);
#else
    (void)atOnce;
    SetConsoleMode(g_console, g_consoleMode);
#endif
    // Cleared last, so an interruption during the restore repeats it; once clear, the destructor
    // does nothing more.
    g_quiet = 0;
}

}  // namespace

EchoOff::~EchoOff() {
    giveEchoBack(false);
}

void restoreEchoAfterInterruption() {
    giveEchoBack(true);
}

bool readConsoleLine(std::FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // A last line without a newline still counts: "abc" before the end of input gives true, and
    // the next call false. An empty line ended by a newline is true as well.
    return c != EOF || !line.empty();
}

void ConsoleUserInterface::clearProgress() {
    if (progress_) progress_->clear();
}

bool ConsoleUserInterface::readLine(std::string& line) {
    return readConsoleLine(in_, line);
}

void ConsoleUserInterface::showMessage(const std::string& text) {
    clearProgress();
    std::fprintf(out_, "%s\n", text.c_str());
}

bool ConsoleUserInterface::ask(const std::string& text) {
    clearProgress();
    // An earlier A or N settles the question before anything is printed.
    if (always_ != 0) return always_ > 0;
    if (!interactive_) {
        std::fprintf(out_, "%s? No: kept as it is (-y overwrites).\n", text.c_str());
        return false;
    }
    for (;;) {
        std::fprintf(out_, "%s? [y]es, [n]o, [A]ll, [N]one: ", text.c_str());
        std::fflush(out_);
        std::string line;
        // The end of input counts as no; without this exit the loop would ask forever.
        if (!readLine(line)) return false;
        if (line == "y" || line == "Y" || line == "yes") return true;
        // Capital N is absent here because it means none; an unlisted answer, such as "a", asks
        // again.
        if (line == "n" || line == "no") return false;
        if (line == "A") {
            always_ = 1;
            return true;
        }
        if (line == "N") {
            always_ = -1;
            return false;
        }
    }
}

void ConsoleUserInterface::showError(const std::string& text) {
    clearProgress();
    std::fprintf(out_, "%s\n", text.c_str());
}

void ConsoleUserInterface::remark(const std::string& text) {
    showError(text);
}

bool ConsoleUserInterface::askPassword(std::string& password) {
    if (!interactive_) return false;
    clearProgress();
    std::fprintf(out_, "Password: ");
    std::fflush(out_);
    bool ok;
    {
        // The inner block ends the EchoOff, and so restores the echo, before anything else is
        // printed.
        EchoOff quiet(in_);
        ok = readLine(password);
    }
    // The Enter that ended the password was not echoed, so the line is ended here.
    std::fprintf(out_, "\n");
    // The reader takes the first 99 characters once they are in the code page.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return ok;
}

bool ConsoleUserInterface::requestVolume(const std::string& text, const std::string& fileName) {
    clearProgress();
    if (!interactive_) {
        std::fprintf(out_, "Missing volume '%s'.\n", fileName.c_str());
        return false;
    }
    std::fprintf(out_, "%s (%s; Enter when it is there, end of input to give up)\n", text.c_str(),
                 fileName.c_str());
    std::fflush(out_);
    std::string line;
    // What was typed does not matter: a line, even an empty one, means go on.
    return readLine(line);
}

void ConsoleProgress::setItemName(const std::string& name) {
    if (name == name_) return;
    name_ = name;
    draw();
}

void ConsoleProgress::setTotalPosition(int position) {
    int percent = position * 100 / kProgressFull;
    // Testing shown_ brings the line back after clear() even when the percentage is unchanged.
    if (percent == total_ && shown_) return;
    total_ = percent;
    draw();
}

void ConsoleProgress::draw() {
    std::string name = name_;
    const size_t width = 64;
    // A 100-byte name becomes "..." and its last 61 bytes. The escape erases only the cursor's
    // row, so the text must not wrap.
    if (name.size() > width) name = "..." + name.substr(name.size() - (width - 3));
    std::fprintf(out_, "\r\033[K%3d%% %s", total_, name.c_str());
    std::fflush(out_);
    shown_ = true;
}

void ConsoleProgress::clear() {
    // Writes nothing when no line is showing, so it can be called before any output.
    if (!shown_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    shown_ = false;
}

}  // namespace jq
