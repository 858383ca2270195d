/*
 * Builds a Windows version resource, puts it in place of the one in a stub's image, and reads one
 * back from a PE file. For writing, versionInfoBlock makes the tree from the inside out, since a
 * node's length covers its finished children, and writeVersionInfo lays the result over the span
 * that findResource locates. For reading, readVersionInfo walks down from the root, each node
 * bounded by its parent's end. Both directions rely on the same signature and on values and
 * children starting at multiples of 4.
 */
#include "version_resource.h"

#include "gbk.h"

#include "base/bytes.h"
#include "payload/pe_resources.h"

#include <cstdlib>

namespace onesetup::tools {

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
// The hex digits of the language and the code page, which kTranslation states again as numbers:
// 04b0 is 1200. Change both together, as Windows programs look up the string table by the
// translation.
constexpr char kStringTable[] = "080404b0";        // Chinese (Simplified), UTF-16
constexpr uint32_t kTranslation = 0x0804 | (1200u << 16);

// UTF-16, low byte first and without a terminating zero; callers add that. The lead byte gives the
// sequence length and the first bits, each further byte six more: E4 B8 AD becomes 0x4E2D. A byte
// that can't lead a sequence is taken as a character of its own.
std::string utf16(const std::string& utf8) {
    std::string out;
    auto unit = [&](uint32_t u) { out += static_cast<char>(u & 0xFF); out += static_cast<char>(u >> 8); };
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        // Beyond 16 bits a character takes two units: 0x1F600 less 0x10000 is 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

std::string utf8(const unsigned char* p, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        uint32_t cp = readLe16(p + 2 * i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (readLe16(p + 2 * ++i) - 0xDC00);
        }
        appendUtf8(out, cp);
    }
    return out;
}

void pad4(std::string& s) { s.resize((s.size() + 3) & ~std::size_t(3), '\0'); }

std::string le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// One node of the tree: length, value length, type, key, value, children,
// each of the last three starting on a 4-byte boundary.
std::string node(const std::string& key, const std::string& value, uint32_t valueLength, bool text,
                 const std::vector<std::string>& children = {}) {
    // The length is unknown until the children are in, so zero holds its place and the last lines
    // of the function fill it in. With the key "Translation" the header, key and terminator take 6
    // + 22 + 2 = 30 bytes, padded to 32; its 4-byte value makes the length 36.
    std::string n = le16(0) + le16(valueLength) + le16(text ? 1 : 0) + utf16(key) + std::string(2, '\0');
    pad4(n);
    n += value;
    for (const std::string& child : children) {
        // Padding goes before each child, never after the last, so a node's length leaves out the
        // padding that follows it. A reader has to round up to reach the next sibling.
        pad4(n);
        n += child;
    }
    n[0] = static_cast<char>(n.size() & 0xFF);
    n[1] = static_cast<char>(n.size() >> 8);
    return n;
}

std::string stringEntry(const std::string& key, const std::string& value) {
    // A text value's length counts 16-bit units, the terminating zero included: "1.0" is 8 bytes
    // but is stored as 4.
    std::string v = utf16(value) + std::string(2, '\0');
    return node(key, v, static_cast<uint32_t>(v.size() / 2), true);
}

struct Node {
    uint32_t length = 0, valueLength = 0, type = 0;
    std::string key;
    std::size_t value = 0, children = 0;  // offsets
    bool ok = false;
};

// Reads the node at `at`, which must end by `end`; `ok` stays false when it doesn't fit. Offsets
// count from `p`, the start of the whole resource, so rounding them gives the same boundaries as
// padding within each node did. The minimum length of 6 also guarantees that loops stepping by it
// move forward.
Node readNode(const unsigned char* p, std::size_t at, std::size_t end) {
    Node n;
    if (at + 6 > end) return n;
    n.length = readLe16(p + at);
    n.valueLength = readLe16(p + at + 2);
    n.type = readLe16(p + at + 4);
    if (n.length < 6 || at + n.length > end) return n;
    std::size_t k = at + 6, units = 0;
    while (k + 2 * units + 1 < at + n.length && readLe16(p + k + 2 * units) != 0) ++units;
    n.key = utf8(p + k, units);
    n.value = (k + 2 * units + 2 + 3) & ~std::size_t(3);
    std::size_t valueBytes = n.type == 1 ? n.valueLength * 2 : n.valueLength;
    n.children = (n.value + valueBytes + 3) & ~std::size_t(3);
    n.ok = n.value <= at + n.length;
    return n;
}

} // namespace

// Missing parts count as zero: "1.2" gives 1, 2, 0, 0, and an empty text gives four zeros. On
// false, `out` keeps the parts read before the bad one.
bool parseVersionNumbers(const std::string& text, uint16_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = 0;
    if (text.empty()) return true;
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t end = text.find('.', at);
        std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Five digits at most keep the number small enough for strtoul; the check below then
        // refuses 65536 to 99999.
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        unsigned long n = std::strtoul(part.c_str(), nullptr, 10);
        if (n > 65535) return false;
        out[i] = static_cast<uint16_t>(n);
        if (end == std::string::npos) return true;
        at = end + 1;
    }
    // Reached only when a dot follows the fourth part, as in "1.2.3.4.5".
    return false;
}

std::string versionInfoBlock(const VersionStrings& v) {
    uint16_t file[4], product[4];
    parseVersionNumbers(v.fileVersion, file);
    parseVersionNumbers(v.productVersion, product);
    std::string fixed = le32(kFixedSignature) + le32(0x00010000) + le32((uint32_t(file[0]) << 16) | file[1]) +
                        le32((uint32_t(file[2]) << 16) | file[3]) + le32((uint32_t(product[0]) << 16) | product[1]) +
                        le32((uint32_t(product[2]) << 16) | product[3]) + le32(0x3F) + le32(0) +
                        le32(0x00040004) /* NT, Win32 */ + le32(1) /* application */ + le32(0) + le32(0) + le32(0);
    std::vector<std::string> strings;
    const std::pair<const char*, const std::string*> fields[] = {
        {"CompanyName", &v.company},   {"FileDescription", &v.description}, {"FileVersion", &v.fileVersion},
        {"LegalCopyright", &v.copyright}, {"ProductName", &v.productName},  {"ProductVersion", &v.productVersion},
    };
    for (const auto& [key, value] : fields)
        if (!value->empty()) strings.push_back(stringEntry(key, *value));
    std::string stringInfo = node("StringFileInfo", "", 0, true, {node(kStringTable, "", 0, true, strings)});
    std::string varInfo = node("VarFileInfo", "", 0, true, {node("Translation", le32(kTranslation), 4, false)});
    return node("VS_VERSION_INFO", fixed, static_cast<uint32_t>(fixed.size()), false, {stringInfo, varInfo});
}

std::string writeVersionInfo(std::string& image, const VersionStrings& v) {
    ResourceSpan span = findResource(ByteString::viewOf(image.data(), static_cast<int32_t>(image.size())), kRtVersion);
    if (span.offset < 0) return "the stub carries no version resource";
    std::string block = versionInfoBlock(v);
    if (static_cast<int64_t>(block.size()) > span.size)
        return "the version information takes " + std::to_string(block.size()) + " bytes; the stub has room for " +
               std::to_string(span.size);
    // Zeros fill the rest of the span, so the image keeps its size, nothing after the resource
    // moves, and no bytes of the old block remain behind the new one.
    block.resize(static_cast<std::size_t>(span.size), '\0');
    image.replace(static_cast<std::size_t>(span.offset), block.size(), block);
    return {};
}

VersionRead readVersionInfo(const ByteString& file) {
    VersionRead r;
    ResourceSpan span = findResource(file, kRtVersion);
    if (span.offset < 0) return r;
    const unsigned char* p = file.data() + span.offset;
    const std::size_t size = static_cast<std::size_t>(span.size);
    Node root = readNode(p, 0, size);
    if (!root.ok || root.key != "VS_VERSION_INFO" || root.valueLength < 52 || root.value + 52 > size ||
        readLe32(p + root.value) != kFixedSignature)
        return r;
    // From here on the resource counts as found: a damaged string entry further down ends the
    // reading but keeps the numbers and the strings read so far.
    r.found = true;
    const unsigned char* fixed = p + root.value;
    for (int i = 0; i < 2; ++i) {
        r.fileVersion[2 * i] = static_cast<uint16_t>(readLe32(fixed + 8 + 4 * i) >> 16);
        r.fileVersion[2 * i + 1] = static_cast<uint16_t>(readLe32(fixed + 8 + 4 * i));
        r.productVersion[2 * i] = static_cast<uint16_t>(readLe32(fixed + 16 + 4 * i) >> 16);
        r.productVersion[2 * i + 1] = static_cast<uint16_t>(readLe32(fixed + 16 + 4 * i));
    }
    for (std::size_t at = root.children; at < root.length;) {
        Node info = readNode(p, at, root.length);
        if (!info.ok) break;
        if (info.key == "StringFileInfo") {
            Node table = readNode(p, info.children, at + info.length);
            for (std::size_t s = table.children; table.ok && s < info.children + table.length;) {
                Node entry = readNode(p, s, info.children + table.length);
                if (!entry.ok) break;
                // The stated length is only an upper limit; it is cut back until the value ends
                // within its own entry.
                std::size_t units = entry.valueLength;
                while (units > 0 && entry.value + 2 * units > s + entry.length) --units;
                std::string value = utf8(p + entry.value, units);
                while (!value.empty() && value.back() == '\0') value.pop_back();
                r.strings[entry.key] = value;
                s = (s + entry.length + 3) & ~std::size_t(3);
            }
            break;
        }
        at = (at + info.length + 3) & ~std::size_t(3);
    }
    return r;
}

} // namespace onesetup::tools
