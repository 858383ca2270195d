// Walking GBK (code page 936) bytes character by character. Two lead-byte
// rules are in use on purpose; each caller names the one it means.
#pragma once

#include <cstddef>
#include <string>

namespace onesetup {

// Any byte with the high bit set: how the installer's own text helpers step
// over characters, so that a search never matches half of one, whatever the
// bytes after it (a broken pair still counts as one character).
inline bool isHighBitLeadByte(unsigned char b) { return b >= 0x80; }

// A lead byte of code page 936 proper (0x81..0xFE): how Windows itself splits
// paths, which is what decides where a path's separators really are.
inline bool isGbkLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// Byte length of the path character that starts at byte i: 2 for a GBK lead
// byte with a byte after it, else 1.
inline std::size_t gbkCharacterLength(const std::string& s, std::size_t i) {
    return isGbkLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

} // namespace onesetup
