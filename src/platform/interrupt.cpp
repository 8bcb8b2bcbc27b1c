#include "platform/interrupt.h"

#ifndef _WIN32

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace jq {

namespace {

// What the handler needs, in plain storage it can read at any moment: the texts are filled
// while the signals are blocked.
constexpr size_t kTextSize = 8192;
char g_program[64] = "jqarc";
char g_path[kTextSize];
char g_shown[kTextSize];
volatile sig_atomic_t g_active = 0;

void put(const char* text) {
    size_t n = std::strlen(text);
    while (n > 0) {
        const ssize_t w = ::write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

void onSignal(int signal) {
    put("\n");
    put(g_program);
    if (g_active) {
        ::unlink(g_path);
        put(": interrupted; removed the unfinished '");
        put(g_shown);
        put("' (a file it would have replaced is as it was)\n");
    } else {
        put(": interrupted\n");
    }
    ::_exit(128 + signal);
}

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs fill with the handled signals blocked.
template <class Fill>
void blocked(Fill fill) {
    sigset_t set, old;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
    fill();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void copyText(char* to, const std::string& from) {
    const size_t n = from.size() < kTextSize - 1 ? from.size() : kTextSize - 1;
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

}  // namespace

void removePartialFileOnInterrupt(const char* program) {
    blocked([&] { copyText(g_program, std::string(program).substr(0, sizeof g_program - 1)); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    for (int s : kSignals) sigaction(s, &action, nullptr);
}

void setPartialFile(const std::string& hostPath, const std::string& shownName) {
    blocked([&] {
        copyText(g_path, hostPath);
        copyText(g_shown, shownName);
        g_active = 1;
    });
}

void clearPartialFile() {
    g_active = 0;
}

}  // namespace jq

#else

namespace jq {

void removePartialFileOnInterrupt(const char*) {}
void setPartialFile(const std::string&, const std::string&) {}
void clearPartialFile() {}

}  // namespace jq

#endif
