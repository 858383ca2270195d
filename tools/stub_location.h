// Where the tool finds its stubs when no --stub is given. Two layouts:
// the stubs beside the tool (the build tree, the Windows download) and the
// installed one, PREFIX/bin/onesetup with PREFIX/share/onesetup/ (the
// Debian package, `cmake --install`). Both are found relative to the
// tool's own file, so a moved or unpacked tree keeps working.
#pragma once

#include <string>
#include <vector>

namespace onesetup::tools {

// The install layout's stub folder, relative to the tool's folder.
extern const char kInstalledStubFolder[];  // "../share/onesetup"

// The places looked at for the `arch` stub ("x86" or "x64"), in order.
std::vector<std::string> stubCandidates(const std::string& toolFolder, const std::string& arch);

struct StubLookup {
    std::string path;   // the first candidate that is a file
    std::string error;  // none is: names every place looked at
};
StubLookup findStub(const std::string& toolFolder, const std::string& arch);
// As above, from the running tool's own folder.
StubLookup findStub(const std::string& arch);

} // namespace onesetup::tools
