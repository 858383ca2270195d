// The stub's start as a user meets it, under Wine: a refused payload shows
// exactly one message box and ends with 0; a sound one opens the installer
// window on its agreement page.
#include "wine_session.h"

#include "gbk.h"
#include "payload/installer_options.h"
#include "payload/payload_format.h"
#include "payload/pe_section.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace onesetup;
namespace fs = std::filesystem;

namespace {

using wine::gbk;
using wine::readFile;

InstallerConfig soundValues() {
    InstallerConfig v;
    v.archive = ByteString::adopt(std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    v.softwareName = Text(gbk("示例"));
    return v;
}

class StubStart : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ONESETUP_REQUIRE_WINE();
        arch_ = GetParam();
        if (arch_ == "x86" && !wine::canRun32Bit()) ONESETUP_CANNOT_RUN("32-bit Windows programs cannot run here");
        dir_ = fs::path(ONESETUP_WINE_WORK) / (arch_ + "-" + std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        placesBefore_ = installPlaces();
    }

    // Every name in the folders a started installer could write to: the
    // drive's root and the program-files folders it proposes to install in
    // (where it writes the archive file and the application's folder).
    static std::set<std::string> installPlaces() {
        const fs::path driveC = fs::path(wine::prefix()) / "drive_c";
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(driveC)) names.insert(e.path().string());
        for (const char* folder : {"Program Files", "Program Files (x86)"}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(driveC / folder, ec); !ec && it != fs::end(it);
                 it.increment(ec))
                names.insert(it->path().string());
        }
        return names;
    }

    // Writes the stub of this arch carrying `payload` (or none) as NAME.
    std::string installer(const std::string& name, const ByteString* payload, const ByteString& options = {}) {
        std::string stub = readFile(std::string(ONESETUP_BIN_DIR) + "/onesetup-stub-" + arch_ + ".exe");
        EXPECT_FALSE(stub.empty());
        std::string out = stub;
        if (payload) {
            EmbedResult r = embedPayload(ByteString::adopt(stub), *payload, options);
            EXPECT_EQ(r.error, "");
            out = r.image.toString();
        }
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << out;
        return path;
    }

    wine::Report start(const std::string& path, const std::string& press = "press-ok") {
        return wine::run(std::string(ONESETUP_BIN_DIR) + "/windows-x64/wine_driver.exe",
                         {"run", wine::windowsPath(path), press});
    }

    void expectRefusal(const wine::Report& r, const std::string& text) {
        EXPECT_EQ(r.first("windows"), "1") << r.raw;
        EXPECT_EQ(r.first("class"), "#32770") << r.raw;
        EXPECT_EQ(r.first("caption"), wine::hex(gbk("安装程序已经损坏"))) << r.raw;
        EXPECT_EQ(r.all("text"), std::vector<std::string>{wine::hex(text)}) << r.raw;
        EXPECT_EQ(r.all("button"), std::vector<std::string>{"1 " + wine::hex(gbk("确定"))}) << r.raw;
        EXPECT_EQ(r.first("icon"), "error") << r.raw;
        EXPECT_EQ(r.first("exit"), "0") << r.raw;
    }

    void expectNothingWritten() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names.size(), 1u) << "only the installer itself";
        const std::set<std::string> after = installPlaces();
        for (const std::string& name : after)
            EXPECT_TRUE(placesBefore_.count(name)) << "written where the installer installs: " << name;
    }

    std::string arch_;
    fs::path dir_;
    std::set<std::string> placesBefore_;
};

TEST_P(StubStart, AlteredPayloadIsRefusedAsIncomplete) {
    std::string p = writePayload(soundValues()).toString();
    p[30] ^= 0x20;
    ByteString payload = ByteString::adopt(p);
    std::string computed = loadInstallerConfig(payload).computedIntegrity.str();
    wine::Report r = start(installer("setup-altered.exe", &payload));
    expectRefusal(r, "setup-altered.exe\r\n" + computed + "\r\n" + gbk("安装程序不完整！无法安装，请重新下载！"));
    expectNothingWritten();
}

TEST_P(StubStart, PayloadWithoutArchiveIsRefusedAsDamaged) {
    InstallerConfig v = soundValues();
    v.archive = ByteString();
    ByteString payload = writePayload(v);
    wine::Report r = start(installer("setup-noarchive.exe", &payload));
    expectRefusal(r, "setup-noarchive.exe\r\n\r\n" + gbk("安装程序已经损坏！无法安装，请重新下载！"));
    expectNothingWritten();
}

// What both builds do with the same code is shown by one: each 32-bit start
// costs a minute. A bare stub meets the same refusal as an altered payload,
// and the options record is read by the same code on both.
class BareStubStart : public StubStart {};

TEST_P(BareStubStart, StubWithoutPayloadIsRefusedAsIncomplete) {
    std::string computed = loadInstallerConfig(ByteString()).computedIntegrity.str();
    wine::Report r = start(installer("bare.exe", nullptr));
    expectRefusal(r, "bare.exe\r\n" + computed + "\r\n" + gbk("安装程序不完整！无法安装，请重新下载！"));
}

TEST_P(StubStart, SoundPayloadOpensTheAgreementPageAndEscEndsWithZero) {
    InstallerConfig v = soundValues();
    v.agreementTitle = Text(gbk("示例许可协议"));
    ByteString payload = writePayload(v);
    wine::Report r = start(installer("setup-sound.exe", &payload), "press-esc");
    EXPECT_EQ(r.first("windows"), "1") << r.raw;
    EXPECT_EQ(r.first("class"), "OneSetupWindow") << r.raw;
    EXPECT_EQ(r.first("caption"), wine::hex(gbk("示例许可协议"))) << r.raw;
    EXPECT_EQ(r.first("exit"), "0") << r.raw;
    expectNothingWritten();
}

TEST_P(BareStubStart, OptionsRecordIsReadAndADamagedOneRefused) {
    InstallerConfig v = soundValues();
    v.agreementTitle = Text(gbk("示例许可协议"));
    ByteString payload = writePayload(v);
    // A key no installer knows yet: the record is sound and changes nothing.
    std::string record = writeOptionsRecord({{static_cast<OptionKey>(0x7F00), ByteString::copyOf("x", 1)}}).toString();
    wine::Report sound = start(installer("setup-options.exe", &payload, ByteString::copyOf(record.data(), record.size())),
                               "press-esc");
    EXPECT_EQ(sound.first("class"), "OneSetupWindow") << sound.raw;
    EXPECT_EQ(sound.first("caption"), wine::hex(gbk("示例许可协议"))) << sound.raw;
    EXPECT_EQ(sound.first("exit"), "0") << sound.raw;

    record[record.size() - 1] ^= 1;
    wine::Report damaged = start(installer("setup-bad-options.exe", &payload, ByteString::copyOf(record.data(), record.size())));
    expectRefusal(damaged, "setup-bad-options.exe\r\n\r\n" + gbk("安装程序已经损坏！无法安装，请重新下载！"));
}

INSTANTIATE_TEST_SUITE_P(Arch, StubStart, ::testing::Values("x64", "x86"),
                         [](const auto& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Arch, BareStubStart, ::testing::Values("x64"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
