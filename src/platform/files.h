// Files, directories, times and attributes, as the archive code needs them. Paths are texts
// of the host: UTF-8 with '/' on POSIX, code-page text with '\' on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jq {

// A calendar date and time of day, in UTC (no time-zone conversion).
struct CalendarTime {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

class File {
  public:
    virtual ~File() = default;
    // Reads up to n bytes; got is how many arrived (0 at the end). False on a read error.
    virtual bool read(void* dst, size_t n, size_t& got) = 0;
    // Writes n bytes; false when fewer were stored.
    virtual bool write(const void* src, size_t n) = 0;
    // Absolute position from the start of the file.
    virtual bool seek(uint64_t offset) = 0;
    virtual uint64_t position() const = 0;
    virtual uint64_t size() const = 0;
    // Sets the three times of an open file; a host that cannot set one of them leaves it.
    virtual bool setTimes(const CalendarTime& created, const CalendarTime& accessed,
                          const CalendarTime& modified) = 0;
    virtual bool close() = 0;
};

// A file that only takes writes and passes them on: the output of a decoder whose bytes go
// somewhere other than a file.
class PassingFile : public File {
  public:
    bool read(void*, size_t, size_t& got) override {
        got = 0;
        return false;
    }
    bool write(const void* src, size_t n) final {
        position_ += n;
        return pass(static_cast<const uint8_t*>(src), n);
    }
    bool seek(uint64_t) override { return false; }
    uint64_t position() const override { return position_; }
    uint64_t size() const override { return position_; }
    bool setTimes(const CalendarTime&, const CalendarTime&, const CalendarTime&) override {
        return true;
    }
    bool close() override { return true; }

  protected:
    // False when the bytes cannot be taken.
    virtual bool pass(const uint8_t* data, size_t n) = 0;

  private:
    uint64_t position_ = 0;
};

// Opens an existing file for sequential reading, shared with other readers; null on failure.
std::unique_ptr<File> openFileForReading(const std::string& path);
// Creates (or replaces) a file for sequential writing, shared with nobody; null on failure.
std::unique_ptr<File> createFileForWriting(const std::string& path);

// True when something (file or directory) is named path.
bool pathExists(const std::string& path);

// Extraction below a directory the user chose. root is that directory as the host writes it (its
// own links are followed: it is the user's choice); relative is a path below it with the host's
// separators, whose components are walked without ever following a link: a link in a middle
// component refuses the operation, a link at the last component is replaced, never written
// through. Empty components are passed over.
//
// True when something (file, directory or link) is named relative below root, reached without
// passing through a link.
bool pathExistsBelow(const std::string& root, const std::string& relative);
// Creates every missing directory of relative below root; true when all of them are directories.
bool createDirectoriesBelow(const std::string& root, const std::string& relative);
// Creates the missing directories above relative, then creates (or replaces) the file relative
// below root for sequential writing, shared with nobody; null on failure.
std::unique_ptr<File> createFileBelow(const std::string& root, const std::string& relative);
// jqarc's way of writing a file: under a temporary name of its own in the directory of relative
// below root (missing directories made as createFileBelow makes them), shared with nobody.
// tempRelative receives its path below root. Null on failure.
std::unique_ptr<File> createTempFileBelow(const std::string& root, const std::string& relative,
                                          std::string& tempRelative);
// Moves from onto to, both below root in the same directory: whatever is at to, a link too, is
// replaced (a directory is not). False on failure.
bool replaceBelow(const std::string& root, const std::string& from, const std::string& to);
// Removes the file (or link) relative below root.
bool removeBelow(const std::string& root, const std::string& relative);
// Sets the access and modification times of relative below root, a link itself rather than
// what it points to.
bool setTimesBelow(const std::string& root, const std::string& relative,
                   const CalendarTime& accessed, const CalendarTime& modified);
// The system's words for why the last failed file operation of this thread failed (for example
// "Permission denied"), or "" when it gave none. Creating, opening, writing and moving files record
// it; the other services leave it as it was.
std::string lastFileErrorText();
void clearFileError();
// Keeps the system's error number (errno on POSIX) as that reason, for file work done outside
// these services, such as writing to standard output.
void noteFileError(int systemError);

bool isDirectory(const std::string& path);
// Creates one directory; true when it was created.
bool createDirectory(const std::string& path);
// The process's current directory as the host writes it.
std::string currentDirectory();
// The running program's own file as an absolute path; "" when the host does not tell.
std::string ownProgramPath();
// The number the system gives the running process.
uint32_t processId();
// The current directory the process keeps for a drive letter (Windows); "" elsewhere.
std::string currentDirectoryOfDrive(char driveLetter);
// Sets the catalogue attribute bits (read-only 1, hidden 2, system 4, archive 32) of a path;
// bits the host has no notion of are left out. A link is left alone: nothing is changed through
// it.
bool setFileAttributes(const std::string& path, uint8_t attributes);

// What the writer needs about an existing file.
struct FileInfo {
    bool isDirectory = false;
    uint64_t size = 0;
    CalendarTime created, accessed, modified;  // UTC
    uint8_t attributes = 0;                    // catalogue attribute bits
};
bool getFileInfo(const std::string& path, FileInfo& info);
// The names in a directory (without "." and ".."), sorted; false when it cannot be read. A name
// that host text cannot hold (on Windows, one with a character outside the system code page)
// goes to unnamed instead, where it is given, with '?' for what it cannot hold (for messages).
bool listDirectory(const std::string& path, std::vector<std::string>& names,
                   std::vector<std::string>* unnamed = nullptr);

// Host paths as the archive writer takes them apart and joins them.
#ifdef _WIN32
inline constexpr char kHostSeparator = '\\';
inline constexpr std::string_view kHostSeparators = "\\/";
#else
inline constexpr char kHostSeparator = '/';
inline constexpr std::string_view kHostSeparators = "/";
#endif

// Which file or directory a path leads to, for telling the same one met under two names.
struct FileIdentity {
    uint64_t volume = 0, index = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

enum class PathKind { Missing, File, Directory, Fifo, Socket, CharacterDevice, BlockDevice, Other };

// A path as the archive writer meets it while collecting files.
struct PathStatus {
    bool link = false;  // the path itself is a symbolic link (on Windows, a reparse point)
    // What it leads to, links followed; Missing for a link to nothing or a loop of links.
    PathKind kind = PathKind::Missing;
    FileIdentity target;  // what it leads to
    FileIdentity self;    // the path itself: the link, for a link
};
// False when nothing, not even a link, is named path.
bool getPathStatus(const std::string& path, PathStatus& status);
// True when this process may open the file for reading.
bool isReadable(const std::string& path);
// Moves a finished file onto its name, replacing a file there; false on failure.
bool replaceFile(const std::string& from, const std::string& to);
// A program file that the stub begins: executable where it is readable (POSIX; Windows goes by
// the name).
void makeExecutable(const std::string& path);
// A file whose content starts like a program ("#!", or an ELF header) gets the execute bits
// wherever it has read bits, as far as the umask allows (POSIX: the format stores no execute
// bit; Windows goes by the name, and nothing happens).
void makeProgramExecutable(const std::string& path);
// A file written to replace model gets model's permission bits before anything is written to
// it, so that replacing a private archive never shows its contents to others (POSIX; on Windows
// the new file takes its folder's as always). Nothing happens when there is no model.
void takePermissions(std::FILE* file, const std::string& model);

// Stored names are 8-bit text of a Windows code page. On a host with UTF-8 names they are
// converted; on Windows they are used as they are. Bytes without a character become '?'.
std::string codePageToHost(std::string_view text, int codePage);
std::string hostToCodePage(std::string_view text, int codePage);
// True when the host knows the code page.
bool codePageSupported(int codePage);
// A listed entry name or a pattern of one as the host compares them: on Windows '\' separates
// folders as '/' does (it becomes '/') and letter case does not count (letters become capitals,
// as the system maps them); elsewhere the text as it is.
std::string hostNameForMatching(std::string_view text);
// A file name of the host in code page codePage, as the writer stores it; false when some
// character has no byte there. On Windows host text of the system code page is converted
// through UTF-16, where hostToCodePage takes it as it is.
bool fileNameToCodePage(std::string_view hostName, int codePage, std::string& out);
// UTF-8 text (whatever the host) in code page codePage; false when a character has no byte
// there or the text is no valid UTF-8, with failedAt the offset of that character in text.
bool utf8ToCodePage(std::string_view text, int codePage, std::string& out, size_t& failedAt);
// A password typed on the host (UTF-8 on POSIX, code-page text on Windows) as the code page's
// bytes, which are what the key is derived from and what the Windows password dialog
// delivers. False (and out empty) when a character has no byte in the code page.
bool passwordToCodePage(std::string_view hostText, int codePage, std::string& out);

// The machine's physical memory in bytes, or the address space of this process where that is
// smaller (a 32-bit Windows program), so that budgets drawn from it fit into the process; 0 when
// the host does not tell.
uint64_t physicalMemory();
// Free bytes for an unprivileged writer on the file system that holds path; none when the host
// does not tell.
std::optional<uint64_t> freeSpace(const std::string& path);

// Days since 1 January 1970 of a proleptic Gregorian date (any month or day overflow carries).
int64_t daysFromCivil(int year, int month, int day);
// Seconds since 1970-01-01 00:00:00 UTC of a calendar time, and back.
int64_t toUnixTime(const CalendarTime& t);
CalendarTime fromUnixTime(int64_t seconds);

}  // namespace jq
