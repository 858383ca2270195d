/*
 * Builds the paths where a stub may lie from the tool's folder and the arch, then takes the first
 * one that is a regular file. The order of stubCandidates decides: a stub beside the tool wins
 * over an installed one.
 */
#include "stub_location.h"

#include "file_io.h"

namespace onesetup::tools {

const char kInstalledStubFolder[] = "../share/onesetup";

std::vector<std::string> stubCandidates(const std::string& toolFolder, const std::string& arch) {
    const std::filesystem::path tool = pathFromUtf8(toolFolder);
    const std::filesystem::path name = pathFromUtf8("onesetup-stub-" + arch + ".exe");
    // The ".." is folded out as text, without asking the disk: from /usr/bin this gives
    // /usr/share/onesetup/onesetup-stub-x86.exe for x86.
    return {utf8Path((tool / name).lexically_normal()),
            utf8Path((tool / pathFromUtf8(kInstalledStubFolder) / name).lexically_normal())};
}

StubLookup findStub(const std::string& toolFolder, const std::string& arch) {
    const std::vector<std::string> candidates = stubCandidates(toolFolder, arch);
    for (const std::string& c : candidates)
        if (fileFacts(c).regular) return {c, {}};
    std::string looked;
    for (const std::string& c : candidates) looked += (looked.empty() ? "" : " and ") + c;
    return {{}, "the " + arch + " stub is missing: looked for " + looked +
                    "; reinstall onesetup or name a stub with --stub STUB.exe"};
}

StubLookup findStub(const std::string& arch) { return findStub(ownExecutableFolder(), arch); }

} // namespace onesetup::tools
