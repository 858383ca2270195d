// Conversion between the tools' UTF-8 and the installer's GBK texts.
#pragma once

#include <string>

namespace onesetup::tools {

// false when the input holds something the other side cannot represent.
bool utf8ToGbk(const std::string& in, std::string* out);
bool gbkToUtf8(const std::string& in, std::string* out);

} // namespace onesetup::tools
