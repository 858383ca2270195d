// Read access to the Windows registry and the 64-bit handling around it,
// call for call as Windows offers them, so that the order in which the
// installer makes these calls is its own logic and can be checked on the host.
#pragma once

#include "base/text.h"

#include <cstdint>

namespace onesetup {

// An open key, or one of the predefined roots. 0 is no key.
using RegistryKey = intptr_t;

// The predefined roots as Windows defines them: 32-bit values, sign-extended
// in a 64-bit process.
constexpr RegistryKey kHkeyClassesRoot = static_cast<int32_t>(0x80000000u);
constexpr RegistryKey kHkeyCurrentUser = static_cast<int32_t>(0x80000001u);
constexpr RegistryKey kHkeyLocalMachine = static_cast<int32_t>(0x80000002u);
constexpr RegistryKey kHkeyUsers = static_cast<int32_t>(0x80000003u);
constexpr RegistryKey kHkeyCurrentConfig = static_cast<int32_t>(0x80000005u);

// Access rights, with the values Windows gives them.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeyWow64_64Key = 0x0100;
constexpr uint32_t kKeyRead = 0x20019;

constexpr uint16_t kProcessorArchitectureIa64 = 6;
constexpr uint16_t kProcessorArchitectureAmd64 = 9;

// What Wow64DisableWow64FsRedirection hands back for the restore.
using RedirectionState = uintptr_t;

class RegistryAccess {
public:
    virtual ~RegistryAccess() = default;

    // RegOpenKeyExA; 0 when it fails.
    virtual RegistryKey openKey(RegistryKey root, const Text& path, uint32_t access) = 0;
    // RegQueryValueExA without the type. With no buffer it only reports the
    // size; with one it fills at most *size bytes and sets *size to the data
    // size. False when the query fails.
    virtual bool queryValue(RegistryKey key, const Text& valueName, unsigned char* buffer, uint32_t* size) = 0;
    virtual void closeKey(RegistryKey key) = 0;
    // RegDisableReflectionKey / RegEnableReflectionKey, looked up by name.
    virtual void disableReflectionKey(RegistryKey key) = 0;
    virtual void enableReflectionKey(RegistryKey key) = 0;

    // Wow64DisableWow64FsRedirection, looked up by name; false when it fails
    // or the system has no such function.
    virtual bool disableFsRedirection(RedirectionState* saved) = 0;
    // Wow64RevertWow64FsRedirection, looked up by name.
    virtual void revertFsRedirection(RedirectionState saved) = 0;

    // The SYSTEM_INFO that GetNativeSystemInfo fills, as bytes.
    virtual ByteString nativeSystemInfo() = 0;
    // Whether this process is a 32-bit one on 64-bit Windows (IsWow64Process).
    virtual bool runningUnderWow64() = 0;
};

} // namespace onesetup
