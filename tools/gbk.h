// Conversion between the tools' UTF-8 and the installer's GBK texts.
#pragma once

#include <cstdint>
#include <string>

namespace onesetup::tools {

// false when the input holds something the other side cannot represent.
bool utf8ToGbk(const std::string& in, std::string* out);
bool gbkToUtf8(const std::string& in, std::string* out);

// The first character of UTF-8 `in` that GBK cannot hold, for error
// messages ("U+1F600 😀"); empty when every character converts, or "not
// valid UTF-8" when the input is not UTF-8 at all.
std::string firstNonGbkCharacter(const std::string& in);

// `s` for a message: valid UTF-8 as it is, any other byte as \xNN, so that a
// name that is not UTF-8 can still be told apart and the message stays text.
std::string withBadBytesShown(const std::string& s);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isUtf8(const std::string& s);
// One code point appended in UTF-8.
void appendUtf8(std::string& out, uint32_t codePoint);

} // namespace onesetup::tools
