// The Windows side of the file services, through the ANSI entry points: names are 8-bit texts of
// the system code page, exactly as the archive stores them.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>

#include "platform/files.h"

namespace jq {

namespace {

FILETIME toFileTime(const CalendarTime& t) {
    // The stored times are taken as UTC; no time-zone conversion.
    SYSTEMTIME st = {};
    // The day of the week stays 0, since SystemTimeToFileTime ignores it.
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    FILETIME ft = {};
    if (!SystemTimeToFileTime(&st, &ft)) {
        // A date the system cannot represent: count the seconds from 1970 instead.
        ULONGLONG ticks = static_cast<ULONGLONG>(toUnixTime(t) + 11644473600LL) * 10000000ULL;
        // A FILETIME is a 64-bit count of 100 ns ticks from 1601, kept in two halves. 1601 lies
        // 11644473600 seconds before 1970, so second 0 of 1970 is tick 116444736000000000.
        ft.dwLowDateTime = static_cast<DWORD>(ticks);
        ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    }
    return ft;
}

CalendarTime fromFileTime(const FILETIME& ft) {
    // The reverse of the count in toFileTime; the division drops what is below a whole second.
    ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return fromUnixTime(static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL);
}

// Owns the handle it is given and closes it at the latest when destroyed. The position and size
// are counted here as reads, writes and seeks succeed, so asking for them needs no system call.
class Win32File final : public File {
  public:
    explicit Win32File(HANDLE h) : h_(h) {
        LARGE_INTEGER size;
        // A handle whose size cannot be told starts with size 0.
        size_ = GetFileSizeEx(h_, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
    }
    ~Win32File() override { close(); }

    bool read(void* dst, size_t n, size_t& got) override {
        got = 0;
        auto* p = static_cast<uint8_t*>(dst);
        while (got < n) {
            // ReadFile counts in 32 bits, so a large request goes in pieces of at most 1 GiB; 5
            // GiB takes at least five calls.
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30));
            DWORD r = 0;
            if (!ReadFile(h_, p + got, chunk, &r, nullptr)) return false;
            // Success with no bytes is the end of the file. The result is still true, and the
            // caller knows the end by got being less than n.
            if (r == 0) break;
            got += r;
        }
        pos_ += got;
        return true;
    }

    bool write(const void* src, size_t n) override {
        const auto* p = static_cast<const uint8_t*>(src);
        size_t done = 0;
        while (done < n) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
            DWORD w = 0;
            // A write that succeeds with no bytes counts as a failure, or the loop would not end.
            if (!WriteFile(h_, p + done, chunk, &w, nullptr) || w == 0) return false;
            done += w;
        }
        pos_ += done;
        // Only writing past the end makes the file larger: with size 100, writing 20 bytes at 90
        // gives 110, and writing them at 10 leaves 100.
        if (pos_ > size_) size_ = pos_;
        return true;
    }

    bool seek(uint64_t offset) override {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        // A larger offset would turn negative as a LONGLONG. A place beyond the end is accepted,
        // and size_ stays as it is until something is written there.
        if (offset > 0x7FFFFFFFFFFFFFFFULL || !SetFilePointerEx(h_, to, nullptr, FILE_BEGIN))
            return false;
        pos_ = offset;
        return true;
    }

    uint64_t position() const override { return pos_; }
    uint64_t size() const override { return size_; }

    bool setTimes(const CalendarTime& created, const CalendarTime& accessed,
                  const CalendarTime& modified) override {
        FILETIME c = toFileTime(created), a = toFileTime(accessed), m = toFileTime(modified);
        return SetFileTime(h_, &c, &a, &m) != 0;
    }

    bool close() override {
        // Closing again is harmless and reports success.
        if (h_ == INVALID_HANDLE_VALUE) return true;
        BOOL ok = CloseHandle(h_);
        // Forgotten even when CloseHandle fails, so that the destructor does not close the same
        // handle value a second time.
        h_ = INVALID_HANDLE_VALUE;
        return ok != 0;
    }

  private:
    HANDLE h_;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<File> openFileForReading(const std::string& path) {
    // Others may read the file meanwhile, but the open fails if someone has it open for writing,
    // and nobody can start to write or delete it until it is closed.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32File>(h);
}

std::unique_ptr<File> createFileForWriting(const std::string& path) {
    // An existing file is emptied, and nobody else can open it until this handle is closed.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32File>(h);
}

bool pathExists(const std::string& path) {
    // The attributes are those of the path itself, so a link counts as existing even when its
    // target is gone.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

bool isReparsePoint(DWORD attributes) {
    // INVALID_FILE_ATTRIBUTES has all bits set: without the first test a missing path would pass
    // for a link.
    return attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes a link (a symbolic link or a junction) itself, not what it points to.
bool removeLink(const std::string& path, DWORD attributes) {
    // A link to a directory goes only with RemoveDirectory and one to a file only with DeleteFile;
    // the link's own attributes tell which it is.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path.c_str()) != 0
                                                   : DeleteFileA(path.c_str()) != 0;
}

std::string joined(const std::string& directory, const std::string& name) {
    std::string path = directory;
    // An empty directory gives the bare name, since a separator before it would make it start at
    // the root of the drive. "C:\" and "a" give "C:\a", without a doubled separator.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += name;
    return path;
}

// Walks the components of relative below root that end before `end`, never through a reparse
// point; creates missing directories when create is set and, with replaceLastLink, replaces a
// link at the last component by a directory. Gives the path reached.
bool walkBelow(const std::string& root, const std::string& relative, size_t end, bool create,
               bool replaceLastLink, std::string& path) {
    // The root is taken as it stands; the checks begin with the first component below it.
    path = root;
    size_t i = 0;
    while (i < end) {
        size_t sep = relative.find_first_of("\\/", i);
        // The last component walked stops at end, even if relative goes on. For "a\b\c.txt" with
        // end 3, the walk visits "a" and "a\b" and leaves "c.txt" to the caller.
        if (sep == std::string::npos || sep > end) sep = end;
        // Leading and doubled separators give empty components, which are passed over.
        if (sep > i) {
            path = joined(path, relative.substr(i, sep - i));
            DWORD a = GetFileAttributesA(path.c_str());
            if (isReparsePoint(a)) {
                // Only a link at the very end of the walk may be replaced, and only when both
                // flags ask for it; a link further up makes the walk fail.
                if (!(create && replaceLastLink && sep == end) || !removeLink(path, a))
                    return false;
                // With the link removed the name is free, so the next step creates a directory
                // there.
                a = kNoAttributes;
            }
            if (a == kNoAttributes) {
                if (!create || !CreateDirectoryA(path.c_str(), nullptr)) return false;
            } else if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
                // A plain file stands where a directory is needed; it is left alone.
                return false;
            }
        }
        i = sep + 1;
    }
    return true;
}

// Where the last component of relative starts, and where the part above it ends.
struct LastComponent {
    // "dir\a.txt" gives parentEnd 3 and start 4; a bare "a.txt" gives 0 for both, so that the walk
    // stays at the root. After "dir\" start equals the length: there is no last name, which the
    // functions that need one must check before using it.
    size_t parentEnd = 0, start = 0;
    explicit LastComponent(const std::string& relative) {
        const size_t cut = relative.find_last_of("\\/");
        if (cut != std::string::npos) parentEnd = cut, start = cut + 1;
    }
};

}  // namespace

bool pathExistsBelow(const std::string& root, const std::string& relative) {
    std::string path;
    const LastComponent last(relative);
    // Nothing is created for a mere question: a missing directory or a link on the way means that
    // the path does not exist. The last component may itself be a link.
    if (!walkBelow(root, relative, last.parentEnd, false, false, path)) return false;
    return pathExists(joined(path, relative.substr(last.start)));
}

bool createDirectoriesBelow(const std::string& root, const std::string& relative) {
    std::string path;
    // The walk runs to the end of relative, so the last component becomes a directory too, and a
    // link there is replaced by one.
    return walkBelow(root, relative, relative.size(), true, true, path);
}

std::unique_ptr<File> createFileBelow(const std::string& root, const std::string& relative) {
    std::string path;
    const LastComponent last(relative);
    if (last.start >= relative.size()) return nullptr;
    // Missing directories above the file are created, but a link among them is refused rather than
    // replaced.
    if (!walkBelow(root, relative, last.parentEnd, true, false, path)) return nullptr;
    path = joined(path, relative.substr(last.start));
    // A link in the way is replaced, not written through.
    const DWORD a = GetFileAttributesA(path.c_str());
    // Only a link is removed here. A plain file is left for CREATE_ALWAYS to empty, and a
    // directory makes the open fail.
    if (isReparsePoint(a)) removeLink(path, a);
    HANDLE h = CreateFileA(
        path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32File>(h);
}

bool isDirectory(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    // A link to a directory carries the directory bit as well and counts as one.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool createDirectory(const std::string& path) {
    // Creates one level only; false also when the directory is there already.
    return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

std::string currentDirectory() {
    char buf[MAX_PATH * 4];
    DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    // When the buffer is too small, the call returns the size it needs and not a length, so such
    // an n must not be used to read buf.
    return (n == 0 || n >= sizeof buf) ? std::string("C:\\") : std::string(buf, n);
}

std::string ownProgramPath() {
    char buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A path cut short is reported as n equal to the buffer's size; an empty text is returned
    // rather than part of a path.
    return n == 0 || n >= sizeof buf ? std::string() : std::string(buf, n);
}

uint32_t processId() {
    return GetCurrentProcessId();
}

std::string currentDirectoryOfDrive(char driveLetter) {
    // "X:" without a backslash names the current directory the process keeps for drive X.
    char drive[3] = {driveLetter, ':', 0};
    char buf[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(drive, sizeof buf, buf, nullptr);
    // Falls back to the root of the drive, such as "D:\".
    return (n == 0 || n >= sizeof buf) ? std::string(drive) + "\\" : std::string(buf, n);
}

bool setFileAttributes(const std::string& path, uint8_t attributes) {
    // A missing path is no link to isReparsePoint, so it gets past this test and fails in the call
    // below.
    if (isReparsePoint(GetFileAttributesA(path.c_str()))) return false;
    DWORD a = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    // FILE_ATTRIBUTE_NORMAL stands for no attributes and is valid only alone. A stored 0x10
    // (directory) is masked to 0 and so clears the four settable ones.
    return SetFileAttributesA(path.c_str(), a ? a : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool getFileInfo(const std::string& path, FileInfo& info) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return false;
    info.isDirectory = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes. A directory
    // counts as 0.
    info.size =
        info.isDirectory ? 0 : (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    info.created = fromFileTime(d.ftCreationTime);
    info.accessed = fromFileTime(d.ftLastAccessTime);
    info.modified = fromFileTime(d.ftLastWriteTime);
    // Keeps read-only, hidden, system, directory and archive (1, 2, 4, 0x10 and 0x20), which fit
    // the 8-bit field: 0x2020 becomes 0x20.
    info.attributes = static_cast<uint8_t>(d.dwFileAttributes & 0x37);
    return true;
}

// Windows files have no execute bit to set.
void makeProgramExecutable(const std::string& /*path*/) {}

std::string hostNameForMatching(std::string_view text) {
    // Through UTF-16, so that the second byte of a double-byte character is never taken for a
    // '\\' and every letter of the code page is mapped.
    const int size = static_cast<int>(text.size());
    // The first call only measures and the second converts. An empty text measures 0, skips each
    // conversion and comes back empty.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
    // With the capitals below, "dir\a.txt" becomes "DIR/A.TXT".
    std::replace(wide.begin(), wide.end(), L'\\', L'/');
    // Capitals as the file system compares names (the invariant mapping, not a language's).
    if (!wide.empty())
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), n, wide.data(), n);
    // Mapping to capitals in place keeps the number of UTF-16 units, so n still holds. The 8-bit
    // length is measured anew.
    const int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(m), '\0');
    if (m > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
    return out;
}

// Windows uses the stored 8-bit names as they are.
std::string codePageToHost(std::string_view text, int /*codePage*/) {
    return std::string(text);
}

std::string hostToCodePage(std::string_view text, int /*codePage*/) {
    return std::string(text);
}

uint64_t physicalMemory() {
    MEMORYSTATUSEX status;
    // Must be set before the call, which fails otherwise.
    status.dwLength = sizeof status;
    // 0 tells the caller that the amount is not known.
    if (!GlobalMemoryStatusEx(&status)) return 0;
    // A 32-bit program has only its address space, however much the machine has.
    return status.ullTotalVirtual < status.ullTotalPhys ? status.ullTotalVirtual
                                                        : status.ullTotalPhys;
}

std::optional<uint64_t> freeSpace(const std::string& path) {
    ULARGE_INTEGER available;
    // With no path the disk of the current directory is asked. The figure is what this user may
    // still use, which a quota can make less than the free space of the disk.
    if (!GetDiskFreeSpaceExA(path.empty() ? nullptr : path.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<uint64_t>(available.QuadPart);
}

std::unique_ptr<File> createTempFileBelow(const std::string& root, const std::string& relative,
                                          std::string& tempRelative) {
    std::string path;
    const LastComponent last(relative);
    if (last.start >= relative.size()) return nullptr;
    if (!walkBelow(root, relative, last.parentEnd, true, false, path)) return nullptr;
    // Kept between calls, so that each attempt of this process gets another number.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Process 1234 starts with ".jqarc-1234-0.part". The name goes in the directory of the
        // final file, so that replaceBelow can later rename one to the other within a volume.
        const std::string name = ".jqarc-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(counter++) + ".part";
        // Shared for deletion only: an interruption removes it while it is open.
        HANDLE h =
            CreateFileA(joined(path, name).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            // Given back relative to the root, as replaceBelow and removeBelow take it: for
            // "dir\a.txt" it is "dir\" followed by the new name.
            tempRelative = relative.substr(0, last.start) + name;
            return std::make_unique<Win32File>(h);
        }
        // CREATE_NEW refuses a name that is taken, and only then is another number worth trying;
        // other errors end the search.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return nullptr;
}

namespace {

// The directory above relative's last component, reached without passing a link, and that
// component's path in it.
bool placeBelow(const std::string& root, const std::string& relative, std::string& path) {
    const LastComponent last(relative);
    if (last.start >= relative.size()) return false;
    // Creates nothing: a missing directory on the way is a failure. path may by then hold part of
    // the way, so it counts only when the result is true.
    if (!walkBelow(root, relative, last.parentEnd, false, false, path)) return false;
    path = joined(path, relative.substr(last.start));
    return true;
}

}  // namespace

bool replaceBelow(const std::string& root, const std::string& from, const std::string& to) {
    std::string source, target;
    // Both places are found before anything moves. Without MOVEFILE_COPY_ALLOWED the move is a
    // rename and fails between volumes.
    return placeBelow(root, from, source) && placeBelow(root, to, target) &&
           MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeBelow(const std::string& root, const std::string& relative) {
    std::string path;
    // A link to a file is removed itself, not its target; a directory is refused by DeleteFileA.
    return placeBelow(root, relative, path) && DeleteFileA(path.c_str()) != 0;
}

bool setTimesBelow(const std::string& root, const std::string& relative,
                   const CalendarTime& accessed, const CalendarTime& modified) {
    std::string path;
    if (!placeBelow(root, relative, path)) return false;
    // The right to write attributes is enough to set times, without access to the contents.
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened too, and FILE_FLAG_OPEN_REPARSE_POINT
    // makes a link receive the times itself.
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const FILETIME a = toFileTime(accessed), m = toFileTime(modified);
    // The null pointer leaves the creation time as it is.
    const bool set = SetFileTime(h, nullptr, &a, &m) != 0;
    CloseHandle(h);
    return set;
}

// The Windows side does not keep the reasons yet.
std::string lastFileErrorText() {
    return "";
}

void clearFileError() {}

void noteFileError(int) {}

}  // namespace jq

#endif  // _WIN32
