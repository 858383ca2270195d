// The installer's version resource (VS_VERSIONINFO), which Explorer's
// Properties, SmartScreen and antivirus consoles show. The stubs reserve a
// block large enough for any settings; it is rewritten whole, in place, so
// the image never grows and no other resource moves.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <map>
#include <string>

namespace onesetup::tools {

// UTF-8 values; an empty one is left out.
struct VersionStrings {
    std::string productName, productVersion, fileVersion, company, description, copyright;
};

// "1.2.3" as the four numbers of the fixed part, missing ones 0; false when
// it is not up to four dot-separated numbers below 65536.
bool parseVersionNumbers(const std::string& text, uint16_t out[4]);

// The whole VS_VERSIONINFO structure, Chinese (Simplified) and UTF-16.
std::string versionInfoBlock(const VersionStrings& v);

// `image` with its version resource replaced by `v`, zero-padded to the
// resource's size; an error when the stub holds none or the values do not fit.
std::string writeVersionInfo(std::string& image, const VersionStrings& v);

struct VersionRead {
    bool found = false;
    uint16_t fileVersion[4] = {}, productVersion[4] = {};
    std::map<std::string, std::string> strings;  // key and value in UTF-8, from the first string table
};
VersionRead readVersionInfo(const ByteString& file);

} // namespace onesetup::tools
