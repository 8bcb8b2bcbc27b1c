// The Windows side of the run folder.
#ifdef _WIN32

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/run_folder.h"
#include "platform/system_error.h"

// The system's random numbers (advapi32's RtlGenRandom, a known DLL of Windows).
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace jq {

namespace {

char g_folder[MAX_PATH + 1];

// A security descriptor that lets the user alone (the owner of this process's token) in, to the
// folder and to all that will be made in it, with nothing taken from the folder above.
class PrivateToUser {
  public:
    PrivateToUser() {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD n = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &n);
        user_.resize(n);
        const bool known = n > 0 && GetTokenInformation(token, TokenUser, user_.data(), n, &n);
        CloseHandle(token);
        if (!known) return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        ACL* acl = reinterpret_cast<ACL*>(acl_.data());
        ready_ =
            InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
            AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                  FILE_ALL_ACCESS, sid) &&
            InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
            SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

  private:
    std::string user_, acl_;
    SECURITY_DESCRIPTOR descriptor_ = {};
    SECURITY_ATTRIBUTES attributes_ = {};
    bool ready_ = false;
};

// Removes what is in folder, then folder. A link (a reparse point) is removed itself, never
// entered.
void removeTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const char* n = found.cFileName;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
            const std::string path = folder + "\\" + n;
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            const DWORD a = found.dwFileAttributes;
            if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
                removeTree(path);
            else if (a & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryA(path.c_str());
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(folder.c_str());
}

void removeAtExit() {
    removeRunFolder();
}

}  // namespace

bool createRunFolder(std::string& path, std::string& problem) {
    char temp[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n > MAX_PATH) {
        problem =
            n == 0 ? systemErrorText(GetLastError()) : "the temporary folder's name is too long";
        return false;
    }
    std::string base(temp, n);
    if (base.back() != '\\') base += '\\';
    PrivateToUser security;
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[8];
        if (!SystemFunction036(random, sizeof random)) {
            problem = "no random numbers from the system";
            return false;
        }
        std::string name = base + "jqsfx-";
        for (unsigned char b : random) {
            name += "0123456789abcdef"[b >> 4];
            name += "0123456789abcdef"[b & 15];
        }
        if (name.size() >= sizeof g_folder) {
            problem = "the temporary folder's name is too long";
            return false;
        }
        // Made here, never taken over: a folder of that name that is there already is passed.
        if (CreateDirectoryA(name.c_str(), security.attributes())) {
            std::memcpy(g_folder, name.c_str(), name.size() + 1);
            std::atexit(removeAtExit);
            path = name;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            problem = systemErrorText(GetLastError()) + " (" + name + ")";
            return false;
        }
    }
    problem = "every name tried was taken";
    return false;
}

void removeRunFolder() {
    if (!g_folder[0]) return;
    const std::string folder = g_folder;
    // A program that has just ended may hold its files for a moment longer.
    for (int attempt = 0; attempt < 20; ++attempt) {
        removeTree(folder);
        if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) break;
        Sleep(100);
    }
    g_folder[0] = '\0';
}

}  // namespace jq

#endif  // _WIN32
