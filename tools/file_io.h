// File access for the tools: read-only mappings (a payload can be hundreds of
// megabytes) and all-or-nothing writes.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace onesetup::tools {

struct FileRead {
    ByteString bytes;   // a view into a mapping that lives as long as the value
    std::string error;  // set on failure
};

// Every path the tools hand around is UTF-8; these convert at the edge to
// what the system's calls take (UTF-16 on Windows).
std::filesystem::path pathFromUtf8(const std::string& path);
std::string utf8Path(const std::filesystem::path& path);

FileRead mapFile(const std::string& path);
// The whole file copied into memory: for many small files, cheaper than a
// mapping each.
FileRead readWholeFile(const std::string& path);

struct FileFacts {
    bool found = false, folder = false, regular = false, readOnly = false;
    int64_t size = 0;
    int64_t mtime = 0;  // seconds since 1970-01-01 UTC
};
FileFacts fileFacts(const std::string& path);

// Writes through a temporary file in the same folder and renames it over
// `path`, so a reader never sees a half-written file.
std::string writeFileAtomically(const std::string& path, const std::vector<ByteString>& pieces, bool executable);
inline std::string writeFileAtomically(const std::string& path, const ByteString& bytes, bool executable) {
    return writeFileAtomically(path, std::vector<ByteString>{bytes}, executable);
}
std::string ownExecutableFolder();

#ifdef _WIN32
// wmain's arguments as UTF-8, the form every command takes them in.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
// A UTF-8 text as the wide calls take it.
std::wstring wide(const std::string& utf8);
#endif

} // namespace onesetup::tools
