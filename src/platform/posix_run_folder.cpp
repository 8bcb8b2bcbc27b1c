// The POSIX side of the run folder. The removal may run inside an interruption handler, so it
// works on plain storage and calls only what such a handler may call: no allocation, no stdio,
// no directory streams (the entries are read with getdents64 into a buffer on the stack).
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/run_folder.h"

namespace jq {

namespace {

char g_folder[4096];
volatile std::sig_atomic_t g_made = 0;

struct DirectoryEntry {  // what getdents64 writes
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

bool isDotOrDotDot(const char* n) {
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// Directories that cannot be emptied (something in them cannot be removed), by inode: they are
// not entered again. Past this many, the removal gives up.
constexpr int kMostStuck = 64;

// Empties the directory open as fd (which it takes over and closes), walking down with openat
// and back up through "..", so that neither the stack nor the heap grows with the depth.
void emptyDirectory(int fd) {
    uint64_t stuck[kMostStuck];
    int stuckCount = 0;
    int depth = 0;
    alignas(8) char buffer[4096];
    while (fd >= 0) {
        bool descended = false, leftSomething = false;
        // A read-only directory of the archive's would keep its entries: the tree is ours.
        ::fchmod(fd, S_IRWXU);
        ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n && !descended;) {
                const auto* e = reinterpret_cast<const DirectoryEntry*>(buffer + at);
                at += e->length;
                if (isDotOrDotDot(e->name)) continue;
                bool known = false;
                for (int i = 0; i < stuckCount; ++i) known = known || stuck[i] == e->inode;
                if (known) {
                    leftSomething = true;
                    continue;
                }
                if (::unlinkat(fd, e->name, 0) == 0) continue;
                if (errno != EISDIR && errno != EPERM) {
                    leftSomething = true;
                    continue;
                }
                if (::unlinkat(fd, e->name, AT_REMOVEDIR) == 0) continue;
                const int sub =
                    ::openat(fd, e->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) {
                    leftSomething = true;
                    continue;
                }
                ::close(fd);
                fd = sub;
                ++depth;
                descended = true;
            }
            if (descended) break;
        }
        if (descended) continue;
        if (depth == 0) break;
        // Back up: the parent's next pass removes this directory, or passes it over for good.
        if (leftSomething) {
            struct stat st;
            if (stuckCount == kMostStuck || ::fstat(fd, &st) != 0) break;
            stuck[stuckCount++] = st.st_ino;
        }
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
        --depth;
    }
    if (fd >= 0) ::close(fd);
}

void removeAtExit() {
    removeRunFolder();
}

}  // namespace

bool createRunFolder(std::string& path, std::string& problem) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = base && base[0] == '/' ? base : "/tmp";
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/jqsfx-XXXXXX";
    if (pattern.size() >= sizeof g_folder) {
        problem = "the name of the temporary folder is too long";
        return false;
    }
    // mkdtemp makes it with a random name, and for the user alone (0700).
    if (!::mkdtemp(pattern.data())) {
        problem = std::strerror(errno);
        return false;
    }
    std::memcpy(g_folder, pattern.c_str(), pattern.size() + 1);
    g_made = 1;
    std::atexit(removeAtExit);
    path = pattern;
    return true;
}

void removeRunFolder() {
    if (!g_made) return;
    const int fd = ::open(g_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) emptyDirectory(fd);
    ::rmdir(g_folder);
    g_made = 0;
}

}  // namespace jq

#endif  // !_WIN32
