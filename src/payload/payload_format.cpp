#include "payload/payload_format.h"

#include "payload/integrity.h"
#include "payload/tag_scan.h"

#include <cstring>
#include <iterator>

namespace onesetup {

namespace {

// One row per PayloadField, found by using the enumerator's value as the index.
struct FieldInfo {
    const char* name;
    PayloadTag tag;
    bool isText;
};

// Tags and texts are written as the installer's GBK bytes, each with its text
// in a comment above: every compiler, the fuzz build's clang too (which
// cannot re-encode literals), then sees the bytes an installer carries.
const FieldInfo kFields[] = {
    // <安装程序文件> </安装程序文件>
    {"archive", {"<\xB0\xB2\xD7\xB0\xB3\xCC\xD0\xF2\xCE\xC4\xBC\xFE>", "</\xB0\xB2\xD7\xB0\xB3\xCC\xD0\xF2\xCE\xC4\xBC\xFE>"}, false},
    // <许可协议标题> </许可协议标题>
    {"agreementTitle", {"<\xD0\xED\xBF\xC9\xD0\xAD\xD2\xE9\xB1\xEA\xCC\xE2>", "</\xD0\xED\xBF\xC9\xD0\xAD\xD2\xE9\xB1\xEA\xCC\xE2>"}, true},
    // <许可协议内容> </许可协议内容>
    {"agreementText", {"<\xD0\xED\xBF\xC9\xD0\xAD\xD2\xE9\xC4\xDA\xC8\xDD>", "</\xD0\xED\xBF\xC9\xD0\xAD\xD2\xE9\xC4\xDA\xC8\xDD>"}, true},
    // <安装协议标题> </安装协议标题>
    {"installTitle", {"<\xB0\xB2\xD7\xB0\xD0\xAD\xD2\xE9\xB1\xEA\xCC\xE2>", "</\xB0\xB2\xD7\xB0\xD0\xAD\xD2\xE9\xB1\xEA\xCC\xE2>"}, true},
    // <安装协议内容> </安装协议内容>
    {"installText", {"<\xB0\xB2\xD7\xB0\xD0\xAD\xD2\xE9\xC4\xDA\xC8\xDD>", "</\xB0\xB2\xD7\xB0\xD0\xAD\xD2\xE9\xC4\xDA\xC8\xDD>"}, true},
    // <软件图标> </软件图标>
    {"icon", {"<\xC8\xED\xBC\xFE\xCD\xBC\xB1\xEA>", "</\xC8\xED\xBC\xFE\xCD\xBC\xB1\xEA>"}, false},
    // <软件封面> </软件封面>
    {"cover", {"<\xC8\xED\xBC\xFE\xB7\xE2\xC3\xE6>", "</\xC8\xED\xBC\xFE\xB7\xE2\xC3\xE6>"}, false},
    // <安装后运行> </安装后运行>
    {"runAfterInstall", {"<\xB0\xB2\xD7\xB0\xBA\xF3\xD4\xCB\xD0\xD0>", "</\xB0\xB2\xD7\xB0\xBA\xF3\xD4\xCB\xD0\xD0>"}, true},
    // <安装前结束进程> </安装前结束进程>
    {"processesToEnd", {"<\xB0\xB2\xD7\xB0\xC7\xB0\xBD\xE1\xCA\xF8\xBD\xF8\xB3\xCC>", "</\xB0\xB2\xD7\xB0\xC7\xB0\xBD\xE1\xCA\xF8\xBD\xF8\xB3\xCC>"}, true},
    // <创建桌面快捷方式> </创建桌面快捷方式>
    {"desktopShortcut", {"<\xB4\xB4\xBD\xA8\xD7\xC0\xC3\xE6\xBF\xEC\xBD\xDD\xB7\xBD\xCA\xBD>", "</\xB4\xB4\xBD\xA8\xD7\xC0\xC3\xE6\xBF\xEC\xBD\xDD\xB7\xBD\xCA\xBD>"}, true},
    // <软件名称> </软件名称>
    {"softwareName", {"<\xC8\xED\xBC\xFE\xC3\xFB\xB3\xC6>", "</\xC8\xED\xBC\xFE\xC3\xFB\xB3\xC6>"}, true},
    // <安装出错打开指定网页> </安装出错打开指定网页>
    {"errorHelpPage", {"<\xB0\xB2\xD7\xB0\xB3\xF6\xB4\xED\xB4\xF2\xBF\xAA\xD6\xB8\xB6\xA8\xCD\xF8\xD2\xB3>", "</\xB0\xB2\xD7\xB0\xB3\xF6\xB4\xED\xB4\xF2\xBF\xAA\xD6\xB8\xB6\xA8\xCD\xF8\xD2\xB3>"}, true},
};

// Only the number of rows is checked, not their order. A row out of step with its enumerator would
// give that field another field's tags, and would also change the stored order, since the writer
// walks the table.
static_assert(std::size(kFields) == kPayloadFieldCount, "a row for every field");

// <安装数据> </安装数据>
const PayloadTag kInstallData = {"<\xB0\xB2\xD7\xB0\xCA\xFD\xBE\xDD>", "</\xB0\xB2\xD7\xB0\xCA\xFD\xBE\xDD>"};
// <完整性校验> </完整性校验>
const PayloadTag kIntegrity = {"<\xCD\xEA\xD5\xFB\xD0\xD4\xD0\xA3\xD1\xE9>", "</\xCD\xEA\xD5\xFB\xD0\xD4\xD0\xA3\xD1\xE9>"};

// 许可协议
const char* const kDefaultAgreementTitle = "\xD0\xED\xBF\xC9\xD0\xAD\xD2\xE9";
// 软件使用许可协议：无
const char* const kDefaultAgreementText = "\xC8\xED\xBC\xFE\xCA\xB9\xD3\xC3\xD0\xED\xBF\xC9\xD0\xAD\xD2\xE9\xA3\xBA\xCE\xDE";
// 安装
const char* const kDefaultInstallTitle = "\xB0\xB2\xD7\xB0";
// 欢迎软件安装使用本软件
const char* const kDefaultInstallText = "\xBB\xB6\xD3\xAD\xC8\xED\xBC\xFE\xB0\xB2\xD7\xB0\xCA\xB9\xD3\xC3\xB1\xBE\xC8\xED\xBC\xFE";

// One pass over the payload that records the first place of every tag and,
// on the same cache-warm bytes, digests the install-data section. Reading a
// large payload therefore costs one MD5 pass and nothing more; the searches
// that follow are answered from the recorded places whenever the answer can
// be read off them, and fall back to a plain scan otherwise, so the results
// are exactly those of searching the bytes from the start each time.
class PayloadScan {
public:
    explicit PayloadScan(const ByteString& payload) : p_(payload), tags_(TagScanner::instance()) {
        // -1 stands for a tag not seen, because 0 is a valid position.
        for (int id = 0; id < kPayloadTagCount; ++id) first_[id] = -1;
        run();
    }

    // Position (0-based, in the payload) of the first occurrence of tag `id`
    // that starts at or after `from` and ends at or before `end`; -1 if none.
    int64_t find(int id, int64_t from, int64_t end) const {
        int64_t f = first_[id];
        if (f < 0) return -1;
        // When the first place is at or after `from`, it is also the first one in the range. If it
        // ends past `end`, every later occurrence does too, being just as long, so no scan is
        // needed.
        if (f >= from) return f + tags_.length(id) <= end ? f : -1;
        // The first place lies before `from`, so it says nothing about later ones and the rest of
        // the range has to be searched.
        ByteString range = p_.slice(static_cast<int32_t>(from), static_cast<int32_t>(end - from));
        ByteString needle = ByteString::viewOf(tags_.bytes(id), tags_.length(id));
        int32_t hit = findBytes(range, needle, 1);
        // findBytes counts from 1 within the slice: with `from` at 100, a hit of 1 is payload
        // offset 100.
        return hit < 0 ? -1 : from + hit - 1;
    }

    // bytesBetween over the range [begin, end) of the payload, as offsets.
    bool between(int openId, int closeId, int64_t begin, int64_t end, int64_t* valueBegin,
                 int64_t* valueEnd) const {
        int64_t o = find(openId, begin, end);
        if (o < 0) return false;
        *valueBegin = o + tags_.length(openId);
        // The closing tag is sought only after the opening one, so a stray closing tag ahead of it
        // is passed over. If none follows, *valueBegin has already been set, so callers may use
        // the two offsets only when the result is true.
        int64_t c = find(closeId, *valueBegin, end);
        if (c < 0) return false;
        *valueEnd = c;
        return true;
    }

    bool sectionFound() const { return sectionEnd_ >= 0; }
    int64_t sectionBegin() const { return sectionBegin_; }
    int64_t sectionEnd() const { return sectionEnd_; }
    // Finishes md5_, so it may be called only once per scan. Without a complete section, whatever
    // was hashed after a lone opening tag is dropped and the digest is that of empty bytes.
    Text sectionDigest() { return sectionFound() ? md5_.finishAsText() : md5Text(ByteString()); }

private:
    static constexpr int64_t kBlock = 64 * 1024;

    void run() {
        const int64_t size = p_.size();
        for (int64_t block = 0; block < size; block += kBlock) {
            int64_t blockEnd = block + kBlock < size ? block + kBlock : size;
            // The whole size is passed along with the block's limits, so that a tag can be matched
            // across a block's end. A closing tag that starts in this block must be noted before
            // digestBlock runs, or its bytes would already be in the hash.
            tags_.scan(p_.data(), size, block, blockEnd, [this](int id, int64_t at) {
                note(id, at);
                return false;
            });
            digestBlock(blockEnd);
        }
    }

    void note(int id, int64_t at) {
        // Keeps the earliest place only if hits arrive in ascending order; the blocks are walked
        // that way for this reason.
        if (first_[id] < 0) first_[id] = at;
        if (id == kInstallDataOpenTag && sectionBegin_ < 0) sectionBegin_ = at + tags_.length(id);
        // A closing tag counts only once the section has begun, and only the first such tag does.
        // With closing tags at 5 and 90 and the 10-byte opening tag at 40, the section is [50,
        // 90). This is the same answer that between() would give over the whole payload.
        if (id == kInstallDataCloseTag && sectionBegin_ >= 0 && sectionEnd_ < 0 && at >= sectionBegin_) sectionEnd_ = at;
    }

    // Adds the part of the section that lies before `end` and has not been hashed yet. For a
    // section [100, 70000), the first block contributes 100 to 65536 and the second 65536 to
    // 70000.
    void digestBlock(int64_t end) {
        if (sectionBegin_ < 0 || digestDone_) return;
        int64_t from = hashedTo_ > sectionBegin_ ? hashedTo_ : sectionBegin_;
        int64_t to = sectionEnd_ >= 0 && sectionEnd_ < end ? sectionEnd_ : end;
        // An opening tag that straddles the block's end puts sectionBegin_ beyond `end`. Nothing
        // is hashed then, and the next block starts at sectionBegin_.
        if (to > from) {
            md5_.add(p_.data() + from, static_cast<std::size_t>(to - from));
            hashedTo_ = to;
        }
        // Stops later blocks from adding bytes that follow the section. An empty section gets here
        // without any add.
        if (sectionEnd_ >= 0 && to >= sectionEnd_) digestDone_ = true;
    }

    ByteString p_;
    const TagScanner& tags_;
    int64_t first_[kPayloadTagCount];
    int64_t sectionBegin_ = -1;
    int64_t sectionEnd_ = -1;
    // Payload offset up to which the section has been hashed; while it is 0, sectionBegin_ decides
    // where hashing starts.
    int64_t hashedTo_ = 0;
    bool digestDone_ = false;
    Md5Stream md5_;
};

Text textOrDefault(const Text& t, const char* fallback) { return t.empty() ? Text(fallback) : t; }

} // namespace

// 安装程序已经损坏
const char* const kRefusalCaption = "\xB0\xB2\xD7\xB0\xB3\xCC\xD0\xF2\xD2\xD1\xBE\xAD\xCB\xF0\xBB\xB5";

const char* payloadFieldName(PayloadField f) { return kFields[static_cast<int>(f)].name; }
PayloadTag payloadFieldTag(PayloadField f) { return kFields[static_cast<int>(f)].tag; }
bool payloadFieldIsText(PayloadField f) { return kFields[static_cast<int>(f)].isText; }
PayloadTag installDataTag() { return kInstallData; }
PayloadTag integrityTag() { return kIntegrity; }

// The inverse of openingTagNumber: value tags start at 4 and alternate, so 4 is the archive's
// opening tag and 7, with (7 - 4) / 2 = 1 and an odd remainder, closes agreementTitle. The number
// must lie in 0 to kPayloadTagCount - 1, as the default case indexes the table without a check.
const char* payloadTagBytes(int number) {
    switch (number) {
    case kInstallDataOpenTag: return kInstallData.open;
    case kInstallDataCloseTag: return kInstallData.close;
    case kIntegrityOpenTag: return kIntegrity.open;
    case kIntegrityCloseTag: return kIntegrity.close;
    default: {
        const PayloadTag& t = kFields[(number - kFirstValueTag) / 2].tag;
        return (number - kFirstValueTag) % 2 == 0 ? t.open : t.close;
    }
    }
}

std::vector<Text> allPayloadTags() {
    std::vector<Text> out;
    for (int number = 0; number < kPayloadTagCount; ++number) out.push_back(Text(payloadTagBytes(number)));
    return out;
}

ByteString payloadFieldBytes(const InstallerConfig& c, PayloadField f) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a field is added.
    switch (f) {
    case PayloadField::archive: return c.archive;
    case PayloadField::agreementTitle: return textToBytes(c.agreementTitle);
    case PayloadField::agreementText: return textToBytes(c.agreementText);
    case PayloadField::installTitle: return textToBytes(c.installTitle);
    case PayloadField::installText: return textToBytes(c.installText);
    case PayloadField::icon: return c.icon;
    case PayloadField::cover: return c.cover;
    case PayloadField::runAfterInstall: return textToBytes(c.runAfterInstall);
    case PayloadField::processesToEnd: return textToBytes(c.processesToEnd);
    case PayloadField::desktopShortcut: return textToBytes(c.desktopShortcut);
    case PayloadField::softwareName: return textToBytes(c.softwareName);
    case PayloadField::errorHelpPage: return textToBytes(c.errorHelpPage);
    }
    return {};
}

namespace {

// Each value as stored between its tags inside the install-data section;
// empty when left out.
InstallerConfig storedValues(const PayloadScan& scan, const ByteString& payload) {
    // Without a complete section the range is [0, 0), in which no tag fits, so every value comes
    // out empty.
    const int64_t sb = scan.sectionFound() ? scan.sectionBegin() : 0;
    const int64_t se = scan.sectionFound() ? scan.sectionEnd() : 0;
    auto value = [&](PayloadField f) {
        int id = openingTagNumber(f);
        int64_t vb = 0, ve = 0;
        // A closing tag's number is its opening tag's plus one. Each search starts at the
        // beginning of the section, so fields are found in any order, but a tag's bytes inside an
        // earlier value would be taken for the field itself. Values must therefore be free of
        // tags.
        if (!scan.between(id, id + 1, sb, se, &vb, &ve)) return ByteString();
        return payload.slice(static_cast<int32_t>(vb), static_cast<int32_t>(ve - vb));
    };
    auto text = [&](PayloadField f) { return bytesToText(value(f)); };

    InstallerConfig c;
    c.archive = value(PayloadField::archive);
    c.agreementTitle = text(PayloadField::agreementTitle);
    c.agreementText = text(PayloadField::agreementText);
    c.installTitle = text(PayloadField::installTitle);
    c.installText = text(PayloadField::installText);
    c.icon = value(PayloadField::icon);
    c.cover = value(PayloadField::cover);
    c.runAfterInstall = text(PayloadField::runAfterInstall);
    c.processesToEnd = text(PayloadField::processesToEnd);
    c.desktopShortcut = text(PayloadField::desktopShortcut);
    c.softwareName = text(PayloadField::softwareName);
    c.errorHelpPage = text(PayloadField::errorHelpPage);
    return c;
}

} // namespace

ConfigLoad loadInstallerConfig(const ByteString& payload) {
    PayloadScan scan(payload);
    ConfigLoad load;

    int64_t b = 0, e = 0;
    // The integrity pair is looked for in the whole payload, since it stands outside the section.
    // If it is missing, storedIntegrity stays empty and cannot equal the 57-character computed
    // text.
    if (scan.between(kIntegrityOpenTag, kIntegrityCloseTag, 0, payload.size(), &b, &e))
        load.storedIntegrity = bytesToText(payload.slice(static_cast<int32_t>(b), static_cast<int32_t>(e - b)));
    load.computedIntegrity = integrityTextFromDigest(scan.sectionDigest());

    InstallerConfig& c = load.config;
    c = storedValues(scan, payload);
    // Only these four texts have defaults; other values stay empty when left out. The digest was
    // taken from the stored bytes, so filling in defaults does not affect the verdict.
    c.agreementTitle = textOrDefault(c.agreementTitle, kDefaultAgreementTitle);
    c.agreementText = textOrDefault(c.agreementText, kDefaultAgreementText);
    c.installTitle = textOrDefault(c.installTitle, kDefaultInstallTitle);
    c.installText = textOrDefault(c.installText, kDefaultInstallText);

    // Integrity is judged first: "damaged" means that the seal matches but there is no archive to
    // install. The config is filled in whatever the outcome, so callers must look at the verdict
    // before using it.
    if (compareText(load.computedIntegrity, load.storedIntegrity) != 0)
        load.verdict = PayloadVerdict::incomplete;
    else if (equalBytes(c.archive, ByteString()))
        load.verdict = PayloadVerdict::damaged;
    else
        load.verdict = PayloadVerdict::sound;
    return load;
}

// Gives no verdict, so a caller that needs to know whether the seal matches has to use
// loadInstallerConfig.
InstallerConfig storedPayloadValues(const ByteString& payload) {
    PayloadScan scan(payload);
    return storedValues(scan, payload);
}

namespace {

// How far from the end the name is looked for: a damaged payload without
// it is not read through backwards byte by byte.
constexpr int64_t kNameSearchReach = int64_t(1) << 20;

// The last start of `needle` in payload[0, end) within the reach of the
// payload's end; -1 if none.
int64_t lastAt(const ByteString& payload, const char* needle, int64_t end) {
    const int64_t n = static_cast<int64_t>(std::strlen(needle));
    const int64_t first = payload.size() > kNameSearchReach ? payload.size() - kNameSearchReach : 0;
    for (int64_t at = end - n; at >= first; --at)
        if (std::memcmp(payload.data() + at, needle, static_cast<std::size_t>(n)) == 0) return at;
    return -1;
}

} // namespace

Text storedSoftwareNameFromEnd(const ByteString& payload) {
    const PayloadTag tag = payloadFieldTag(PayloadField::softwareName);
    const int64_t close = lastAt(payload, tag.close, payload.size());
    if (close < 0) return Text();
    const int64_t open = lastAt(payload, tag.open, close);
    if (open < 0) return Text();
    const int64_t begin = open + static_cast<int64_t>(std::strlen(tag.open));
    return bytesToText(payload.slice(static_cast<int32_t>(begin), static_cast<int32_t>(close - begin)));
}

Text refusalMessage(const ConfigLoad& load, const Text& ownExecutableName) {
    // Only an incomplete payload's message shows the computed integrity text. Any other verdict,
    // sound included, gets the "damaged" wording, so call this for refused payloads only.
    if (load.verdict == PayloadVerdict::incomplete)
        return concatText({ownExecutableName, "\r\n", load.computedIntegrity,
                           // 安装程序不完整！无法安装，请重新下载！
                           "\r\n\xB0\xB2\xD7\xB0\xB3\xCC\xD0\xF2\xB2\xBB\xCD\xEA\xD5\xFB\xA3\xA1\xCE\xDE\xB7\xA8\xB0\xB2\xD7\xB0\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xCF\xC2\xD4\xD8\xA3\xA1"});
    // 安装程序已经损坏！无法安装，请重新下载！
    return concatText({ownExecutableName, "\r\n\r\n", "\xB0\xB2\xD7\xB0\xB3\xCC\xD0\xF2\xD2\xD1\xBE\xAD\xCB\xF0\xBB\xB5\xA3\xA1\xCE\xDE\xB7\xA8\xB0\xB2\xD7\xB0\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xCF\xC2\xD4\xD8\xA3\xA1"});
}

// One layout, written by writePayloadPieces: joining the pieces copies the
// archive once, as building in one buffer would.
ByteString writePayload(const InstallerConfig& values) {
    const std::vector<ByteString> pieces = writePayloadPieces(values);
    std::size_t size = 0;
    for (const ByteString& piece : pieces) size += static_cast<std::size_t>(piece.size());
    std::string out;
    // With the full size reserved, the appends never reallocate and so never copy the archive a
    // second time.
    out.reserve(size);
    for (const ByteString& piece : pieces)
        out.append(reinterpret_cast<const char*>(piece.data()), static_cast<std::size_t>(piece.size()));
    return ByteString::adopt(std::move(out));
}

int64_t archiveOffsetInPayload() {
    static_assert(static_cast<int>(PayloadField::archive) == 0, "the archive is the first value");
    // 10 bytes of install-data tag and 14 of archive tag make 24. If another field came first, its
    // tags and its value's length would have to be counted too, hence the assertion.
    return static_cast<int64_t>(std::strlen(kInstallData.open) + std::strlen(kFields[0].tag.open));
}

// Values are written as they are, with no escaping, so the caller must already have kept every tag
// in allPayloadTags out of them. If no value reaches kOwnPieceFrom, the whole payload is a single
// piece.
std::vector<ByteString> writePayloadPieces(const InstallerConfig& values) {
    // Smaller values and the tags around them are gathered into runs.
    constexpr int32_t kOwnPieceFrom = 64 << 10;
    std::vector<ByteString> pieces;
    Md5Stream content;
    std::string run = kInstallData.open;
    // The seal covers only what stands between the install-data tags, so hashing begins after the
    // opening tag, just where the reader's sectionBegin_ falls.
    std::size_t hashedFrom = run.size();
    auto endRun = [&] {
        // The run has to be hashed before it is moved into its piece. Later runs start inside the
        // section, so they are hashed from their first byte.
        content.add(run.data() + hashedFrom, run.size() - hashedFrom);
        pieces.push_back(ByteString::adopt(std::move(run)));
        run.clear();
        hashedFrom = 0;
    };
    for (int i = 0; i < kPayloadFieldCount; ++i) {
        const FieldInfo& f = kFields[i];
        ByteString v = payloadFieldBytes(values, static_cast<PayloadField>(i));
        run += f.tag.open;
        // A value of 65536 bytes or more becomes its own piece, while one of 65535 is copied into
        // the run. The run before it is ended first, so that both the pieces and the hash keep
        // payload order.
        if (v.size() >= kOwnPieceFrom) {
            endRun();
            content.add(v.data(), static_cast<std::size_t>(v.size()));
            pieces.push_back(v);
        } else {
            run.append(reinterpret_cast<const char*>(v.data()), static_cast<std::size_t>(v.size()));
        }
        run += f.tag.close;
    }
    // The last run is hashed here instead of through endRun, because it still has to take the
    // closing tag and the integrity text. Neither belongs to the digest, so this must come before
    // they are appended.
    content.add(run.data() + hashedFrom, run.size() - hashedFrom);
    const Text integrity = integrityTextFromDigest(content.finishAsText());
    run += kInstallData.close;
    run += kIntegrity.open;
    run += integrity.str();
    run += kIntegrity.close;
    pieces.push_back(ByteString::adopt(std::move(run)));
    return pieces;
}

} // namespace onesetup
