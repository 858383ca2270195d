// Solid archives made from any bytes, with the frame's settings open to
// bending: what pack writes, and what a hostile builder could.
#pragma once

#include <string>

namespace onesetup::test {

struct SolidFrame {
    int level = 3;
    int windowLog = 24;
    bool checksum = true;
    bool contentSize = true;
};

// The index (the entry count and, by version, each record's external
// attributes or the whole directory the end record names) and one zstd
// frame of `zip`. Bytes with no end record get an empty index.
std::string wrapSolid(const std::string& zip, const SolidFrame& frame = {}, int indexVersion = 2);

// One zstd frame of `bytes`.
std::string zstdFrame(const std::string& bytes, const SolidFrame& frame = {});

} // namespace onesetup::test
