// ZIP archives laid out byte by byte, so each test can bend exactly the
// field it is about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace onesetup::test {

constexpr uint32_t kUnixFile644 = 0x81A40000;
constexpr uint32_t kUnixFolder755 = 0x41ED0000;
// 2020-06-15 10:00:00 as MS-DOS date and time.
constexpr uint16_t kDosDate = ((2020 - 1980) << 9) | (6 << 5) | 15;
constexpr uint16_t kDosTime = 10 << 11;

struct ZipItem {
    std::string name;
    std::string data;               // the entry's content
    uint16_t method = 0;            // 8 deflates `data`; any other method stores it as it is
    uint32_t external = kUnixFile644;
    uint16_t flags = 0;
    uint16_t dosDate = kDosDate;
    uint16_t dosTime = kDosTime;
    std::string localExtra;
    std::optional<uint32_t> crc;                 // recorded CRC-32 (both headers)
    std::optional<std::string> storedData;       // bytes written instead of the encoded data
    // Local header fields that disagree with the central directory.
    std::optional<uint32_t> localSignature;
    std::optional<uint16_t> localMethod;
    std::optional<uint32_t> localCrc;
    std::optional<uint32_t> localCompressedSize;
    std::optional<uint32_t> localUncompressedSize;
    std::optional<uint16_t> localNameLength;
    // Added to the local header's offset in the central record.
    uint32_t offsetShift = 0;
};

inline ZipItem folderItem(const std::string& name) {
    ZipItem i;
    i.name = name;
    i.external = kUnixFolder755 | 0x10;
    return i;
}

inline ZipItem fileItem(const std::string& name, const std::string& data, uint16_t method = 0) {
    ZipItem i;
    i.name = name;
    i.data = data;
    i.method = method;
    return i;
}

// Local headers and data, the central directory, the end record; `prefix`
// goes ahead of everything, as in a self-extracting file.
std::string buildZip(const std::vector<ZipItem>& items, const std::string& prefix = "");

// An "UT" extra block with the given flags and the times that follow them.
std::string utBlock(uint8_t flags, const std::vector<int32_t>& times);
// Any extra block.
std::string extraBlock(uint16_t id, const std::string& data);

std::string le16(uint16_t v);
std::string le32(uint32_t v);

} // namespace onesetup::test
