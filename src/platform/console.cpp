#include "platform/console.h"

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace jq {

bool consoleIsInteractive() {
#ifndef _WIN32
    return isatty(0) && isatty(2);
#else
    return _isatty(0) && _isatty(2);
#endif
}

void ConsoleUserInterface::clearProgress() {
    if (progress_) progress_->clear();
}

bool ConsoleUserInterface::readLine(std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(in_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    return c != EOF || !line.empty();
}

void ConsoleUserInterface::showMessage(const std::string& text) {
    clearProgress();
    std::fprintf(out_, "%s\n", text.c_str());
}

bool ConsoleUserInterface::ask(const std::string& text) {
    clearProgress();
    if (always_ != 0) return always_ > 0;
    if (!interactive_) {
        std::fprintf(out_, "%s? No: kept as it is (-y overwrites).\n", text.c_str());
        return false;
    }
    for (;;) {
        std::fprintf(out_, "%s? [y]es, [n]o, [A]ll, [N]one: ", text.c_str());
        std::fflush(out_);
        std::string line;
        if (!readLine(line)) return false;
        if (line == "y" || line == "Y" || line == "yes") return true;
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
#ifndef _WIN32
    termios old{};
    bool hidden = tcgetattr(fileno(in_), &old) == 0;
    if (hidden) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fileno(in_), TCSAFLUSH, &quiet);
    }
#endif
    bool ok = readLine(password);
#ifndef _WIN32
    if (hidden) tcsetattr(fileno(in_), TCSAFLUSH, &old);
#endif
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
    return readLine(line);
}

void ConsoleProgress::setItemName(const std::string& name) {
    if (name == name_) return;
    name_ = name;
    draw();
}

void ConsoleProgress::setTotalPosition(int position) {
    int percent = position * 100 / kProgressFull;
    if (percent == total_ && shown_) return;
    total_ = percent;
    draw();
}

void ConsoleProgress::draw() {
    std::string name = name_;
    const size_t width = 64;
    if (name.size() > width) name = "..." + name.substr(name.size() - (width - 3));
    std::fprintf(out_, "\r\033[K%3d%% %s", total_, name.c_str());
    std::fflush(out_);
    shown_ = true;
}

void ConsoleProgress::clear() {
    if (!shown_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    shown_ = false;
}

}  // namespace jq
