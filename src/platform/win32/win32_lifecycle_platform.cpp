#include "platform/win32/win32_lifecycle_platform.h"

#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace onesetup {

namespace {

// The path in the ANSI code page the installer's file calls use; empty when
// a character of it has no place there, since such a path would name
// another folder.
Text ansiOf(const wchar_t* wide) {
    // WC_NO_BEST_FIT_CHARS makes a character without an exact ANSI form set lossy instead of
    // silently becoming a similar letter.
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &lossy);
    // The length of -1 makes n count the terminating null, so 1 is an empty path and 0 a failed
    // call.
    if (n <= 1 || lossy) return Text();
    std::vector<char> ansi(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, ansi.data(), n, nullptr, &lossy);
    return lossy ? Text() : Text(ansi.data());
}

constexpr UINT kGbk = 936;

extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);  // RtlGenRandom

// The process's user and whether its token is elevated.
struct OwnToken {
    std::vector<unsigned char> user;  // the user's SID
    bool elevated = false;
};

OwnToken ownToken() {
    OwnToken t;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return t;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        const BYTE* p = static_cast<const BYTE*>(sid);
        t.user.assign(p, p + GetLengthSid(sid));
    }
    TOKEN_ELEVATION elevation{};
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
        t.elevated = elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return t;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// Who may hold a private folder and be let into it: Administrators, SYSTEM
// and the user. An elevated uninstaller makes its folder without the user
// (see makePrivateFolder), but the check takes the user there too: Wine
// shows every folder owned by and open to the user, whatever was asked for,
// and a folder the user prepared reaches an elevated copy only through a
// consent prompt of its own.
bool mayHold(PSID sid, const OwnToken& token) {
    if (isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinLocalSystemSid)) return true;
    return !token.user.empty() && IsValidSid(sid) && EqualSid(sid, const_cast<unsigned char*>(token.user.data()));
}

// The texts are GBK whatever the system's ANSI code page is.
std::vector<wchar_t> wideOfGbk(const Text& gbk) {
    int n = MultiByteToWideChar(kGbk, 0, gbk.c_str(), -1, nullptr, 0);
    // The vector ends in a null even when the conversion fails, so data() can be passed as a
    // string. Its size includes that null, which writeUninstallEntry needs for its byte count.
    std::vector<wchar_t> wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(kGbk, 0, gbk.c_str(), -1, wide.data(), n);
    return wide;
}

// Empty when a character has no GBK form, so callers cannot tell that case from an empty string.
Text gbkOfWide(const wchar_t* wide) {
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(kGbk, 0, wide, -1, nullptr, 0, nullptr, &lossy);
    if (n <= 1 || lossy) return Text();
    std::vector<char> gbk(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(kGbk, 0, wide, -1, gbk.data(), n, nullptr, &lossy);
    return lossy ? Text() : Text(gbk.data());
}

const char* const kUninstallKey = kUninstallKeyPath;

HKEY rootOf(RegistryScope scope) { return scope == RegistryScope::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
// HKCU has one view; HKLM's software key is read and written in the 64-bit
// one, where the default-folder lookup looks too.
REGSAM viewOf(RegistryScope scope) { return scope == RegistryScope::machine ? KEY_WOW64_64KEY : 0; }

} // namespace

bool Win32LifecyclePlatform::writeUninstallEntry(RegistryScope scope, const Text& name,
                                                 const std::vector<RegistryValue>& values) {
    HKEY key = nullptr;
    // An existing key is opened rather than replaced, so values in it that the list does not name
    // stay as they were.
    if (RegCreateKeyExW(rootOf(scope), wideOfGbk(concatText({kUninstallKey, name})).data(), 0, nullptr, 0,
                        KEY_SET_VALUE | viewOf(scope), nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool all = true;
    for (const RegistryValue& v : values) {
        std::vector<wchar_t> valueName = wideOfGbk(v.name);
        LONG r;
        if (v.isNumber) {
            DWORD n = v.number;
            r = RegSetValueExW(key, valueName.data(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
        } else {
            std::vector<wchar_t> text = wideOfGbk(v.text);
            // REG_SZ wants the size in bytes with the null included: "abc" is 4 elements, so 8
            // bytes.
            r = RegSetValueExW(key, valueName.data(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                               static_cast<DWORD>(text.size() * sizeof(wchar_t)));
        }
        // One failed value does not stop the others. False can therefore leave a partly filled
        // entry behind, which is not rolled back here.
        all = all && r == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return all;
}

bool Win32LifecyclePlatform::deleteUninstallEntry(RegistryScope scope, const Text& name) {
    std::vector<wchar_t> path = wideOfGbk(concatText({kUninstallKey, name}));
    // The call does not delete a key that still has subkeys, and a missing key also gives false.
    return RegDeleteKeyExW(rootOf(scope), path.data(), viewOf(scope), 0) == ERROR_SUCCESS;
}

Text Win32LifecyclePlatform::readUninstallValue(RegistryScope scope, const Text& name, const Text& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(rootOf(scope), wideOfGbk(concatText({kUninstallKey, name})).data(), 0,
                      KEY_QUERY_VALUE | viewOf(scope), &key) != ERROR_SUCCESS)
        return Text();
    std::vector<wchar_t> valueName = wideOfGbk(value);
    DWORD type = 0, size = 0;
    Text result;
    // The first query only asks for type and size. Types other than REG_SZ, and data of 64 KB or
    // more, give an empty text.
    if (RegQueryValueExW(key, valueName.data(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size > 0 && size < 65536) {
        // Registry strings may be stored without their null. The extra element supplies it: 6
        // bytes give 3 + 1 elements, and the last stays zero.
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, valueName.data(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) ==
            ERROR_SUCCESS)
            result = gbkOfWide(data.data());
    }
    RegCloseKey(key);
    return result;
}

Text Win32LifecyclePlatform::ownExecutablePath() {
    char path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A return equal to the buffer size means the path was cut, so it is dropped rather than
    // passed on shortened.
    return n == 0 || n >= MAX_PATH ? Text() : Text(path);
}

FileHandle Win32LifecyclePlatform::ownImage() {
    static HANDLE image = INVALID_HANDLE_VALUE;
    static bool opened = false;
    if (!opened) {
        opened = true;
        const Text path = ownExecutablePath();
        if (!path.empty())
            image = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    }
    return image == INVALID_HANDLE_VALUE ? FileHandle{} : FileHandle{reinterpret_cast<intptr_t>(image)};
}

Text Win32LifecyclePlatform::temporaryFolder() {
    using TempPath2 = DWORD(WINAPI*)(DWORD, LPSTR);
    // Windows 11 and the updated Windows 10: SYSTEM gets C:\Windows\SystemTemp,
    // which other accounts cannot enter, instead of C:\Windows\Temp.
    static const TempPath2 tempPath2 =
        reinterpret_cast<TempPath2>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTempPath2A")));
    char path[MAX_PATH + 1] = {};
    DWORD n = tempPath2 ? tempPath2(MAX_PATH, path) : GetTempPathA(MAX_PATH, path);
    if (n == 0 || n >= MAX_PATH) return Text();
    Text folder(path);
    if (compareText(rightText(folder, 1), "\\") != 0) folder = concatText({folder, "\\"});
    return folder;
}

Text Win32LifecyclePlatform::makePrivateFolder(const Text& parent, const Text& prefix) {
    const OwnToken token = ownToken();
    LPSTR userSid = nullptr;
    if (!token.elevated && (token.user.empty() || !ConvertSidToStringSidA(const_cast<unsigned char*>(token.user.data()), &userSid)))
        return Text();
    // Protected: nothing inherited from the temporary folder. Elevated, the
    // folder is Administrators' own, so that the user's unelevated programs
    // can neither enter it nor, as its owner, rewrite its list.
    std::string sddl = token.elevated ? "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
                                      : std::string("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + userSid + ")";
    if (userSid) LocalFree(userSid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return Text();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    Text made;
    for (int attempt = 0; attempt < 8 && made.empty(); ++attempt) {
        unsigned char random[8] = {};
        if (!SystemFunction036(random, sizeof random)) break;
        char name[17] = {};
        for (int i = 0; i < 8; ++i) wsprintfA(name + 2 * i, "%02x", random[i]);
        const Text folder = concatText({parent, prefix, Text(name)});
        // Fails when anything is at the name: a folder someone made first is
        // never taken for ours.
        if (CreateDirectoryA(folder.c_str(), &attributes)) made = concatText({folder, "\\"});
        else if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    LocalFree(descriptor);
    return made;
}

bool Win32LifecyclePlatform::isPrivateFolder(const Text& folder) {
    HANDLE h = CreateFileA(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION facts{};
    bool sound = GetFileInformationByHandle(h, &facts) && (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                 !(facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Asked by name while the handle, which does not share deleting, keeps
    // the folder from being renamed or replaced: Wine gives no owner or
    // list through the handle of a folder.
    std::string name = folder.str();
    if (!name.empty() && name.back() == '\\') name.pop_back();
    if (sound && GetNamedSecurityInfoA(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        sound = false;
    CloseHandle(h);
    if (!sound || !descriptor) return false;
    const OwnToken token = ownToken();
    // A missing list lets everyone in. Whether the list is protected is not
    // asked: each entry in it is, and Wine, which keeps no lists of its own
    // but reads them from the Unix mode, never shows one protected.
    sound = owner && dacl && mayHold(owner, token);
    for (DWORD i = 0; sound && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) sound = false;
        else if (ace->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        else if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) sound = false;
        else sound = mayHold(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, token);
    }
    LocalFree(descriptor);
    return sound;
}

bool Win32LifecyclePlatform::writeNewFile(const Text& path, const ByteString& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == static_cast<DWORD>(bytes.size());
    const bool closed = CloseHandle(h) != FALSE;
    if (!whole) DeleteFileA(path.c_str());
    return whole && closed;
}

// RemoveDirectoryA takes only an empty folder, so its contents must be deleted first.
bool Win32LifecyclePlatform::removeFolder(const Text& path) { return RemoveDirectoryA(path.c_str()) != FALSE; }

bool Win32LifecyclePlatform::deleteAtRestart(const Text& path) {
    // True means the deletion was recorded for the next start, not that the file is gone. Windows
    // grants this only to administrators and the system account.
    return MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

Text Win32LifecyclePlatform::todayAsDigits() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char digits[16] = {};
    // The zero padding keeps the text at eight digits: month 3 and day 5 become 0305.
    wsprintfA(digits, "%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
    return Text(digits);
}

uint32_t Win32LifecyclePlatform::ownProcessId() { return GetCurrentProcessId(); }

int64_t Win32LifecyclePlatform::runAndAwaitExit(const Text& commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::string line = commandLine.str();  // CreateProcessA may write into it
    // With no separate program name, Windows takes the program from the start of the line, so a
    // path with spaces needs quotes.
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return -1;
    CloseHandle(started.hThread);
    // There is no time limit, and the calling thread handles no window messages meanwhile. Only
    // the started process is awaited, not its children.
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    const BOOL known = GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    // The 64-bit result keeps -1 apart from the exit codes: 0xFFFFFFFF comes back as 4294967295.
    return known ? static_cast<int64_t>(code) : -1;
}

bool Win32LifecyclePlatform::endProcessWithCode(uint32_t processId, int32_t code) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
    if (!process) return false;
    // Termination is only begun here, so the process may still exist for a moment after true is
    // returned.
    const BOOL ended = TerminateProcess(process, static_cast<UINT>(code));
    CloseHandle(process);
    return ended != FALSE;
}

Text Win32LifecyclePlatform::getUserProgramFilesFolder() {
    wchar_t* path = nullptr;
    // The folder does not exist until some program asks for it to be made,
    // and the installation run writes into the folder without making it.
    if (FAILED(SHGetKnownFolderPath(FOLDERID_UserProgramFiles, KF_FLAG_CREATE, nullptr, &path)) || !path) {
        // The buffer is the caller's to free even after a failure; CoTaskMemFree accepts null.
        CoTaskMemFree(path);
        return Text();
    }
    Text folder = ansiOf(path);
    CoTaskMemFree(path);
    // This must come before the backslash is added, or a failed conversion would turn into "\",
    // the root of the current drive.
    if (folder.empty()) return folder;
    if (compareText(rightText(folder, 1), "\\") != 0) folder = concatText({folder, "\\"});
    return folder;
}

namespace {

// Program Files' own rights, without its inheritance from the drive: the
// owner is Administrators, who keep full control with SYSTEM; Users read
// and execute. Everything made inside inherits the same.
const char kProtectedFolderRights[] = "O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
const char kProtectedFolderRightsOwnerless[] = "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

bool attributesSayReparsePoint(const Text& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The entry at the path itself, even where it is a reparse point.
HANDLE openEntry(const Text& path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool handleIsReparsePoint(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return !GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Text sidText(PSID sid) {
    char* text = nullptr;
    if (!sid || !ConvertSidToStringSidA(sid, &text)) return Text();
    Text result(text);
    LocalFree(text);
    return result;
}

// Turns the named privileges of the process's token on and gives back the
// earlier state, for restorePrivileges.
struct HeldPrivileges {
    HANDLE token = nullptr;
    std::vector<unsigned char> earlier;
};

HeldPrivileges enablePrivileges(const char* const* names, DWORD count) {
    HeldPrivileges held;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &held.token)) return held;
    std::vector<unsigned char> wanted(sizeof(TOKEN_PRIVILEGES) + count * sizeof(LUID_AND_ATTRIBUTES));
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(wanted.data());
    privileges->PrivilegeCount = 0;
    for (DWORD i = 0; i < count; ++i) {
        LUID_AND_ATTRIBUTES& p = privileges->Privileges[privileges->PrivilegeCount];
        if (!LookupPrivilegeValueA(nullptr, names[i], &p.Luid)) continue;
        p.Attributes = SE_PRIVILEGE_ENABLED;
        ++privileges->PrivilegeCount;
    }
    held.earlier.resize(wanted.size());
    DWORD size = static_cast<DWORD>(held.earlier.size());
    if (!AdjustTokenPrivileges(held.token, FALSE, privileges, size,
                               reinterpret_cast<TOKEN_PRIVILEGES*>(held.earlier.data()), &size))
        held.earlier.clear();
    return held;
}

void restorePrivileges(HeldPrivileges& held) {
    if (!held.earlier.empty())
        AdjustTokenPrivileges(held.token, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(held.earlier.data()), 0, nullptr,
                              nullptr);
    if (held.token) CloseHandle(held.token);
}

Text programFilesValue(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return Text();
    char data[MAX_PATH + 1] = {};
    DWORD type = 0, size = MAX_PATH;
    Text folder;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
        type == REG_SZ && size > 1)
        folder = Text(data);
    RegCloseKey(key);
    if (!folder.empty() && compareText(rightText(folder, 1), "\\") != 0) folder = concatText({folder, "\\"});
    return folder;
}

// The redirection-trust mitigation's number and its enforcing bit, which
// older headers lack.
constexpr int kProcessRedirectionTrustPolicy = 16;
constexpr DWORD kEnforceRedirectionTrust = 1;

} // namespace

bool Win32LifecyclePlatform::isReparsePoint(const Text& path) { return attributesSayReparsePoint(path); }

FileSecurity Win32LifecyclePlatform::securityOf(const Text& path) {
    FileSecurity security;
    if (attributesSayReparsePoint(path)) return security;
    HANDLE h = openEntry(path, READ_CONTROL);
    if (h == INVALID_HANDLE_VALUE) return security;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool read = !handleIsReparsePoint(h) &&
                      GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                      nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS;
    CloseHandle(h);
    if (!read) return security;
    security.known = true;
    security.owner = sidText(owner);
    security.nullDacl = dacl == nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        AccessEntry entry;
        entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto* plain = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            entry.allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
            entry.mask = plain->Mask;
            entry.sid = sidText(const_cast<DWORD*>(&plain->SidStart));
        } else {
            // Object and conditional entries: which principal they let in
            // is not read here, so they count as letting anyone do anything.
            entry.allows = header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                           header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
                           header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
            entry.mask = 0xFFFFFFFFu;
        }
        security.entries.push_back(entry);
    }
    LocalFree(descriptor);
    return security;
}

Text Win32LifecyclePlatform::ownUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Text();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> data(size > 0 ? size : 1);
    Text sid;
    if (size > 0 && GetTokenInformation(token, TokenUser, data.data(), size, &size))
        sid = sidText(reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid);
    CloseHandle(token);
    return sid;
}

bool Win32LifecyclePlatform::createProtectedFolder(const Text& path) {
    // A token that may not name Administrators as owner still gets the
    // DACL, and owns the folder itself.
    for (const char* rights : {kProtectedFolderRights, kProtectedFolderRightsOwnerless}) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(rights, SDDL_REVISION_1,
                                                                  &attributes.lpSecurityDescriptor, nullptr))
            continue;
        const BOOL made = CreateDirectoryA(path.c_str(), &attributes);
        const DWORD error = GetLastError();
        LocalFree(attributes.lpSecurityDescriptor);
        if (made) return true;
        if (error != ERROR_INVALID_OWNER) return false;
    }
    return false;
}

bool Win32LifecyclePlatform::protectFolder(const Text& path) {
    if (attributesSayReparsePoint(path)) return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kProtectedFolderRights, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // Taking a folder a standard user made needs the right to take owners'
    // objects; the right to restore opens it whatever its DACL says.
    const char* const names[] = {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME};
    HeldPrivileges held = enablePrivileges(names, 2);
    HANDLE h = openEntry(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
    bool done = false;
    if (h != INVALID_HANDLE_VALUE) {
        done = !handleIsReparsePoint(h) &&
               SetSecurityInfo(h, SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               owner, nullptr, dacl, nullptr) == ERROR_SUCCESS;
        CloseHandle(h);
    }
    restorePrivileges(held);
    LocalFree(descriptor);
    return done;
}

TextList Win32LifecyclePlatform::programFilesFolders() {
    TextList folders;
    for (const char* name : {"ProgramFilesDir", "ProgramFilesDir (x86)"}) {
        Text folder = programFilesValue(name);
        if (!folder.empty()) folders.push_back(folder);
    }
    return folders;
}

void Win32LifecyclePlatform::trustOnlyAdministratorsRedirections() {
    using SetPolicy = BOOL(WINAPI*)(int, PVOID, SIZE_T);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto set = kernel ? reinterpret_cast<SetPolicy>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessMitigationPolicy")))
                      : nullptr;
    DWORD flags = kEnforceRedirectionTrust;
    // Windows without the policy refuses it; the folder checks still stand.
    if (set) set(kProcessRedirectionTrustPolicy, &flags, sizeof flags);
}

} // namespace onesetup
