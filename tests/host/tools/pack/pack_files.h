// Files for the builder's tests: whole-file reads and writes, and the
// smallest icon the icon check takes.
#pragma once

#include "test_support.h"
#include "zip_builder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace onesetup::test {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A one-image .ico, just enough for the icon check.
inline std::string smallIcon() {
    std::string dib = le32(40) + le32(16) + le32(32) + std::string("\x01\x00\x20\x00", 4) + std::string(24, '\0') +
                      std::string(16 * 16 * 4 + 64, '\x7f');
    return std::string("\0\0\1\0\1\0", 6) + std::string("\x10\x10\x00\x00\x01\x00\x20\x00", 8) +
           le32(static_cast<uint32_t>(dib.size())) + le32(22) + dib;
}

} // namespace onesetup::test
