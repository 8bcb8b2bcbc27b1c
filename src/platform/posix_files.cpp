// The POSIX side of the file services.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace jq {

namespace {

// One per thread, like errno, so that a failure elsewhere cannot replace the reason a thread is
// about to report. A later success does not reset it: call clearFileError before work whose reason
// matters.
thread_local int g_fileError = 0;

// Keeps errno as the reason of the failure just seen.
void noteError() {
    g_fileError = errno;
}

// Owns the descriptor. Position and size are counted here instead of being asked from the system,
// so they hold only while nothing else moves or writes through the same descriptor.
class PosixFile final : public File {
  public:
    PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~PosixFile() override { close(); }

    // Goes on after short reads, so true with got < n means the end of the file, not a reason to
    // call again.
    bool read(void* dst, size_t n, size_t& got) override {
        got = 0;
        auto* p = static_cast<uint8_t*>(dst);
        while (got < n) {
            ssize_t r = ::read(fd_, p + got, n - got);
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        pos_ += got;
        return true;
    }

    bool write(const void* src, size_t n) override {
        const auto* p = static_cast<const uint8_t*>(src);
        size_t done = 0;
        while (done < n) {
            ssize_t w = ::write(fd_, p + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                noteError();
                return false;
            }
            done += static_cast<size_t>(w);
        }
        pos_ += done;
        // Writing inside the file leaves the size alone: with size 10, 3 bytes at offset 4 end at
        // 7 and the size stays 10, while 8 bytes end at 12 and make it 12.
        if (pos_ > size_) size_ = pos_;
        return true;
    }

    bool seek(uint64_t offset) override {
        // lseek takes a signed offset; a larger value would turn negative in the cast below.
        if (offset > static_cast<uint64_t>(LLONG_MAX)) return false;
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
        pos_ = offset;
        return true;
    }

    uint64_t position() const override { return pos_; }
    uint64_t size() const override { return size_; }

    bool setTimes(const CalendarTime& /*created*/, const CalendarTime& accessed,
                  const CalendarTime& modified) override {
        // POSIX files have no settable creation time.
        struct timespec ts[2];
        // futimens expects the access time first and the modification time second.
        ts[0].tv_sec = static_cast<time_t>(toUnixTime(accessed));
        ts[0].tv_nsec = 0;
        ts[1].tv_sec = static_cast<time_t>(toUnixTime(modified));
        ts[1].tv_nsec = 0;
        return ::futimens(fd_, ts) == 0;
    }

    // May be called again: the descriptor is forgotten even when closing fails, so the destructor
    // cannot close a number the system has since given to another file. The destructor drops the
    // result, so a caller who needs to know that closing worked calls this itself.
    bool close() override {
        if (fd_ < 0) return true;
        int r = ::close(fd_);
        fd_ = -1;
        return r == 0;
    }

  private:
    int fd_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

// Converts piece by piece through buf. E2BIG only means that buf is full: what it holds is
// appended and the loop goes on with the rest. If iconv does not know the pair of encodings, the
// text comes back unchanged.
std::string convert(std::string_view text, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
    std::string out;
    out.reserve(text.size() * 2);
    char buf[1024];
    const char* in = text.data();
    size_t inLeft = text.size();
    while (inLeft > 0) {
        char* outp = buf;
        size_t outLeft = sizeof buf;
        size_t r = iconv(cd, const_cast<char**>(&in), &inLeft, &outp, &outLeft);
        out.append(buf, outp);
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // A byte without a character in the target: mark it and go on.
            out.push_back('?');
            // One source byte is skipped for each '?', so a refused two-byte UTF-8 character gives
            // two of them: its second byte cannot start a character and is refused in turn.
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

std::string codePageName(int codePage) {
    if (codePage == 65001) return "UTF-8";
    return "CP" + std::to_string(codePage);
}

}  // namespace

std::unique_ptr<File> openFileForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return noteError(), nullptr;
    struct stat st;
    // Opening a directory for reading succeeds, so it has to be turned away here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return std::make_unique<PosixFile>(fd, static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<File> createFileForWriting(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return noteError(), nullptr;
    return std::make_unique<PosixFile>(fd, 0);
}

bool pathExists(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself, so a link whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Empty pieces are dropped, so leading, doubled and trailing slashes do not matter: "a//b/" gives
// a and b, and "/" gives nothing. Callers must be ready for an empty list before they use back()
// or size() - 1.
std::vector<std::string> componentsOf(const std::string& relative) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= relative.size()) {
        size_t sep = relative.find('/', i);
        if (sep == std::string::npos) sep = relative.size();
        if (sep > i) parts.push_back(relative.substr(i, sep - i));
        i = sep + 1;
    }
    return parts;
}

// O_NOFOLLOW guards only the last component of a path, so name must be a single component; this is
// why openDirectoryBelow walks step by step.
int openDirectoryAt(int dir, const char* name) {
    return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens root, then the first count components below it one by one, never through a link. With
// create, missing directories are made; with replaceLastLink as well, a link at the last of them
// is replaced by a directory. -1 on failure.
int openDirectoryBelow(const std::string& root, const std::vector<std::string>& parts, size_t count,
                       bool create, bool replaceLastLink) {
    // The root itself may be a link; only the components below it are held to the rule against
    // links. It must exist already, as create does not apply to it.
    int fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) noteError();
    for (size_t i = 0; i < count && fd >= 0; ++i) {
        const char* name = parts[i].c_str();
        int next = openDirectoryAt(fd, name);
        struct stat st = {};
        if (next < 0 && create && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // EEXIST means that someone else made the name since the check. It is opened like any
            // other, so a link put there is still refused.
            if (errno == ENOENT && (::mkdirat(fd, name, 0777) == 0 || errno == EEXIST))
                next = openDirectoryAt(fd, name);
        } else if (next < 0 && create && replaceLastLink && i + 1 == count && S_ISLNK(st.st_mode)) {
            // Only the last component gets here: for a/b/c a link at c gives way to a real
            // directory, while a link at b fails the whole walk.
            if (::unlinkat(fd, name, 0) == 0 && ::mkdirat(fd, name, 0777) == 0)
                next = openDirectoryAt(fd, name);
        }
        if (next < 0) {
            // A link is never passed through: say so rather than "not a directory".
            const int reason = errno;
            struct stat link = {};
            const bool isLink =
                ::fstatat(fd, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
            // With O_DIRECTORY the system may report a link as ENOTDIR. ELOOP is what
            // lastFileErrorText turns into the message about links.
            errno = isLink ? ELOOP : reason;
            noteError();
        }
        ::close(fd);
        // After a failed step this is -1, which ends the loop and becomes the result. The parent
        // is closed at each step, so a single descriptor is left for the caller to close.
        fd = next;
    }
    return fd;
}

}  // namespace

// False also when a link stands among the directories on the way, even if the path would exist
// through it. The last component may be a link, dangling or not, and counts as existing.
bool pathExistsBelow(const std::string& root, const std::string& relative) {
    const std::vector<std::string> parts = componentsOf(relative);
    if (parts.empty()) return isDirectory(root.empty() ? "." : root);
    const int dir = openDirectoryBelow(root, parts, parts.size() - 1, false, false);
    if (dir < 0) return false;
    struct stat st;
    const bool found = ::fstatat(dir, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dir);
    return found;
}

// An empty relative has no components, so the call succeeds if root can be opened as a directory.
bool createDirectoriesBelow(const std::string& root, const std::string& relative) {
    const std::vector<std::string> parts = componentsOf(relative);
    const int dir = openDirectoryBelow(root, parts, parts.size(), true, true);
    if (dir < 0) return false;
    ::close(dir);
    return true;
}

std::unique_ptr<File> createFileBelow(const std::string& root, const std::string& relative) {
    const std::vector<std::string> parts = componentsOf(relative);
    if (parts.empty()) return nullptr;
    // Missing parent directories are made, but a link among them is refused: only a link at the
    // file's own name is replaced.
    const int dir = openDirectoryBelow(root, parts, parts.size() - 1, true, false);
    if (dir < 0) return nullptr;
    const char* name = parts.back().c_str();
    struct stat st;
    // A link in the way is replaced, not written through.
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        ::unlinkat(dir, name, 0);
    // O_NOFOLLOW still matters after the removal above: if a link is back at this name by now, the
    // open fails instead of writing to its target.
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Noted before the directory is closed, since close may change errno.
    if (fd < 0) noteError();
    ::close(dir);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd, 0);
}

namespace {

// The directory above relative's last component, opened without following links (missing
// directories made with create); -1 on failure.
int openParentBelow(const std::string& root, const std::vector<std::string>& parts, bool create) {
    if (parts.empty()) {
        // No system call has failed here, so errno is set by hand to give noteError a reason to
        // keep.
        errno = EINVAL;
        noteError();
        return -1;
    }
    return openDirectoryBelow(root, parts, parts.size() - 1, create, false);
}

// relative without its last component, with its trailing '/' ("" for a bare name).
std::string directoryPart(const std::string& relative) {
    const size_t cut = relative.find_last_of('/');
    return cut == std::string::npos ? std::string() : relative.substr(0, cut + 1);
}

}  // namespace

// Makes the file in the directory of relative, where replaceBelow can then rename it into place
// without copying. tempRelative is set only on success and is relative to root, the form that
// replaceBelow and removeBelow take.
std::unique_ptr<File> createTempFileBelow(const std::string& root, const std::string& relative,
                                          std::string& tempRelative) {
    const std::vector<std::string> parts = componentsOf(relative);
    const int dir = openParentBelow(root, parts, true);
    if (dir < 0) return nullptr;
    static unsigned counter = 0;
    int fd = -1;
    std::string name;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = ".jqarc-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
        // O_EXCL never opens a file that is already there. A name in use gives EEXIST and the next
        // counter value is tried, up to 100 times; another error would only repeat, so it ends the
        // loop.
        fd =
            ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) noteError();
    ::close(dir);
    if (fd < 0) return nullptr;
    tempRelative = directoryPart(relative) + name;
    return std::make_unique<PosixFile>(fd, 0);
}

// Both names are taken in the directory of to; of from only the last component is used, so from
// must lie in that same directory, as the names from createTempFileBelow do. An existing file at
// to is replaced in one step, and a link there is replaced itself, not followed.
bool replaceBelow(const std::string& root, const std::string& from, const std::string& to) {
    const std::vector<std::string> parts = componentsOf(to);
    const int dir = openParentBelow(root, parts, false);
    if (dir < 0) return false;
    const std::vector<std::string> fromParts = componentsOf(from);
    const bool moved = !fromParts.empty() &&
                       ::renameat(dir, fromParts.back().c_str(), dir, parts.back().c_str()) == 0;
    if (!moved) noteError();
    ::close(dir);
    return moved;
}

bool removeBelow(const std::string& root, const std::string& relative) {
    const std::vector<std::string> parts = componentsOf(relative);
    const int saved = g_fileError;
    const int dir = openParentBelow(root, parts, false);
    g_fileError = saved;  // clearing up after a failure keeps the failure's reason
    if (dir < 0) return false;
    const bool removed = ::unlinkat(dir, parts.back().c_str(), 0) == 0;
    ::close(dir);
    return removed;
}

bool setTimesBelow(const std::string& root, const std::string& relative,
                   const CalendarTime& accessed, const CalendarTime& modified) {
    const std::vector<std::string> parts = componentsOf(relative);
    const int saved = g_fileError;
    const int dir = openParentBelow(root, parts, false);
    // As in removeBelow, a failure here does not replace the reason noted earlier.
    g_fileError = saved;
    if (dir < 0) return false;
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(toUnixTime(accessed));
    ts[0].tv_nsec = 0;
    ts[1].tv_sec = static_cast<time_t>(toUnixTime(modified));
    ts[1].tv_nsec = 0;
    // The times of a link are set on the link itself, not on its target.
    const bool set = ::utimensat(dir, parts.back().c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dir);
    return set;
}

std::string lastFileErrorText() {
    if (g_fileError == 0) return "";
    // Components are opened without following links; a link among them is refused as a loop.
    if (g_fileError == ELOOP) return "a symbolic link is in the way (links are not followed)";
    return std::strerror(g_fileError);
}

void clearFileError() {
    g_fileError = 0;
}

void noteFileError(int systemError) {
    g_fileError = systemError;
}

// Follows links, unlike pathExists: a link to a directory is a directory here, and a dangling link
// is not.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

std::string currentDirectory() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
        // ERANGE means that the buffer is too small, and it is doubled (4096, 8192 and so on).
        // After any other error there is no usable answer and the root directory stands in.
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
}

std::string ownProgramPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink writes no final zero and cuts a long path without saying so. A result that fills
    // the buffer may be cut, so it counts as a failure, as does a system without /proc: both give
    // an empty string.
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n))
                                                        : std::string();
}

uint32_t processId() {
    return static_cast<uint32_t>(::getpid());
}

std::string currentDirectoryOfDrive(char /*driveLetter*/) {
    return "";
}

bool setFileAttributes(const std::string& path, uint8_t attributes) {
    struct stat st;
    // chmod follows links and would change the target, so a link is refused.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    mode_t mode = st.st_mode & 07777;
    // Only bit 1, read-only, has an effect. Setting it takes the write permission from everyone
    // (0664 becomes 0444); clearing it gives write back to the owner alone (0444 becomes 0644).
    if (attributes & 1)
        mode &= ~static_cast<mode_t>(0222);
    else
        mode |= S_IWUSR;
    return ::chmod(path.c_str(), mode) == 0;
}

bool getFileInfo(const std::string& path, FileInfo& info) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.size = info.isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
    info.modified = fromUnixTime(st.st_mtim.tv_sec);
    info.accessed = fromUnixTime(st.st_atim.tv_sec);
    // No creation time on POSIX: the change time is the nearest thing.
    info.created = fromUnixTime(st.st_ctim.tv_sec);
    // A directory gets 16 and anything else 32; 1 is added when nobody has write permission, so a
    // file with mode 0444 ends up with 33 and a directory with mode 0555 with 17.
    info.attributes = info.isDirectory ? 16 : 32;
    if ((st.st_mode & 0222) == 0) info.attributes |= 1;
    return true;
}

bool listDirectory(const std::string& path, std::vector<std::string>& names,
                   std::vector<std::string>* /*unnamed: every name is host text*/) {
    names.clear();
    DIR* d = ::opendir(path.c_str());
    if (!d) return false;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order; sorting by byte values makes the result repeatable, with "B"
    // before "a".
    std::sort(names.begin(), names.end());
    return true;
}

namespace {

PathKind kindOf(mode_t mode) {
    return S_ISREG(mode)    ? PathKind::File
           : S_ISDIR(mode)  ? PathKind::Directory
           : S_ISFIFO(mode) ? PathKind::Fifo
           : S_ISSOCK(mode) ? PathKind::Socket
           : S_ISCHR(mode)  ? PathKind::CharacterDevice
           : S_ISBLK(mode)  ? PathKind::BlockDevice
                            : PathKind::Other;
}

// An inode number is unique only within its file system, so the device belongs to the identity.
// Two hard links to one file compare as the same.
FileIdentity identityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

// False means that the path itself could not be examined. A dangling link is a success: link is
// set, kind is Missing, and target keeps the identity of the link itself.
bool getPathStatus(const std::string& path, PathStatus& status) {
    status = PathStatus();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    status.self = status.target = identityOf(st);
    status.kind = kindOf(st.st_mode);
    status.link = S_ISLNK(st.st_mode);
    if (status.link) {
        if (::stat(path.c_str(), &st) != 0) {
            status.kind = PathKind::Missing;
            return true;
        }
        status.target = identityOf(st);
        status.kind = kindOf(st.st_mode);
    }
    return true;
}

bool isReadable(const std::string& path) {
    // access checks with the real user id, not the effective one.
    return ::access(path.c_str(), R_OK) == 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
    // rename replaces an existing target in one step, but fails when the two paths are on
    // different file systems.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Gives execute permission to whoever may read: 0644 becomes 0755 and 0640 becomes 0750. Unlike
// makeProgramExecutable, it looks neither at the contents nor at the umask.
void makeExecutable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        ::chmod(path.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
}

namespace {

// The process's umask, read without changing it where the system tells it (Linux), so that no
// other thread ever creates a file under a changed one.
mode_t currentUmask() {
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask);
    }
    // umask can be read only by setting a new one, so 022 is in force for the moment until the old
    // value is put back.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

// Adds execute permission to a regular file that starts like a script ("#!") or an ELF program;
// other files keep their mode. Failures are passed over in silence.
void makeProgramExecutable(const std::string& path) {
    // Reading the head leaves the access time that was restored as it is, where the system
    // allows (the owner may).
    int fd = -1;
#ifdef O_NOATIME
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
#endif
    // O_NOATIME is refused to those who do not own the file, so a plain open is tried next.
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    unsigned char head[4] = {};
    const ssize_t got = ::read(fd, head, sizeof head);
    struct stat st;
    const bool program =
        (got >= 2 && head[0] == '#' && head[1] == '!') ||
        (got == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F');
    if (program && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Each read bit gives the execute bit of the same class, less what the umask forbids. For
        // mode 0644, umask 022 leaves 0111 and the file becomes 0755; umask 077 leaves 0100 and it
        // becomes 0744.
        const mode_t execute = ((st.st_mode & 0444) >> 2) & ~currentUmask();
        if ((st.st_mode | execute) != st.st_mode) ::fchmod(fd, (st.st_mode & 07777) | execute);
    }
    ::close(fd);
}

// Copies the permission bits of model to the open file. If model is missing or is not a regular
// file, file keeps the mode it has.
void takePermissions(std::FILE* file, const std::string& model) {
    struct stat st;
    if (::stat(model.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(::fileno(file), st.st_mode & 07777);
}

// Tells by a round trip whether the name survives: a character that became '?' does not come back
// as itself, while a '?' in the name does. out is filled in either case.
bool fileNameToCodePage(std::string_view hostName, int codePage, std::string& out) {
    out = hostToCodePage(hostName, codePage);
    return codePageToHost(out, codePage) == hostName;
}

std::string hostNameForMatching(std::string_view text) {
    return std::string(text);
}

std::string codePageToHost(std::string_view text, int codePage) {
    return convert(text, codePageName(codePage).c_str(), "UTF-8");
}

std::string hostToCodePage(std::string_view text, int codePage) {
    return convert(text, "UTF-8", codePageName(codePage).c_str());
}

// The strict counterpart of hostToCodePage: it stops at the first character that cannot be
// converted instead of marking it. out then holds the part before it, and failedAt is the byte
// offset of that character in text. An unknown code page fails at offset 0. On success failedAt is
// not touched.
bool utf8ToCodePage(std::string_view text, int codePage, std::string& out, size_t& failedAt) {
    out.clear();
    iconv_t cd = iconv_open(codePageName(codePage).c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        failedAt = 0;
        return false;
    }
    char buf[1024];
    const char* in = text.data();
    size_t inLeft = text.size();
    bool ok = true;
    while (inLeft > 0) {
        char* outp = buf;
        size_t outLeft = sizeof buf;
        const size_t r = iconv(cd, const_cast<char**>(&in), &inLeft, &outp, &outLeft);
        out.append(buf, outp);
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // On an error iconv leaves in at the start of the refused sequence: after "ab" the
            // offset is 2.
            failedAt = static_cast<size_t>(in - text.data());
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    // Both factors are widened first, as the product may not fit a 32-bit long. 0 means that the
    // amount is unknown.
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

std::optional<uint64_t> freeSpace(const std::string& path) {
    struct statvfs fs;
    if (::statvfs(path.empty() ? "." : path.c_str(), &fs) != 0) return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, without those reserved for the superuser,
    // in units of f_frsize. A full disk gives 0, which differs from nullopt, where the question
    // failed.
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// convert returns text unchanged for an encoding iconv does not know, so this is the way to find
// that out beforehand.
bool codePageSupported(int codePage) {
    iconv_t cd = iconv_open("UTF-8", codePageName(codePage).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

}  // namespace jq

#endif  // _WIN32
