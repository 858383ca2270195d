#pragma once

#include "platform/registry.h"

namespace onesetup {

// The registry through the ANSI entry points; the WOW64 functions are looked
// up by name, so the installer also starts where they do not exist.
class Win32Registry : public RegistryAccess {
public:
    RegistryKey openKey(RegistryKey root, const Text& path, uint32_t access) override;
    bool queryValue(RegistryKey key, const Text& valueName, unsigned char* buffer, uint32_t* size) override;
    void closeKey(RegistryKey key) override;
    void disableReflectionKey(RegistryKey key) override;
    void enableReflectionKey(RegistryKey key) override;
    bool disableFsRedirection(RedirectionState* saved) override;
    void revertFsRedirection(RedirectionState saved) override;
    ByteString nativeSystemInfo() override;
    bool runningUnderWow64() override;
};

} // namespace onesetup
