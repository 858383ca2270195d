// Small helpers the Win32 files that talk to the shell and COM share.
#pragma once

#include "base/text.h"

#include <windows.h>

#include <vector>

namespace onesetup {

template <class Interface>
void release(Interface*& p) {
    if (p) p->Release();
    p = nullptr;
}

// NUL-terminated. A vector rather than std::wstring, whose code the C++
// runtime would add to the installer whole for this one conversion.
inline std::vector<wchar_t> wideOf(const Text& ansi) {
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide.data(), n);
    return wide;
}

} // namespace onesetup
