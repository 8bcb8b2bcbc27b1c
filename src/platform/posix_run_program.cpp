// The POSIX side of running a program and waiting for it: the program leads a process group of
// its own, which has the terminal while it runs, and this process reaps whatever it leaves
// behind (Linux: the child subreaper), so that the wait ends only when the last of them has.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/run_program.h"

namespace jq {

namespace {

volatile std::sig_atomic_t g_group = 0;  // the running program's process group, or 0

// A bare name looked for in $PATH, as a shell would; "" when no folder has it.
std::string searchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
        // An empty entry would be the current folder: not looked in.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/" + name;
            struct stat st;
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

// Gives the terminal (standard input's, when this process has it in the foreground) to a
// process group. A background group that does this would be stopped by SIGTTOU: it is ignored
// meanwhile.
void giveTerminal(pid_t group) {
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTTOU, &ignore, &old);
    ::tcsetpgrp(STDIN_FILENO, group);
    ::sigaction(SIGTTOU, &old, nullptr);
}

void setReaper(bool on) {
#ifdef __linux__
    ::prctl(PR_SET_CHILD_SUBREAPER, on ? 1 : 0, 0, 0, 0);
#else
    (void)on;
#endif
}

#ifndef __linux__
// Without a reaper, the processes left in the group are waited for by asking now and then.
void waitForGroup(pid_t group) {
    const struct timespec pause = {0, 50 * 1000 * 1000};
    while (::kill(-group, 0) == 0) ::nanosleep(&pause, nullptr);
}
#endif

}  // namespace

bool runProgramAndWait(const ProgramRun& run, int& status, std::string& problem) {
    std::string program = run.program;
    if (program.find('/') == std::string::npos) {
        program = searchPath(run.program);
        if (program.empty()) {
            problem = "no program of that name in the destination or in $PATH";
            return false;
        }
    }
    std::vector<std::string> words{run.program};
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // Why the program could not be started comes back through a pipe that its start closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
    setReaper(true);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only what may be called between fork and exec.
        ::setpgid(0, 0);
        if (terminal) giveTerminal(::getpid());
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int error = 0;
        if (::chdir(run.directory.c_str()) != 0)
            error = errno;
        else
            ::execv(program.c_str(), argv.data());
        if (error == 0) error = errno;
        [[maybe_unused]] ssize_t w = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        setReaper(false);
        problem = std::strerror(forkError);
        return false;
    }
    ::setpgid(child, child);  // here too: either side may run first
    if (terminal) giveTerminal(child);
    g_group = child;

    int startError = 0;
    ssize_t got;
    while ((got = ::read(report[0], &startError, sizeof startError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    const bool started = got != static_cast<ssize_t>(sizeof startError);

    int childStatus = 0;
    for (;;) {
        int s = 0;
        const pid_t ended = ::waitpid(-1, &s, 0);
        if (ended < 0) {
            if (errno == EINTR) continue;
            break;  // ECHILD: the program and all it left behind have ended
        }
        if (ended == child) childStatus = s;
    }
#ifndef __linux__
    waitForGroup(child);
#endif
    g_group = 0;
    if (terminal) giveTerminal(::getpgrp());
    setReaper(false);

    if (!started) {
        problem = std::strerror(startError);
        return false;
    }
    status = WIFEXITED(childStatus)     ? WEXITSTATUS(childStatus)
             : WIFSIGNALED(childStatus) ? 128 + WTERMSIG(childStatus)
                                        : 1;
    return true;
}

void stopRunningProgram() {
    const pid_t group = g_group;
    if (group <= 0) return;
    ::kill(-group, SIGTERM);
    // A moment for them to end (and leave their files), then on without them.
    const struct timespec pause = {0, 20 * 1000 * 1000};
    for (int i = 0; i < 100; ++i) {
        if (::kill(-group, 0) != 0) break;
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace jq

#endif  // !_WIN32
