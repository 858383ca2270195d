#include "install/default_install_folder.h"

#include <string>

namespace onesetup {

namespace {

const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr int32_t kLocalMachine = 4;

// Redirection and reflection exist for a 32-bit process on 64-bit Windows.
// A 64-bit process sees the 64-bit file system and registry as they are, and
// Windows refuses to turn its redirection off; giving up there would mean
// the 64-bit installer never finds an earlier installation. So these calls
// are made only under WOW64.
template <class Body>
bool withoutRedirection(RegistryAccess& registry, bool underWow64, Body body) {
    if (!underWow64) {
        body();
        return true;
    }
    RedirectionState saved = 0;
    if (!registry.disableFsRedirection(&saved)) return false;
    body();
    registry.revertFsRedirection(saved);
    return true;
}

// The size query, with reflection off around it where reflection exists.
// 0 when the query fails.
uint32_t valueSize(RegistryAccess& registry, RegistryKey key, const Text& valueName, bool underWow64) {
    if (underWow64) registry.disableReflectionKey(key);
    uint32_t size = 0;
    if (!registry.queryValue(key, valueName, nullptr, &size)) size = 0;
    if (underWow64) registry.enableReflectionKey(key);
    return size;
}

// The value's data at the size the first query reported, even when the
// second one finds a different size.
ByteString valueData(RegistryAccess& registry, RegistryKey key, const Text& valueName) {
    uint32_t size = 0;
    if (!registry.queryValue(key, valueName, nullptr, &size)) return {};
    if (size > 0x7FFFFFFFu) return {};
    std::string data = zeroBytes(static_cast<int32_t>(size)).toString();
    uint32_t filled = size;
    registry.queryValue(key, valueName, reinterpret_cast<unsigned char*>(&data[0]), &filled);
    return ByteString::adopt(std::move(data));
}

} // namespace

RegistryKey registryRoot(int32_t rootNumber) {
    switch (rootNumber) {
    case 1: return kHkeyClassesRoot;
    case 2: return kHkeyCurrentConfig;
    case 3: return kHkeyCurrentUser;
    case 4: return kHkeyLocalMachine;
    case 5: return kHkeyUsers;
    default: return 0;
    }
}

RegistryPath splitRegistryPath(const Text& path) {
    // Byte-wise on purpose, as installers of this kind have always read it: a trail byte 0x5C ends it in "\\".
    if (compareText(rightText(path, 1), "\\") == 0) return {path, Text()};
    int32_t p = findTextReverse(path, "\\");
    if (p == -1) return {path, Text()};
    return {leftText(path, p - 1), rightText(path, textLength(path) - p)};
}

bool isNative64Bit(RegistryAccess& registry) {
    int32_t architecture = readInt32(registry.nativeSystemInfo());
    return architecture == kProcessorArchitectureIa64 || architecture == kProcessorArchitectureAmd64;
}

int32_t registryEntryExists(RegistryAccess& registry, int32_t rootNumber, const Text& path) {
    RegistryKey root = registryRoot(rootNumber);
    RegistryPath where = splitRegistryPath(path);
    uint32_t n = 0;
    if (!isNative64Bit(registry)) {
        RegistryKey key = registry.openKey(root, where.keyPath, kKeyRead);
        if (key == 0) return 0;
        n = where.valueName.empty() ? 1 : valueSize(registry, key, where.valueName, false);
        registry.closeKey(key);
        return n > 0 ? 1 : 0;
    }
    bool underWow64 = registry.runningUnderWow64();
    withoutRedirection(registry, underWow64, [&] {
        RegistryKey key = registry.openKey(root, where.keyPath, kKeyRead | kKeyWow64_64Key);
        if (key == 0) return;
        n = where.valueName.empty() ? 1 : valueSize(registry, key, where.valueName, underWow64);
        registry.closeKey(key);
    });
    return n > 0 ? 1 : 0;
}

ByteString readRegistryBytes(RegistryAccess& registry, int32_t rootNumber, const Text& path) {
    RegistryKey root = registryRoot(rootNumber);
    RegistryPath where = splitRegistryPath(path);
    ByteString result;
    if (!isNative64Bit(registry)) {
        RegistryKey key = registry.openKey(root, where.keyPath, kKeyRead);
        if (key == 0) return result;
        result = valueData(registry, key, where.valueName);
        registry.closeKey(key);
        return result;
    }
    bool underWow64 = registry.runningUnderWow64();
    withoutRedirection(registry, underWow64, [&] {
        RegistryKey key = registry.openKey(root, where.keyPath, kKeyQueryValue | kKeyWow64_64Key);
        if (key == 0) return;
        if (underWow64) registry.disableReflectionKey(key);
        result = valueData(registry, key, where.valueName);
        if (underWow64) registry.enableReflectionKey(key);
        registry.closeKey(key);
    });
    return result;
}

Text readRegistryText(RegistryAccess& registry, int32_t rootNumber, const Text& path) {
    return bytesToText(readRegistryBytes(registry, rootNumber, path));
}

Text earlierInstallationFolder(const Text& softwareName, FileSystem& files, RegistryAccess& registry) {
    Text key = concatText({kUninstallKey, softwareName});
    if (registryEntryExists(registry, kLocalMachine, concatText({key, "\\"})) != 1) return Text();
    Text uninstall = readRegistryText(registry, kLocalMachine, concatText({key, "\\UninstallString"}));
    // The "===" in front makes the opening tag match at once, so the cut runs
    // from the string's first byte up to "\\" and the name.
    Text parent = textBetween(concatText({"===", uninstall}), "===", concatText({"\\", softwareName}));
    // Byte-wise on purpose, as installers of this kind have always read it: a trail byte 0x5C ends it in "\\".
    if (compareText(rightText(parent, 1), "\\") != 0) parent = concatText({parent, "\\"});
    return files.fileExists(concatText({parent, softwareName})) ? parent : Text();
}

Text computeDefaultInstallFolder(const Text& softwareName, FileSystem& files, RegistryAccess& registry) {
    Text folder;
    if (files.fileExists("C:\\Program Files")) folder = "C:\\Program Files";
    if (files.fileExists("C:\\Program Files (x86)")) folder = "C:\\Program Files (x86)";
    if (folder.empty()) folder = "C:\\";
    Text earlier = earlierInstallationFolder(softwareName, files, registry);
    return earlier.empty() ? folder : earlier;
}

} // namespace onesetup
