#pragma once

#include "platform/lifecycle_platform.h"

namespace onesetup {

class Win32LifecyclePlatform : public LifecyclePlatform {
public:
    Text getUserProgramFilesFolder() override;
    bool writeUninstallEntry(RegistryScope scope, const Text& name, const std::vector<RegistryValue>& values) override;
    bool deleteUninstallEntry(RegistryScope scope, const Text& name) override;
    Text readUninstallValue(RegistryScope scope, const Text& name, const Text& value) override;
    Text ownExecutablePath() override;
    FileHandle ownImage() override;
    Text temporaryFolder() override;
    Text makePrivateFolder(const Text& parent, const Text& prefix) override;
    bool isPrivateFolder(const Text& folder) override;
    bool writeNewFile(const Text& path, const ByteString& bytes) override;
    bool removeFolder(const Text& path) override;
    bool deleteAtRestart(const Text& path) override;
    Text todayAsDigits() override;
    uint32_t ownProcessId() override;
    int64_t runAndAwaitExit(const Text& commandLine) override;
    bool endProcessWithCode(uint32_t processId, int32_t code) override;
    bool isReparsePoint(const Text& path) override;
    FileSecurity securityOf(const Text& path) override;
    Text ownUserSid() override;
    bool createProtectedFolder(const Text& path) override;
    bool protectFolder(const Text& path) override;
    TextList programFilesFolders() override;
    void trustOnlyAdministratorsRedirections() override;
};

} // namespace onesetup
