// The installer payload: an install-data section of twelve tagged values,
// sealed by an integrity text. Reading is a pure function over the payload
// bytes; every value it returns is a view into them, never a copy.
#pragma once

#include "base/text.h"

#include <vector>

namespace onesetup {

struct InstallerConfig {
    ByteString archive;
    Text agreementTitle;
    Text agreementText;
    Text installTitle;
    Text installText;
    ByteString icon;
    ByteString cover;
    Text runAfterInstall;
    Text processesToEnd;
    Text desktopShortcut;
    Text softwareName;
    Text errorHelpPage;
};

// The twelve value sections in their stored order.
enum class PayloadField {
    archive, agreementTitle, agreementText, installTitle, installText, icon, cover,
    runAfterInstall, processesToEnd, desktopShortcut, softwareName, errorHelpPage
};
constexpr int kPayloadFieldCount = 12;
static_assert(static_cast<int>(PayloadField::errorHelpPage) + 1 == kPayloadFieldCount,
              "the count and the list of fields go together");

struct PayloadTag {
    const char* open;   // GBK bytes
    const char* close;  // GBK bytes
};

// English field name as used by tools and documentation ("agreementTitle").
const char* payloadFieldName(PayloadField f);
PayloadTag payloadFieldTag(PayloadField f);
bool payloadFieldIsText(PayloadField f);
PayloadTag installDataTag();  // <安装数据> ... </安装数据>
PayloadTag integrityTag();    // <完整性校验> ... </完整性校验>

// Every tag has a number: the install-data pair, the integrity pair, then
// each value's opening and closing tag in field order.
enum PayloadTagNumber : int {
    kInstallDataOpenTag, kInstallDataCloseTag, kIntegrityOpenTag, kIntegrityCloseTag, kFirstValueTag
};
constexpr int kPayloadTagCount = kFirstValueTag + 2 * kPayloadFieldCount;
static_assert(kPayloadTagCount == 28, "two outer pairs and a pair for each value");
constexpr int openingTagNumber(PayloadField f) { return kFirstValueTag + 2 * static_cast<int>(f); }
// A tag's GBK bytes, NUL-terminated, by its number.
const char* payloadTagBytes(int number);
// All 28 tags in number order, for builders that must keep them out of values.
std::vector<Text> allPayloadTags();

// A field's raw value in a config (texts as their bytes).
ByteString payloadFieldBytes(const InstallerConfig& c, PayloadField f);

enum class PayloadVerdict { sound, incomplete, damaged };

struct ConfigLoad {
    PayloadVerdict verdict = PayloadVerdict::incomplete;
    InstallerConfig config;   // with the defaults applied
    Text storedIntegrity;
    Text computedIntegrity;
};

ConfigLoad loadInstallerConfig(const ByteString& payload);
// The values exactly as the payload stores them, before any default: a text
// left empty and one that spells out its default read alike through
// loadInstallerConfig, but not here.
InstallerConfig storedPayloadValues(const ByteString& payload);
// The software name as stored, found from the payload's end: only the help
// page and the integrity text follow it, so a few hundred bytes are read
// where a scan from the start reads the whole archive. For the sound payload
// it is storedPayloadValues' name (no value holds a tag's bytes) as long as
// name, help page and integrity text lie in the last MiB; before the payload
// is verified it is only ever used to name something.
Text storedSoftwareNameFromEnd(const ByteString& payload);

// The start-up message box for a refused payload.
extern const char* const kRefusalCaption;
Text refusalMessage(const ConfigLoad& load, const Text& ownExecutableName);

// The builder side: the payload for these values, tags and integrity text included.
ByteString writePayload(const InstallerConfig& values);
// The same bytes in pieces, one after another, for a payload that is only
// written out: a large value (the archive) is a piece of its own, shared and
// not copied, and the integrity text is computed over the pieces in turn.
std::vector<ByteString> writePayloadPieces(const InstallerConfig& values);
// Where the archive's bytes begin in every payload these write: the archive
// is the first value, after the install-data tag and its own, so a builder
// can put it in place before the integrity text is known.
int64_t archiveOffsetInPayload();

} // namespace onesetup
