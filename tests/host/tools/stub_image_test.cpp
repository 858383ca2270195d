// What the built stubs ask of the loader, read from their files: every DLL
// they import is one Windows loads only from the system folder (a KnownDLL)
// or common controls, which the manifest binds to the side-by-side store;
// nothing is delay-loaded; and the load configuration tells the loader to
// resolve the imports' own imports from the system folder alone. The
// uninstaller, the stub cut from an installer and given the uninstaller's
// options, carries the same.
#include "file_io.h"

#include "base/bytes.h"
#include "payload/installer_options.h"
#include "payload/payload_format.h"
#include "payload/pe_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace onesetup;

namespace {

constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kLoadConfigDirectory = 10;
constexpr uint32_t kDelayImportDirectory = 13;
constexpr uint16_t kSearchSystem32 = 0x0800;

struct Image {
    const unsigned char* p = nullptr;
    std::size_t size = 0;
    bool x64 = false;
    uint32_t directories = 0, sections = 0, sectionTable = 0;

    explicit Image(const std::string& bytes)
        : p(reinterpret_cast<const unsigned char*>(bytes.data())), size(bytes.size()) {
        const uint32_t coff = readLe32(p + 0x3C);
        const uint32_t optional = coff + 24;
        x64 = readLe16(p + optional) == 0x20B;
        directories = optional + (x64 ? 112 : 96);
        sections = readLe16(p + coff + 6);
        sectionTable = optional + readLe16(p + coff + 20);
    }
    uint32_t directoryRva(uint32_t i) const { return readLe32(p + directories + 8 * i); }
    uint32_t directorySize(uint32_t i) const { return readLe32(p + directories + 8 * i + 4); }
    // The file offset of an address, 0 when no section's file bytes hold it.
    std::size_t at(uint32_t rva) const {
        for (uint32_t i = 0; i < sections; ++i) {
            const unsigned char* s = p + sectionTable + 40 * i;
            const uint32_t va = readLe32(s + 12), rawSize = readLe32(s + 16), raw = readLe32(s + 20);
            if (rva >= va && rva < va + rawSize && raw + (rva - va) < size) return raw + (rva - va);
        }
        return 0;
    }
    std::string text(uint32_t rva) const {
        std::size_t o = at(rva);
        std::string s;
        while (o && o < size && p[o]) s += static_cast<char>(std::tolower(p[o++]));
        return s;
    }
    std::set<std::string> imports() const {
        std::set<std::string> names;
        std::size_t o = at(directoryRva(kImportDirectory));
        for (; o && o + 20 <= size && readLe32(p + o + 12) != 0; o += 20) names.insert(text(readLe32(p + o + 12)));
        return names;
    }
};

// KnownDLLs of Windows 7 to 11 that a GUI program may import, and common
// controls.
const std::set<std::string> kAllowed = {
    "advapi32.dll", "comdlg32.dll", "gdi32.dll",  "imm32.dll",  "kernel32.dll", "msvcrt.dll",  "ole32.dll",
    "oleaut32.dll", "rpcrt4.dll",   "sechost.dll", "shcore.dll", "shell32.dll",  "shlwapi.dll", "user32.dll",
    "comctl32.dll"};

void expectSystemFolderOnly(const std::string& bytes) {
    Image image(bytes);
    const std::set<std::string> imports = image.imports();
    EXPECT_TRUE(imports.count("kernel32.dll")) << "the import table was read";
    for (const std::string& name : imports) EXPECT_TRUE(kAllowed.count(name)) << name;
    EXPECT_EQ(image.directoryRva(kDelayImportDirectory), 0u) << "nothing is delay-loaded";

    const uint32_t size = image.x64 ? 96 : 64;
    ASSERT_EQ(image.directorySize(kLoadConfigDirectory), size);
    const std::size_t config = image.at(image.directoryRva(kLoadConfigDirectory));
    ASSERT_NE(config, 0u);
    ASSERT_LE(config + size, bytes.size());
    EXPECT_EQ(readLe32(image.p + config), size) << "the structure's own size";
    EXPECT_EQ(readLe16(image.p + config + (image.x64 ? 78 : 54)), kSearchSystem32) << "DependentLoadFlags";
}

TEST(StubImage, ImportsOnlySystemDllsAndResolvesTheirImportsFromTheSystemFolder) {
    for (const char* arch : {"x86", "x64"}) {
        SCOPED_TRACE(arch);
        tools::FileRead stub = tools::mapFile(std::string(ONESETUP_BIN_DIR) + "/onesetup-stub-" + arch + ".exe");
        ASSERT_EQ(stub.error, "");
        expectSystemFolderOnly(stub.bytes.toString());

        // The uninstaller an installation writes: the stub taken back out of
        // an installer and embedded again with the uninstaller's options.
        InstallerConfig config;
        config.archive = ByteString::adopt(std::string("PK"));
        config.softwareName = "abc";
        InstallerOptions options;
        options.uninstall = true;
        EmbedResult installer = embedPayload(stub.bytes, writePayload(config), writeOptionsRecord(optionEntries(options)));
        ASSERT_EQ(installer.error, "");
        StubCut cut = stubOfInstaller(installer.image);
        ASSERT_EQ(cut.error, "");
        InstallerOptions uninstaller;
        uninstaller.uninstallerMode = true;
        EmbedPlan plan = planEmbedding(cut.stub, ByteString(), writeOptionsRecord(optionEntries(uninstaller)));
        ASSERT_EQ(plan.error, "");
        expectSystemFolderOnly(plan.head.toString() + plan.payload.toString() + plan.tail.toString());
    }
}

} // namespace
