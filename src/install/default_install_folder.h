// The folder the installer proposes: a program-files folder, or the parent
// folder of an earlier installation of the same application, found through
// its uninstall entry in the registry (the 64-bit view on 64-bit Windows).
#pragma once

#include "platform/file_system.h"
#include "platform/registry.h"

namespace onesetup {

// The predefined key for a root number: 1 classes root, 2 current config,
// 3 current user, 4 local machine, 5 users; 0 (no key) for any other.
RegistryKey registryRoot(int32_t rootNumber);

// A registry path is the key path, "\\" and a value name; a path ending in
// "\\" names the key alone (and keeps the "\\").
struct RegistryPath {
    Text keyPath;
    Text valueName;
};
RegistryPath splitRegistryPath(const Text& path);

bool isNative64Bit(RegistryAccess& registry);

// 1 when the key (path ending in "\\") or the value exists; a value counts
// only with at least one byte of data.
int32_t registryEntryExists(RegistryAccess& registry, int32_t rootNumber, const Text& path);
// The value's raw data, whatever its type; empty when anything fails.
ByteString readRegistryBytes(RegistryAccess& registry, int32_t rootNumber, const Text& path);
// The value's data up to its first NUL.
Text readRegistryText(RegistryAccess& registry, int32_t rootNumber, const Text& path);

// The folder that holds an earlier installation of `softwareName`, with a
// trailing "\\", as the uninstall entry below HKLM names it; empty when there
// is none or its folder is gone.
Text earlierInstallationFolder(const Text& softwareName, FileSystem& files, RegistryAccess& registry);

// "C:\\Program Files (x86)", "C:\\Program Files", "C:\\", or the folder of an
// earlier installation of `softwareName`, with a trailing "\\". Never fails.
Text computeDefaultInstallFolder(const Text& softwareName, FileSystem& files, RegistryAccess& registry);

} // namespace onesetup
