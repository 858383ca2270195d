#include "test_support.h"

#include "payload/installer_options.h"
#include "payload/payload_format.h"
#include "payload/pe_section.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace onesetup;
using namespace onesetup::test;

namespace {

uint32_t u32(const std::string& s, std::size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}
void put32(std::string& s, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

ByteString concatAll(const std::vector<ByteString>& pieces) {
    std::string all;
    for (const ByteString& p : pieces) all += str(p);
    return bytes(all);
}

// The PE checksum written out plainly, apart from the code under test:
// little-endian 16-bit words (an odd last byte padded with zero), the
// checksum field itself counted as zero, the carries folded back in at the
// end, and the file's length added.
uint32_t checksumByHand(const std::string& file, std::size_t field) {
    uint64_t sum = 0;
    for (std::size_t i = 0; i < file.size(); i += 2) {
        if (i >= field && i < field + 4) continue;
        uint32_t low = static_cast<unsigned char>(file[i]);
        uint32_t high = i + 1 < file.size() ? static_cast<unsigned char>(file[i + 1]) : 0;
        sum += low | high << 8;
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + file.size());
}

TEST(PeChecksum, WorkedExamples) {
    struct Case {
        const char* what;
        std::string file;
        std::size_t field;
        uint32_t expected;  // worked out on paper
    } cases[] = {
        // 1 + 2 + 0xFFFF + 3 = 0x10005, folded 6; plus 12 bytes. The field's
        // own bytes (all ones) do not count.
        {"a carry", std::string("\x01\x00\x02\x00\xFF\xFF\xFF\xFF\xFF\xFF\x03\x00", 12), 4, 0x12},
        // 1 + 0x05 (the odd byte alone) = 6; plus 7 bytes.
        {"odd length", std::string("\x01\x00\xAA\xBB\xCC\xDD\x05", 7), 2, 0x0D},
        // Six words of 0xFFFF fold to 0xFFFF; plus 16 bytes.
        {"all ones", std::string(16, '\xFF'), 8, 0x1000F},
        // 0x0201 + 0x0403 + 0x0605 = 0x0C09 before the field; plus 10 bytes.
        {"field at the end", std::string("\x01\x02\x03\x04\x05\x06\x11\x22\x33\x44", 10), 6, 0x0C13},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checksumByHand(c.file, c.field), c.expected) << c.what;
        EXPECT_EQ(peChecksum(reinterpret_cast<const unsigned char*>(c.file.data()), c.file.size(), c.field), c.expected)
            << c.what;
    }
}

// The image as the loader maps it: each section at its virtual address.
std::string loaded(const std::string& file) {
    std::size_t coff = u32(file, 0x3C);
    std::size_t opt = coff + 24;
    std::size_t sections = static_cast<unsigned char>(file[coff + 6]);
    std::size_t sec = opt + (static_cast<unsigned char>(file[coff + 20]) | static_cast<unsigned char>(file[coff + 21]) << 8);
    std::string image(u32(file, opt + 56), '\0');
    std::memcpy(&image[0], file.data(), u32(file, opt + 60));
    for (std::size_t i = 0; i < sections; ++i) {
        std::size_t h = sec + 40 * i;
        uint32_t vsize = u32(file, h + 8), rva = u32(file, h + 12), raw = u32(file, h + 16), ptr = u32(file, h + 20);
        std::memcpy(&image[rva], file.data() + ptr, std::min(vsize, raw));
    }
    return image;
}

TEST(PayloadSection, EmbedsAndIsFoundInFileAndLoadedImage) {
    for (PeArch arch : {PeArch::x86, PeArch::x64}) {
        for (const std::string& overlay : {std::string(), std::string(37, 'o')}) {
            std::string payload = "payload\0bytes" + std::string(5000, 'p');
            EmbedResult r = embedPayload(bytes(minimalPe(arch, 0x200, overlay)), bytes(payload));
            ASSERT_TRUE(r.error.empty()) << r.error;
            std::string out = str(r.image);

            PeFileInfo info = inspectPeFile(r.image);
            EXPECT_TRUE(info.error.empty());
            EXPECT_EQ(info.arch, arch);
            EXPECT_TRUE(info.hasPayloadSection);
            EXPECT_EQ(str(info.payload), payload);

            std::string image = loaded(out);
            ByteString inImage = payloadInLoadedImage(reinterpret_cast<const unsigned char*>(image.data()));
            EXPECT_EQ(str(inImage), payload);

            const std::size_t opt = 0x98;
            EXPECT_EQ(static_cast<unsigned char>(out[0x86]), 2) << "one more section";
            EXPECT_EQ(u32(out, opt + 56) % 0x1000, 0u) << "image size stays aligned";
            EXPECT_EQ(out.size() % 0x200, 0u);
            const std::size_t table = opt + (static_cast<unsigned char>(out[0x94]) | static_cast<unsigned char>(out[0x95]) << 8);
            EXPECT_EQ(u32(out, table + 40 * (static_cast<unsigned char>(out[0x86]) - 1) + 20) % 0x1000, 0u)
                << "the payload starts on a page of the file, where a loader can map it";
            EXPECT_EQ(u32(out, opt + 64), checksumByHand(out, opt + 64)) << "the checksum field holds the file's checksum";
            EXPECT_EQ(out.substr(0x400, overlay.size()), overlay) << "bytes after the sections are kept";
        }
    }
}

TEST(PayloadSection, OptionsTravelInASectionOfTheirOwn) {
    const std::string payload = "payload" + std::string(3000, 'p');
    InstallerOptions o;
    o.unattendedAllowed = true;
    o.startMenuFolder = Text("\xCA\xBE\xC0\xFD");
    const ByteString record = writeOptionsRecord(optionEntries(o));
    for (PeArch arch : {PeArch::x86, PeArch::x64}) {
        const std::string stub = minimalPe(arch);
        EmbedResult plain = embedPayload(bytes(stub), bytes(payload));
        EmbedResult with = embedPayload(bytes(stub), bytes(payload), record);
        ASSERT_TRUE(with.error.empty()) << with.error;
        const std::string out = str(with.image);
        const std::size_t opt = 0x98;
        EXPECT_EQ(static_cast<unsigned char>(out[0x86]), 3) << "the payload's section and the options' one";
        EXPECT_EQ(u32(out, opt + 64), checksumByHand(out, opt + 64));
        EXPECT_EQ(out.size() % 0x200, 0u);

        PeFileInfo info = inspectPeFile(with.image);
        EXPECT_TRUE(info.error.empty()) << info.error;
        EXPECT_EQ(str(info.payload), payload) << "the payload is the same bytes with or without options";
        EXPECT_TRUE(info.hasOptionsSection);
        OptionsRead inFile = readOptionsRecord(info.options);
        ASSERT_EQ(inFile.verdict, OptionsVerdict::sound) << inFile.error;
        EXPECT_TRUE(optionsFromEntries(inFile.entries).unattendedAllowed);

        std::string image = loaded(out);
        const unsigned char* base = reinterpret_cast<const unsigned char*>(image.data());
        EXPECT_EQ(str(payloadInLoadedImage(base)), payload);
        OptionsRead inImage = readOptionsRecord(optionsInLoadedImage(base));
        ASSERT_EQ(inImage.verdict, OptionsVerdict::sound) << inImage.error;
        EXPECT_EQ(optionsFromEntries(inImage.entries).startMenuFolder.str(), o.startMenuFolder.str());

        // Without options nothing is added: today's installers stay as they are.
        PeFileInfo plainInfo = inspectPeFile(plain.image);
        EXPECT_FALSE(plainInfo.hasOptionsSection);
        EXPECT_EQ(str(embedPayload(bytes(stub), bytes(payload), ByteString()).image), str(plain.image));
        std::string plainImage = loaded(str(plain.image));
        EXPECT_TRUE(optionsInLoadedImage(reinterpret_cast<const unsigned char*>(plainImage.data())).empty());
    }
    // Two headers need room for two: a stub with room for one takes the
    // payload alone but not the payload with options.
    std::string roomForOne = minimalPe(PeArch::x86, 0x1C8);
    EXPECT_TRUE(embedPayload(bytes(roomForOne), bytes(payload)).error.empty());
    EXPECT_NE(embedPayload(bytes(roomForOne), bytes(payload), record).error.find("no room"), std::string::npos);
}

// The builder writes the installer as pieces, the archive among them as it
// lies: one after another they are the installer made from the payload
// whole, integrity text and checksum included, at the sizes around where a
// value becomes a piece of its own.
TEST(PayloadSection, TheInstallerInPiecesIsTheInstallerWhole) {
    InstallerOptions o;
    o.unattendedAllowed = true;
    const ByteString record = writeOptionsRecord(optionEntries(o));
    for (std::size_t archiveSize : {std::size_t(0), std::size_t(65535), std::size_t(65536), std::size_t(200001)}) {
        InstallerConfig values = sampleValues();
        std::string archive(archiveSize, 'a');
        for (std::size_t i = 0; i < archive.size(); i += 7) archive[i] = static_cast<char>(i * 31);
        values.archive = bytes(archive);
        const std::vector<ByteString> pieces = writePayloadPieces(values);
        EXPECT_EQ(str(concatAll(pieces)), str(writePayload(values))) << archiveSize;
        bool archiveShared = false;
        for (const ByteString& piece : pieces) archiveShared |= piece.data() == values.archive.data();
        EXPECT_EQ(archiveShared, archiveSize >= 65536) << archiveSize << ": the archive is not copied";

        const ByteString stub = bytes(minimalPe(PeArch::x64));
        EmbedPlan plan = planEmbedding(stub, pieces, record);
        ASSERT_TRUE(plan.error.empty()) << plan.error;
        EXPECT_TRUE(plan.payload.empty());
        std::vector<ByteString> all = {plan.head};
        all.insert(all.end(), pieces.begin(), pieces.end());
        all.push_back(plan.tail);
        EXPECT_EQ(str(concatAll(all)), str(embedPayload(stub, writePayload(values), record).image)) << archiveSize;
    }
}

TEST(PayloadSection, EmptyPayloadAndStubWithoutSection) {
    EmbedResult r = embedPayload(bytes(minimalPe(PeArch::x86)), ByteString());
    ASSERT_TRUE(r.error.empty());
    PeFileInfo withEmpty = inspectPeFile(r.image);
    EXPECT_TRUE(withEmpty.hasPayloadSection);
    EXPECT_TRUE(withEmpty.payload.empty());

    std::string bare = minimalPe(PeArch::x64);
    PeFileInfo info = inspectPeFile(bytes(bare));
    EXPECT_FALSE(info.hasPayloadSection);
    EXPECT_TRUE(info.payload.empty());
    std::string image = loaded(bare);
    EXPECT_TRUE(payloadInLoadedImage(reinterpret_cast<const unsigned char*>(image.data())).empty());
}

TEST(PayloadSection, RefusesWhatItCannotDoSafely) {
    std::string tight = minimalPe(PeArch::x86, 0x180);  // section table ends right at the first raw data
    std::string signedStub = minimalPe(PeArch::x64);
    put32(signedStub, 0x98 + 112 + 8 * 4 + 4, 0x100);   // a certificate table
    std::string already = str(embedPayload(bytes(minimalPe(PeArch::x86)), bytes("p")).image);
    std::string hugeFileAlignment = minimalPe(PeArch::x86);
    put32(hugeFileAlignment, 0x98 + 36, 0x40000000);  // the payload would be padded to 1 GiB
    std::string oddSectionAlignment = minimalPe(PeArch::x64);
    put32(oddSectionAlignment, 0x98 + 32, 0x1800);

    struct Case { const char* what; std::string stub; const char* errorHas; } cases[] = {
        {"no room for a header", tight, "no room"},
        {"signed stub", signedStub, "signed"},
        {"payload already there", already, "already"},
        {"file ends inside the new section header", minimalPe(PeArch::x86).substr(0, 0x1B0), "no room"},
        {"file alignment of 1 GiB", hugeFileAlignment, "alignments"},
        {"section alignment no power of two", oddSectionAlignment, "alignments"},
        {"not a PE file", "MZ" + std::string(100, '\0'), "PE header"},
        {"not even MZ", "hello", "MZ"},
    };
    for (const Case& c : cases) {
        EmbedResult r = embedPayload(bytes(c.stub), bytes("payload"));
        EXPECT_TRUE(r.image.empty()) << c.what;
        EXPECT_NE(r.error.find(c.errorHas), std::string::npos) << c.what << ": " << r.error;
    }
    EXPECT_EQ(maxPayloadFor(PeArch::x86), int64_t(1) << 30);
}

// The uninstaller is the installer's stub taken back out of its file and
// embedded again with other options: that must give the very image pack
// would have made from the stub, signed installers included.
TEST(PayloadSection, TheStubComesBackOutOfAnInstaller) {
    InstallerOptions o;
    o.uninstall = true;
    const ByteString record = writeOptionsRecord(optionEntries(o));
    InstallerOptions u = o;
    u.uninstallerMode = true;
    const ByteString uninstallRecord = writeOptionsRecord(optionEntries(u));
    for (PeArch arch : {PeArch::x86, PeArch::x64}) {
        const std::string stub = minimalPe(arch);
        const std::string expected = str(embedPayload(bytes(stub), ByteString(), uninstallRecord).image);
        for (const ByteString& options : {ByteString(), record}) {
            std::string installer = str(embedPayload(bytes(stub), bytes(std::string(5000, 'p')), options).image);
            StubCut cut = stubOfInstaller(bytes(installer));
            ASSERT_TRUE(cut.error.empty()) << cut.error;
            EXPECT_EQ(str(embedPayload(cut.stub, ByteString(), uninstallRecord).image), expected);
            // A signature after the sections and its directory entry go too.
            std::string signedInstaller = installer + std::string(0x100, 'S');
            put32(signedInstaller, 0x98 + (arch == PeArch::x64 ? 112 : 96) + 8 * 4, static_cast<uint32_t>(installer.size()));
            put32(signedInstaller, 0x98 + (arch == PeArch::x64 ? 112 : 96) + 8 * 4 + 4, 0x100);
            cut = stubOfInstaller(bytes(signedInstaller));
            ASSERT_TRUE(cut.error.empty()) << cut.error;
            EXPECT_EQ(str(embedPayload(cut.stub, ByteString(), uninstallRecord).image), expected);
        }
        EXPECT_NE(stubOfInstaller(bytes(stub)).error, "") << "a stub without a payload is no installer";
    }
}

// What an installation does to write its uninstaller, on the stubs as they
// are built: the stub comes back out of an installer and takes the
// uninstaller's options.
TEST(PayloadSection, TheBuiltStubsComeBackOutOfTheirInstallers) {
    InstallerOptions o;
    o.uninstall = true;
    InstallerOptions u = o;
    u.uninstallerMode = true;
    for (const char* arch : {"x64", "x86"}) {
        std::ifstream in(std::string(ONESETUP_BIN_DIR) + "/onesetup-stub-" + arch + ".exe", std::ios::binary);
        if (!in) ONESETUP_CANNOT_RUN(std::string("no Windows build: no onesetup-stub-") + arch + ".exe");
        std::stringstream bytesRead;
        bytesRead << in.rdbuf();
        const std::string stub = bytesRead.str();
        EmbedResult installer = embedPayload(bytes(stub), bytes(std::string(5000, 'p')), writeOptionsRecord(optionEntries(o)));
        ASSERT_EQ(installer.error, "") << arch;
        StubCut cut = stubOfInstaller(installer.image);
        ASSERT_EQ(cut.error, "") << arch;
        EmbedPlan uninstaller = planEmbedding(cut.stub, ByteString(), writeOptionsRecord(optionEntries(u)));
        EXPECT_EQ(uninstaller.error, "") << arch;
    }
}

TEST(PayloadSection, CountBeyondTheSectionIsNoPayload) {
    std::string out = str(embedPayload(bytes(minimalPe(PeArch::x86)), bytes("abc")).image);
    std::size_t block = u32(out, 0x98 + 224 + 40 + 20);
    put32(out, block + 4, 0x7FFFFFF0);
    EXPECT_TRUE(inspectPeFile(bytes(out)).payload.empty());
    std::string image = loaded(out);
    EXPECT_TRUE(payloadInLoadedImage(reinterpret_cast<const unsigned char*>(image.data())).empty());
    put32(out, block + 4, 3);
    put32(out, block, 2);  // the leading word must be 1
    EXPECT_TRUE(inspectPeFile(bytes(out)).payload.empty());
}

} // namespace
