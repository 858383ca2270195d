// Texts between the Wine tests and the programs they run travel as hex, so
// GBK bytes cross command lines and reports unchanged; "-" stands for the
// empty text, which would otherwise vanish from a command line.
#pragma once

#include <cstdlib>
#include <string>

namespace onesetup::wine {

inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

inline std::string unhex(const std::string& text) {
    std::string out;
    if (text == "-") return out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

} // namespace onesetup::wine
