// Files for the builder's tests: whole-file reads and writes, and the
// smallest icon and a plain BMP that the picture checks take.
#pragma once

#include "test_support.h"
#include "zip_builder.h"

#include "payload/installer_options.h"
#include "payload/pe_section.h"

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

// Whether an installer's options record asks for nothing: every installer
// pack makes carries the line naming the onesetup that made it, which the
// installer never acts on, and nothing else unless a setting asks for it.
inline bool carriesNoOption(const std::string& image) {
    OptionsRead read = readOptionsRecord(inspectPeFile(bytes(image)).options);
    if (read.verdict != OptionsVerdict::sound) return false;
    for (const OptionEntry& e : read.entries)
        if (e.key != OptionKey::builtBy) return false;
    return true;
}

// An uncompressed 24-bit BMP of one colour.
inline std::string bmpPicture(int32_t w, int32_t h) {
    const uint32_t row = (static_cast<uint32_t>(w) * 3 + 3) / 4 * 4, pixels = row * static_cast<uint32_t>(h);
    return "BM" + le32(54 + pixels) + le32(0) + le32(54) + le32(40) + le32(static_cast<uint32_t>(w)) +
           le32(static_cast<uint32_t>(h)) + le16(1) + le16(24) + le32(0) + le32(pixels) + le32(2835) + le32(2835) +
           le32(0) + le32(0) + std::string(pixels, '\x40');
}

// A one-image .ico, just enough for the icon check.
inline std::string smallIcon() {
    std::string dib = le32(40) + le32(16) + le32(32) + std::string("\x01\x00\x20\x00", 4) + std::string(24, '\0') +
                      std::string(16 * 16 * 4 + 64, '\x7f');
    return std::string("\0\0\1\0\1\0", 6) + std::string("\x10\x10\x00\x00\x01\x00\x20\x00", 8) +
           le32(static_cast<uint32_t>(dib.size())) + le32(22) + dib;
}

} // namespace onesetup::test
