// Stands in for an installed program (and for a browser): appends its
// command line and current folder, as hex "key value" lines, and the rights
// it was given (whether its token is elevated, whether it acts as a member
// of Administrators, its integrity level's number), to the file named like
// itself with ".record" added, and ends.
#include "win_test_support.h"

#include <windows.h>

#include <string>

using onesetup::wine::hex;

namespace {

std::string rights() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "elevated ?\r\n";
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    std::string out = "elevated ";
    out += GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)
               ? (elevation.TokenIsElevated ? "1" : "0")
               : "?";
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    BOOL member = FALSE;
    out += "\r\nadministrator ";
    out += AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                    &admins) &&
                   CheckTokenMembership(nullptr, admins, &member)
               ? (member ? "1" : "0")
               : "?";
    if (admins) FreeSid(admins);
    unsigned char label[256] = {};
    out += "\r\nintegrity ";
    if (GetTokenInformation(token, TokenIntegrityLevel, label, sizeof label, &size)) {
        PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label)->Label.Sid;
        out += std::to_string(*GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1));
    } else {
        out += "?";
    }
    CloseHandle(token);
    return out + "\r\n";
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char exe[MAX_PATH] = {}, folder[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    GetCurrentDirectoryA(MAX_PATH, folder);
    std::string record = "cmd " + hex(GetCommandLineA()) + "\r\ncwd " + hex(folder) + "\r\n" + rights();
    HANDLE f = CreateFileA((std::string(exe) + ".record").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(f, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(f);
    return 0;
}
