/*
 * Builds ZIP archives in memory from ZipItem lists. Each item is encoded once, then written to two
 * growing strings, local entries and central records, which are joined at the end with the closing
 * record. Overrides in an item replace single fields and leave the rest consistent.
 */
#include "zip_builder.h"

#include <zlib.h>

namespace onesetup::test {

// Low byte first, whatever the host's byte order: le32(0x04034B50) gives 50 4B 03 04.
std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); }

namespace {

std::string rawDeflate(const std::string& data) {
    z_stream z{};
    // Negative window bits give a bare deflate stream without zlib's header and trailer, as ZIP
    // entries need.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound needs the initialised stream; it leaves room for deflate to finish in one call.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t crcOf(const std::string& data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

} // namespace

std::string buildZip(const std::vector<ZipItem>& items, const std::string& prefix) {
    std::string local = prefix, central;
    for (const ZipItem& i : items) {
        // storedData wins over the method, while CRC and size below still come from `data`, so the
        // two can disagree.
        const std::string encoded = i.storedData ? *i.storedData : i.method == 8 ? rawDeflate(i.data) : i.data;
        const uint32_t crc = i.crc ? *i.crc : crcOf(i.data);
        const uint32_t size = static_cast<uint32_t>(i.data.size());
        // Taken before the entry is appended and without the prefix: the first entry is at 0 even
        // behind a 100-byte prefix.
        const uint32_t offset = static_cast<uint32_t>(local.size() - prefix.size());
        // A local override changes only the number written; the name and data still follow in
        // full.
        local += le32(i.localSignature.value_or(0x04034B50)) + le16(20) + le16(i.flags) +
                 le16(i.localMethod.value_or(i.method)) + le16(i.dosTime) + le16(i.dosDate) +
                 le32(i.localCrc.value_or(crc)) +
                 le32(i.localCompressedSize.value_or(static_cast<uint32_t>(encoded.size()))) +
                 le32(i.localUncompressedSize.value_or(size)) +
                 le16(i.localNameLength.value_or(static_cast<uint16_t>(i.name.size()))) +
                 le16(static_cast<uint16_t>(i.localExtra.size())) + i.name + i.localExtra + encoded;
        // The sum wraps at 32 bits, so an offsetShift of 0xFFFFFFFF points one byte earlier.
        central += le32(0x02014B50) + le16(0x031E) + le16(20) + le16(i.flags) + le16(i.method) + le16(i.dosTime) +
                   le16(i.dosDate) + le32(crc) + le32(static_cast<uint32_t>(encoded.size())) + le32(size) +
                   le16(static_cast<uint16_t>(i.name.size())) + le16(0) + le16(0) + le16(0) + le16(0) +
                   le32(i.external) + le32(offset + i.offsetShift) + i.name;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(local.size() - prefix.size());
    const uint16_t count = static_cast<uint16_t>(items.size());
    return local + central + le32(0x06054B50) + le16(0) + le16(0) + le16(count) + le16(count) +
           le32(static_cast<uint32_t>(central.size())) + le32(centralOffset) + le16(0);
}

std::string extraBlock(uint16_t id, const std::string& data) {
    return le16(id) + le16(static_cast<uint16_t>(data.size())) + data;
}

std::string utBlock(uint8_t flags, const std::vector<int32_t>& times) {
    std::string data(1, static_cast<char>(flags));
    // Negative times keep their two's complement bits: -1 becomes FF FF FF FF.
    for (int32_t t : times) data += le32(static_cast<uint32_t>(t));
    return extraBlock(0x5455, data);
}

} // namespace onesetup::test
