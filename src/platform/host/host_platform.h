#pragma once

#include "platform/platform.h"

#include <string>

namespace onesetup {

// Linux files behind the installer's "\\" paths, for tools and fast tests.
class HostPlatform : public PlatformServices {
public:
    Text ownExecutableName() override;
    int showMessageBox(const Text& text, const Text& caption, uint32_t style) override;
    ByteString installerPayload() override { return payload_; }
    void exitProcess(int32_t exitCode) override;
    Text browseForFolder(const Text& prompt) override;
    void openWebAddress(const Text& address) override;
    bool fileExists(const Text& path) override;
    int writeFile(const Text& path, std::initializer_list<ByteString> pieces) override;
    int deleteFile(const Text& path) override;

    void setPayload(ByteString payload) { payload_ = std::move(payload); }

private:
    ByteString payload_;
};

// "a\\b\\c" as the Linux path "a/b/c".
std::string hostPath(const Text& path);

} // namespace onesetup
