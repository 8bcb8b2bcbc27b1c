// The Windows side of what jqarc needs beyond the extraction's file services: collecting the
// files to archive and putting finished ones in place. Apart from win32_files.cpp so that the
// self-extractor stub, which links that one, takes in none of it, not even its imports.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <functional>

#include "platform/files.h"

namespace jq {

namespace {

// Text of a code page as UTF-16; false when it is no valid text of it.
bool toWide(std::string_view text, UINT codePage, std::wstring& out) {
    out.clear();
    if (text.empty()) return true;
    const int size = static_cast<int>(text.size());
    const int n =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), n) ==
           n;
}

// UTF-16 as text of a code page; false when some character has no exact form there (no
// best-fit look-alikes: a name must come back as itself).
bool fromWide(std::wstring_view text, UINT codePage, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    // The UTF code pages take neither the best-fit flag nor a default character (and the
    // system code page may be UTF-8).
    if (codePage == CP_ACP) codePage = GetACP();
    const bool utf = codePage == CP_UTF8 || codePage == CP_UTF7;
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : utf ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* used = utf ? nullptr : &usedDefault;
    const int size = static_cast<int>(text.size());
    const int n =
        WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, nullptr, used);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    return WideCharToMultiByte(codePage, flags, text.data(), size, out.data(), n, nullptr, used) ==
               n &&
           !usedDefault;
}

}  // namespace

// The names come from the UTF-16 listing, so that one the system code page cannot hold is
// known for what it is rather than met later as a name with '?' in it.
bool listDirectory(const std::string& path, std::vector<std::string>& names,
                   std::vector<std::string>* unnamed) {
    names.clear();
    std::wstring pattern;
    if (!toWide(path, CP_ACP, pattern)) return false;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
        const std::wstring_view wide = fd.cFileName;
        if (wide == L"." || wide == L"..") continue;
        std::string n;
        if (fromWide(wide, CP_ACP, n)) {
            names.push_back(n);
        } else if (unnamed) {
            unnamed->push_back(n);  // with '?' for what the code page lacks
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return true;
}

bool fileNameToCodePage(std::string_view hostName, int codePage, std::string& out) {
    std::wstring wide;
    return toWide(hostName, CP_ACP, wide) && fromWide(wide, static_cast<UINT>(codePage), out);
}

// One character at a time, so that the first one without a byte is known by its place.
bool utf8ToCodePage(std::string_view text, int codePage, std::string& out, size_t& failedAt) {
    out.clear();
    std::wstring wide;
    std::string piece;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        n = std::min(n, text.size() - i);
        if (c < 0x80) {
            piece.assign(1, static_cast<char>(c));
            if (codePage != CP_UTF8 &&
                !fromWide(std::wstring(1, c), static_cast<UINT>(codePage), piece)) {
                failedAt = i;
                return false;
            }
        } else if (!toWide(text.substr(i, n), CP_UTF8, wide) ||
                   !fromWide(wide, static_cast<UINT>(codePage), piece)) {
            failedAt = i;
            return false;
        }
        out += piece;
        i += n;
    }
    return true;
}

namespace {

// The file or directory path leads to as its volume and index, opened with flags (a link
// itself with FILE_FLAG_OPEN_REPARSE_POINT); false when it cannot be opened.
bool identify(const std::string& path, DWORD flags, FileIdentity& id, DWORD& attributes) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!known) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    attributes = info.dwFileAttributes;
    return true;
}

// What stands for the identity of a path the system does not open: its full name, which no
// volume serial number reaches.
FileIdentity identityByName(const std::string& path) {
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    const std::string name = n == 0 || n >= sizeof full ? path : std::string(full, n);
    return {uint64_t{1} << 32, std::hash<std::string>{}(name)};
}

PathKind kindOf(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

}  // namespace

bool getPathStatus(const std::string& path, PathStatus& status) {
    status = PathStatus();
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    status.link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (status.link && !identify(path, FILE_FLAG_OPEN_REPARSE_POINT, status.self, a))
        status.self = identityByName(path);
    if (!identify(path, 0, status.target, a)) {
        // A link whose target does not open leads nowhere; a file or directory that does not
        // open (in use, or not ours) is known by its name.
        if (status.link) return true;
        status.target = identityByName(path);
    }
    if (!status.link) status.self = status.target;
    status.kind = kindOf(a);
    return true;
}

bool isReadable(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void makeExecutable(const std::string&) {}

void takePermissions(std::FILE*, const std::string&) {}

bool codePageSupported(int codePage) {
    return IsValidCodePage(static_cast<UINT>(codePage)) != 0;
}

}  // namespace jq

#endif  // _WIN32
