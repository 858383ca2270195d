#pragma once

#include "../cannot_run.h"

#include "payload/payload_format.h"
#include "payload/pe_section.h"
#include "base/text.h"

#include <string>

namespace onesetup::test {

// The GBK bytes of a UTF-8 literal, so tests can be read in Chinese.
std::string gbk(const std::string& utf8);
inline Text gbkText(const std::string& utf8) { return Text(gbk(utf8)); }
inline ByteString bytes(const std::string& s) { return ByteString::copyOf(s.data(), s.size()); }
inline std::string str(const ByteString& b) { return b.toString(); }
std::string hex(const std::string& s);

// Writes that fail after they started, for the tools' clean-up of a
// half-written output. Under this shell prefix a file grows to at most
// 4 KiB and a write past that fails (EFBIG) as on a full disk.
constexpr const char* kFileSizeLimitPrefix = "ulimit -f 8 && trap '' XFSZ && ";
// A tmpfs of one 4 KiB page at `folder` (made when missing), a full disk
// for anything larger; false where this process may not mount (not root).
bool mountOnePageTmpfs(const std::string& folder);
void unmountTmpfs(const std::string& folder);

// A payload with every value set, for tests that change one thing.
InstallerConfig sampleValues();

// A minimal PE image as a linker lays it out: headers, one .text section;
// `headersSize` decides how much room is left for another section header.
std::string minimalPe(PeArch arch, uint32_t headersSize = 0x200, const std::string& overlay = "");

// A stub as the Windows builds make it, as far as the tools look: a PE
// image whose resources hold a manifest (with the execution-level slot
// unless told otherwise) and a version block of `versionSize` zero bytes.
std::string peWithResources(PeArch arch, const std::string& manifest = "", uint32_t versionSize = 3072);

} // namespace onesetup::test
