#include "app/dll_search_win32.h"

#include <windows.h>

#include <cstddef>


// The image's load configuration, which the linker points the image's load
// configuration directory at when it finds this name. Its one non-zero field
// tells the loader to resolve the DLLs the installer imports, and those they
// import in turn, from the system folder alone, before the first line of the
// program runs. The headers of this toolchain know the structure only from
// before that field had its name, so it is written out here. It ends after
// the security cookie: for 32-bit images Windows XP accepts no other size
// (64 bytes), and the fields after it (exception handler tables, control
// flow guard) would ask for checks that this build does not provide. A zero
// cookie leaves the runtime's own.
namespace {

struct LoadConfig {
    DWORD Size;
    DWORD TimeDateStamp;
    WORD MajorVersion;
    WORD MinorVersion;
    DWORD GlobalFlagsClear;
    DWORD GlobalFlagsSet;
    DWORD CriticalSectionDefaultTimeout;
    ULONG_PTR DeCommitFreeBlockThreshold;
    ULONG_PTR DeCommitTotalFreeThreshold;
    ULONG_PTR LockPrefixTable;
    ULONG_PTR MaximumAllocationSize;
    ULONG_PTR VirtualMemoryThreshold;
#ifdef _WIN64
    ULONG_PTR ProcessAffinityMask;
    DWORD ProcessHeapFlags;
#else
    DWORD ProcessHeapFlags;
    ULONG_PTR ProcessAffinityMask;
#endif
    WORD CSDVersion;
    WORD DependentLoadFlags;
    ULONG_PTR EditList;
    ULONG_PTR SecurityCookie;
};

#ifdef _WIN64
static_assert(sizeof(LoadConfig) == 96 && offsetof(LoadConfig, DependentLoadFlags) == 78);
#else
static_assert(sizeof(LoadConfig) == 64 && offsetof(LoadConfig, DependentLoadFlags) == 54);
#endif

constexpr WORD kSearchSystem32 = 0x0800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

} // namespace

extern "C" {
extern const LoadConfig _load_config_used;
__attribute__((used)) const LoadConfig _load_config_used = {sizeof(LoadConfig), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, kSearchSystem32, 0, 0};
}

namespace onesetup {

void searchDllsInSystemFolderOnly() {
    // Windows 7 without its 2011 loader update has no such function; there
    // the load configuration and the loads below are all there is.
    using SetDefault = BOOL(WINAPI*)(DWORD);
    auto setDefault = reinterpret_cast<SetDefault>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The window's theme and drawing code loads these by bare name after
    // the start, where a Windows without the function above, or a loader
    // that resolves a delayed import without the default directories,
    // would look in the installer's folder first. Loaded here from the
    // system folder by full path, they are found already loaded when asked
    // for by name. docs/security.md tells how the list was found.
    char path[MAX_PATH + 16];
    const UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        static const char* const kLoadedLate[] = {"\\uxtheme.dll", "\\msimg32.dll"};
        for (const char* name : kLoadedLate) {
            lstrcpyA(path + n, name);
            LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
    }
    // Nothing in the program reads the structure: this keeps the linker
    // from dropping it as unused.
    asm volatile("" : : "r"(&_load_config_used));
}

} // namespace onesetup
