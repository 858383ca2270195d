// Conversion between the tools' UTF-8 and the installer's GBK texts.
#pragma once

#include <cstdint>
#include <string>

namespace onesetup::tools {

// false when the input holds something the other side cannot represent.
bool utf8ToGbk(const std::string& in, std::string* out);
bool gbkToUtf8(const std::string& in, std::string* out);

// The first character of UTF-8 `in` that GBK cannot hold, for error
// messages ("U+1F600 😀"); empty when every character converts, or the
// input is not UTF-8 at all ("invalid UTF-8").
std::string firstNonGbkCharacter(const std::string& in);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isUtf8(const std::string& s);
// One code point appended in UTF-8.
void appendUtf8(std::string& out, uint32_t codePoint);

} // namespace onesetup::tools
