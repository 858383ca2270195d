#include "platform/win32/win32_unelevated.h"

#include "platform/win32/win32_shell_helpers.h"

#include <windows.h>
#include <exdisp.h>
#include <objbase.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace onesetup {

namespace {

VARIANT bstrVariant(const wchar_t* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}

// Wine's desktop answers the first steps of the route but not all of them:
// a call further down lands on a missing method and ends the installer. So
// there the route counts as unavailable, as it does without a shell window.
bool desktopShellRouteAvailable() {
    if (!GetShellWindow()) return false;
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return !(ntdll && GetProcAddress(ntdll, "wine_get_version"));
}

// The shell's automation object of the desktop window. Null when there is
// no such desktop.
IShellDispatch2* desktopShellDispatch() {
    IShellWindows* windows = nullptr;
    IDispatch* desktop = nullptr;
    IServiceProvider* services = nullptr;
    IShellBrowser* browser = nullptr;
    IShellView* view = nullptr;
    IDispatch* background = nullptr;
    IShellFolderViewDual* folderView = nullptr;
    IDispatch* application = nullptr;
    IShellDispatch2* shell = nullptr;
    VARIANT empty;
    VariantInit(&empty);
    long window = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                   reinterpret_cast<void**>(&windows))) &&
        windows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop) == S_OK && desktop &&
        SUCCEEDED(desktop->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services))) &&
        SUCCEEDED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(&browser))) &&
        SUCCEEDED(browser->QueryActiveShellView(&view)) && view &&
        SUCCEEDED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&background))) &&
        SUCCEEDED(background->QueryInterface(IID_IShellFolderViewDual, reinterpret_cast<void**>(&folderView))) &&
        SUCCEEDED(folderView->get_Application(&application)) && application) {
        application->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(&shell));
    }
    release(application);
    release(folderView);
    release(background);
    release(view);
    release(browser);
    release(services);
    release(desktop);
    release(windows);
    return shell;
}

bool tokenIsElevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
}

// The elevated token's unelevated twin, as a token that can start a
// process. Windows hands a caller without the TCB privilege only an
// identification token, which cannot be made into one: null then.
HANDLE linkedToken(HANDLE own) {
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (!GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size) || !linked.LinkedToken) return nullptr;
    HANDLE primary = nullptr;
    if (!DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary))
        primary = nullptr;
    CloseHandle(linked.LinkedToken);
    if (primary && tokenIsElevated(primary)) {
        CloseHandle(primary);
        primary = nullptr;
    }
    return primary;
}

// What the restricted copy sets beyond CreateRestrictedToken: medium
// integrity; the user as the owner of what the program creates, and a
// default DACL of the user and SYSTEM, since the Administrators group that
// the elevated token names for both is there for denying only.
bool becomeUsersOwn(HANDLE token) {
    SID_IDENTIFIER_AUTHORITY label = SECURITY_MANDATORY_LABEL_AUTHORITY, nt = SECURITY_NT_AUTHORITY;
    PSID medium = nullptr, system = nullptr;
    bool ok = AllocateAndInitializeSid(&label, 1, SECURITY_MANDATORY_MEDIUM_RID, 0, 0, 0, 0, 0, 0, 0, &medium) &&
              AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    if (ok) {
        TOKEN_MANDATORY_LABEL integrity{{medium, SE_GROUP_INTEGRITY}};
        ok = SetTokenInformation(token, TokenIntegrityLevel, &integrity, sizeof integrity + GetLengthSid(medium));
    }
    std::vector<unsigned char> user(256);
    DWORD size = 0;
    ok = ok && GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    PSID userSid = ok ? reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid : nullptr;
    if (ok) {
        TOKEN_OWNER owner{userSid};
        ok = SetTokenInformation(token, TokenOwner, &owner, sizeof owner);
    }
    std::vector<unsigned char> acl(512);
    ok = ok && InitializeAcl(reinterpret_cast<ACL*>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION) &&
         AddAccessAllowedAce(reinterpret_cast<ACL*>(acl.data()), ACL_REVISION, GENERIC_ALL, userSid) &&
         AddAccessAllowedAce(reinterpret_cast<ACL*>(acl.data()), ACL_REVISION, GENERIC_ALL, system);
    if (ok) {
        TOKEN_DEFAULT_DACL dacl{reinterpret_cast<ACL*>(acl.data())};
        ok = SetTokenInformation(token, TokenDefaultDacl, &dacl, sizeof dacl);
    }
    if (medium) FreeSid(medium);
    if (system) FreeSid(system);
    return ok;
}

HANDLE restrictedCopy(HANDLE own) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins))
        return nullptr;
    SID_AND_ATTRIBUTES denyOnly{admins, 0};
    HANDLE restricted = nullptr;
    if (!CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 1, &denyOnly, 0, nullptr, 0, nullptr, &restricted))
        restricted = nullptr;
    FreeSid(admins);
    if (restricted && !becomeUsersOwn(restricted)) {
        CloseHandle(restricted);
        restricted = nullptr;
    }
    return restricted;
}

} // namespace

bool processIsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const bool elevated = tokenIsElevated(token);
    CloseHandle(token);
    return elevated;
}

bool startThroughDesktopShell(const Text& file, const Text& arguments) {
    if (!desktopShellRouteAvailable()) return false;
    IShellDispatch2* shell = desktopShellDispatch();
    if (!shell) return false;
    wchar_t folder[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, folder);
    BSTR name = SysAllocString(wideOf(file).data());
    VARIANT args = bstrVariant(wideOf(arguments).data()), dir = bstrVariant(folder), verb = bstrVariant(L"");
    VARIANT show;
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    const bool started = SUCCEEDED(shell->ShellExecute(name, args, dir, verb, show));
    SysFreeString(name);
    VariantClear(&args);
    VariantClear(&dir);
    VariantClear(&verb);
    release(shell);
    return started;
}

bool startWithUnelevatedToken(const Text& commandLine) {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &own))
        return false;
    HANDLE token = linkedToken(own);
    if (!token) token = restrictedCopy(own);
    CloseHandle(own);
    if (!token) return false;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started{};
    std::string line = commandLine.str();  // CreateProcessAsUserA may write into it
    const bool ok = CreateProcessAsUserA(token, nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                         &startup, &started);
    CloseHandle(token);
    if (!ok) return false;
    WaitForInputIdle(started.hProcess, 1000);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

} // namespace onesetup
