#include "platform/interrupt.h"

#include <csignal>
#include <cstring>

#include "platform/console.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#else
#include <windows.h>

#include <cstdio>
#endif

namespace jq {

namespace {

// What the handlers need, in plain storage they can read at any moment: the texts are filled
// while interruptions are held.
constexpr size_t kTextSize = 8192;
char g_program[64] = "jqarc";
char g_path[kTextSize];
char g_shown[kTextSize];
volatile std::sig_atomic_t g_active = 0;
int g_holdDepth = 0;  // InterruptionsHeld may nest; the outermost one holds
const char* (*g_cleanup)() = nullptr;

void copyText(char* to, const std::string& from) {
    const size_t n = from.size() < kTextSize - 1 ? from.size() : kTextSize - 1;
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

void put(const char* text);

// The end of an interrupted run, in the handler: the echo back, the partial file (or the
// caller's files) removed, one line about it.
void finish() {
    restoreEchoAfterInterruption();
    if (g_cleanup) {
        put(g_cleanup());
        return;
    }
    put("\n");
    put(g_program);
    if (g_active) {
        removeFileNow(g_path);
        put(": interrupted; removed the unfinished '");
        put(g_shown);
        put("' (a file it would have replaced is as it was)\n");
    } else {
        put(": interrupted\n");
    }
}

#ifndef _WIN32

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
    finish();
    ::_exit(128 + signal);
}

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

// Installs onSignal for the handled signals, all of them blocked while it runs; with
// keepIgnored, a signal ignored from the start stays ignored.
void install(bool keepIgnored) {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_mask = handledSignals();
    for (int s : kSignals) {
        struct sigaction old = {};
        if (keepIgnored && sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

sigset_t g_heldMask;  // the mask before InterruptionsHeld

#else

SRWLOCK g_hold = SRWLOCK_INIT;

void put(const char* text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
              nullptr);
}

// Runs on a thread of its own while the program goes on: it waits for a hold to end, closes
// the streams so that their files can be removed, and ends the process.
BOOL WINAPI onConsoleEvent(DWORD event) {
    AcquireSRWLockExclusive(&g_hold);
    if (g_cleanup) _fcloseall();
    finish();
    const bool ctrlC = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    ExitProcess(ctrlC ? 130 : 143);
    return TRUE;
}

void install(bool) {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

#endif

}  // namespace

void removePartialFileOnInterrupt(const char* program) {
    InterruptionsHeld held;
    copyText(g_program, std::string(program).substr(0, sizeof g_program - 1));
    install(false);
}

void setPartialFile(const std::string& hostPath, const std::string& shownName) {
    InterruptionsHeld held;
    copyText(g_path, hostPath);
    copyText(g_shown, shownName);
    g_active = 1;
}

void clearPartialFile() {
    g_active = 0;
}

void catchInterruptions(const char* (*cleanup)()) {
    g_cleanup = cleanup;
    install(true);
}

#ifndef _WIN32

bool removeFileNow(const char* path) {
    return ::unlink(path) == 0;
}

InterruptionsHeld::InterruptionsHeld() {
    if (g_holdDepth++ > 0) return;
    const sigset_t set = handledSignals();
    sigprocmask(SIG_BLOCK, &set, &g_heldMask);
}

InterruptionsHeld::~InterruptionsHeld() {
    if (--g_holdDepth == 0) sigprocmask(SIG_SETMASK, &g_heldMask, nullptr);
}

#else

bool removeFileNow(const char* path) {
    return DeleteFileA(path) != 0;
}

InterruptionsHeld::InterruptionsHeld() {
    if (g_holdDepth++ == 0) AcquireSRWLockExclusive(&g_hold);
}

InterruptionsHeld::~InterruptionsHeld() {
    if (--g_holdDepth == 0) ReleaseSRWLockExclusive(&g_hold);
}

#endif

}  // namespace jq
