// File access for the tools: read-only mappings (a payload can be hundreds of
// megabytes) and all-or-nothing writes.
#pragma once

#include "base/text.h"

#include <string>
#include <vector>

namespace onesetup::tools {

struct FileRead {
    ByteString bytes;   // a view into a mapping that lives as long as the value
    std::string error;  // set on failure
};

FileRead mapFile(const std::string& path);
// Writes through a temporary file in the same folder and renames it over
// `path`, so a reader never sees a half-written file.
std::string writeFileAtomically(const std::string& path, const std::vector<ByteString>& pieces, bool executable);
inline std::string writeFileAtomically(const std::string& path, const ByteString& bytes, bool executable) {
    return writeFileAtomically(path, std::vector<ByteString>{bytes}, executable);
}
std::string ownExecutableFolder();

} // namespace onesetup::tools
