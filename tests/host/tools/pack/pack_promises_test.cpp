// What pack and the command line promise a publisher beyond a sound
// installer: a reproducible build or an error, every problem of a run in
// that run, limits named before time is spent, and help for every command.
#include "pack_files.h"
#include "zip_builder.h"
#include "test_support.h"

#include "app_tree.h"
#include "gbk.h"
#include "pack_steps.h"

#include "payload/pe_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace onesetup;
using namespace onesetup::test;
namespace fs = std::filesystem;

namespace {

// Seconds stays -1 both for a variable that is unset or empty and for one that is refused, so only
// the error text tells the two apart. Leading zeros don't count towards the size: 0001700000000 is
// 1700000000. The upper end, 4294967295, is the largest 32-bit number and is still taken; one more
// is refused.
TEST(SourceDateEpoch, OnlyAPlainNumberOfSecondsTheFormatsHoldIsTaken) {
    struct Case { const char* value; int64_t seconds; const char* error; } cases[] = {
        {nullptr, -1, ""},
        {"", -1, ""},
        {"1700000000", 1700000000, ""},
        {"0", 0, ""},
        {"0001700000000", 1700000000, ""},
        {"4294967295", 4294967295, ""},
        {"garbage", -1, "SOURCE_DATE_EPOCH: \"garbage\" is not a number of seconds"},
        {"-1", -1, "SOURCE_DATE_EPOCH: \"-1\" is not a number of seconds"},
        {" 1700000000", -1, "SOURCE_DATE_EPOCH: \" 1700000000\" is not a number"},
        {"1700000000abc", -1, "is not a number of seconds"},
        {"1e9", -1, "is not a number of seconds"},
        {"1700000000.5", -1, "is not a number of seconds"},
        {"4294967296", -1, "SOURCE_DATE_EPOCH: 4294967296 is past 4294967295"},
        {"99999999999999999999999", -1, "is past 4294967295"},
    };
    for (const Case& c : cases) {
        const tools::SourceDateEpoch e = tools::readSourceDateEpoch(c.value);
        // A null value stands for an unset variable, and a std::string must not be built from a
        // null pointer, so the messages show "(unset)" instead.
        const std::string shown = c.value ? c.value : "(unset)";
        EXPECT_EQ(e.seconds, c.seconds) << shown;
        // The table may hold just a part of the expected message, which is searched for. An empty
        // entry is stricter: no error at all may be reported.
        if (*c.error) EXPECT_NE(e.error.find(c.error), std::string::npos) << shown << ": " << e.error;
        else EXPECT_EQ(e.error, "") << shown;
    }
}

// Both limits are inclusive: a payload of exactly the limit gives no message, one byte more does.
// The x64 limit is 2147483648 - 1048576 = 2146435072 bytes.
TEST(PayloadLimit, NamesTheLimitAndTheArchThatTakesIt) {
    // `says` lists parts the message must hold, `never` parts it must not. The last row is past
    // both limits, so the x86 message must not go on to offer x64 as a way out.
    struct Case { int64_t size; PeArch arch; std::vector<std::string> says, never; } cases[] = {
        {kMaxPayloadX86, PeArch::x86, {}, {}},
        {kMaxPayloadX86 + 1, PeArch::x86,
         {"the payload is 1073741825 bytes", "x86 stub's limit of 1 GiB (1073741824 bytes)",
          "--arch x64 takes up to 2 GiB - 1 MiB (2146435072 bytes)"},
         {"no stub"}},
        {kMaxPayloadX64, PeArch::x64, {}, {}},
        {kMaxPayloadX64 + 1, PeArch::x64, {"x64 stub's limit of 2 GiB - 1 MiB", "no stub takes more"}, {"--arch"}},
        {kMaxPayloadX64 + 1, PeArch::x86,
         {"x86 stub's limit of 1 GiB", "past the 2 GiB - 1 MiB (2146435072 bytes) of --arch x64 too", "no stub takes more"},
         {"takes up to"}},
    };
    for (const Case& c : cases) {
        const std::string m = tools::payloadLimitProblem(c.size, c.arch);
        SCOPED_TRACE(std::to_string(c.size) + " " + peArchName(c.arch) + ": " + m);
        // An empty `says` means the size fits, and then the message itself must be empty; a row
        // with expected parts must give some message.
        EXPECT_EQ(m.empty(), c.says.empty());
        for (const std::string& s : c.says) EXPECT_NE(m.find(s), std::string::npos) << s;
        for (const std::string& s : c.never) EXPECT_EQ(m.find(s), std::string::npos) << s;
    }
}

// A payload counted without being written is the size writing it gives.
TEST(PayloadLimit, TheCountedSizeIsTheWrittenOne) {
    // The fields differ in kind and length: GBK text, text with a line break, and an archive of
    // 70000 bytes, more than a 16-bit length can count.
    InstallerConfig values;
    values.softwareName = Text(gbk("示例"));
    values.agreementText = Text(gbk("第一行\r\n第二行"));
    const std::string archive(70000, 'z');
    values.archive = ByteString::copyOf(archive.data(), archive.size());
    EXPECT_EQ(tools::payloadSizeOf(values), writePayload(values).size());
    // Setting one more field must move both sizes alike, so the count can't be right merely for
    // the first set of fields.
    values.icon = ByteString::copyOf(archive.data(), 123);
    EXPECT_EQ(tools::payloadSizeOf(values), writePayload(values).size());
}

// An empty firstNonGbk means that every character can be written in GBK. Bytes that form no valid
// sequence are shown as \xNN each, while valid ones stay as they are, even a character that GBK
// lacks.
TEST(Utf8Names, ABrokenSequenceIsNotValidUtf8NotACharacterOutsideGbk) {
    // In the second row the lead byte C3 needs a continuation byte from 80 to BF, and E9 is none.
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the escape \xE9.
    struct Case { std::string utf8, firstNonGbk, shown; } cases[] = {
        {"\xC3\xA9t\xC3\xA9", "", "\xC3\xA9t\xC3\xA9"},   // é is in GBK
        {"a\xC3\xE9" "b", "not valid UTF-8", "a\\xC3\\xE9b"},  // é's lead byte without its continuation
        {"\xE4\xB8", "not valid UTF-8", "\\xE4\\xB8"},          // cut short
        {"\xC0\xAF", "not valid UTF-8", "\\xC0\\xAF"},          // overlong "/"
        {"示例😀", "U+1F600 😀", "示例😀"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools::firstNonGbkCharacter(c.utf8), c.firstNonGbk) << c.shown;
        EXPECT_EQ(tools::withBadBytesShown(c.utf8), c.shown);
    }
}

// The outcome of one run of the tool, with standard output and standard error kept apart so that a
// test can require one of them to be empty.
struct ToolRun {
    int exitCode;
    std::string out, err;
};

// Runs the real command-line tool in a folder of its own for each test. SetUp lays out a stub and
// a one-file application, pack() writes the settings and builds Setup.exe from them, and run()
// takes any other command line.
class PackPromises : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders. Process ids are reused, so a folder left by an earlier run is removed
        // before this one is made.
        dir_ = fs::temp_directory_path() / ("onesetup-promises-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        spit(dir_ / "stub.exe", peWithResources(PeArch::x86));
        // kSettings names this file as run.program, so a test that removes or renames it needs
        // settings without that line.
        spit(dir_ / "app" / "hello.exe", "MZ hello");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The line goes through the shell: `args` may hold quotes, as in --stub '' for an empty value,
    // and `env` may be an assignment or a command such as env -u NAME. The cd makes relative names
    // resolve in the test's folder.
    ToolRun run(const std::string& args, const std::string& env = "") {
        const std::string cmd = "cd " + dir_.string() + " && " + env + " " + ONESETUP_TOOL + " " + args + " >" +
                                (dir_ / "out").string() + " 2>" + (dir_ / "err").string();
        const int status = std::system(cmd.c_str());
        // std::system gives a wait status, not an exit code. A tool ended by a signal comes back
        // as the shell's 128 plus the signal, or as -1 here, so a crash does not pass for the exit
        // code 1 that the refusals expect.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
    }

    // setup.toml is replaced at each call and stays afterwards, so a later run() can use the same
    // settings. The output is Setup.exe each time, which makes its absence the sign that a refused
    // run wrote nothing.
    ToolRun pack(const std::string& settings, const std::string& env = "", const std::string& stub = "stub.exe") {
        spit(dir_ / "setup.toml", settings);
        return run("pack setup.toml -o Setup.exe --stub " + stub, env);
    }

    fs::path dir_;
};

// The text ends inside the [run] table, so whatever a test appends must open a table of its own,
// as the [version] cases do.
const char kSettings[] = "name = \"示例\"\nfolder = \"app\"\n[run]\nprogram = \"hello.exe\"\n";

// The refused values come first because they check that there is no Setup.exe; the run with an
// empty value succeeds and leaves one behind.
TEST_F(PackPromises, ABadSourceDateEpochIsAnErrorNotTheRealTimes) {
    for (const char* value : {"garbage", "1700000000.5", "4294967296"}) {
        ToolRun r = pack(kSettings, std::string("SOURCE_DATE_EPOCH='") + value + "'");
        EXPECT_EQ(r.exitCode, 1) << value << "\n" << r.err;
        EXPECT_NE(r.err.find("onesetup: SOURCE_DATE_EPOCH: "), std::string::npos) << value << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "Setup.exe")) << value;
    }
    ToolRun empty = pack(kSettings, "SOURCE_DATE_EPOCH=");
    EXPECT_EQ(empty.exitCode, 0) << "set but empty counts as unset";
    const std::string warning = "warning: SOURCE_DATE_EPOCH is set but empty";
    EXPECT_NE(empty.err.find(warning), std::string::npos) << empty.err;
    // The first and the last place of the warning are the same only when it appears once.
    EXPECT_EQ(empty.err.find(warning), empty.err.rfind(warning)) << "once\n" << empty.err;
    // env -u takes the variable away even when the environment that started the tests has it set;
    // only then does "unset" hold for this run.
    EXPECT_EQ(pack(kSettings, "env -u SOURCE_DATE_EPOCH").err.find("SOURCE_DATE_EPOCH"), std::string::npos);
}

// A link to nothing or a link loop in the application folder is named and
// passed over: the run still names every other problem.
TEST_F(PackPromises, AnEntryThatCannotBeReadStopsNoOtherCheck) {
    // A symbolic link can be made without its target, which gives the link to nothing; the next
    // two links point at each other and never reach a file.
    fs::create_symlink("nowhere.txt", dir_ / "app" / "dangling.txt");
    fs::create_symlink("loop-b", dir_ / "app" / "loop-a");
    fs::create_symlink("loop-a", dir_ / "app" / "loop-b");
    spit(dir_ / "app" / "甲😀.txt", "x");
    ToolRun r = pack("name = \"示例\"\nfolder = \"app\"\n[run]\nprogram = \"nope.exe\"\n");
    EXPECT_EQ(r.exitCode, 1);
    // The settings say only "app", but the unreadable entries are reported by their full path.
    // Names meant for the archive are shown from the top folder 示例 instead.
    for (const std::string line : {"cannot read " + (dir_ / "app" / "dangling.txt").string(),
                                   "cannot read " + (dir_ / "app" / "loop-a").string(),
                                   std::string("(a link to nothing, or a loop)"),
                                   std::string("the file name 示例/甲😀.txt cannot be written in GBK"),
                                   std::string("run.program: nope.exe is not in the application")})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "Setup.exe"));
}

// Three runs for three bad names was the old way; each is named at once, and
// the checks of the archive still run.
TEST_F(PackPromises, EveryBadNameAndAMissingProgramInOneRun) {
    // These are all legal file names on the host, so only pack's own checks can refuse them. They
    // cover four faults: a character GBK lacks (twice), a backslash, broken UTF-8 and a Windows
    // device name, which stays one even with an extension.
    for (const std::string name : {"甲😀.txt", "乙😀.txt", "a\\b.txt", "a\xC3\xE9.txt", "nul.txt"})
        spit(dir_ / "app" / name, "x");
    ToolRun r = pack("name = \"示例\"\nfolder = \"app\"\n[run]\nprogram = \"nope.exe\"\n");
    EXPECT_EQ(r.exitCode, 1);
    for (const char* line : {"the file name 示例/甲😀.txt cannot be written in GBK (U+1F600 😀)",
                             "the file name 示例/乙😀.txt cannot be written in GBK (U+1F600 😀)",
                             "示例/a\\b.txt: holds a \\", "the file name 示例/a\\xC3\\xE9.txt is not valid UTF-8",
                             "示例/nul.txt: the part \"nul.txt\" is a Windows device name",
                             "run.program: nope.exe is not in the application"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "Setup.exe"));
}

// Sparse files: the refusal must come from the size alone, before a byte of
// them is read.
TEST_F(PackPromises, AFileOf4GiBOrMoreIsRefusedBeforeCompressing) {
    // The first size, 4294967295, is one past the largest accepted: ZIP reserves that value in a
    // 32-bit size field to point to a Zip64 record. The second, 5368709120, does not fit in 32
    // bits, so a size cut to 32 bits would look like 1 GiB and pass.
    for (const uintmax_t size : {uintmax_t(0xFFFFFFFF), uintmax_t(5) << 30}) {
        spit(dir_ / "app" / "data" / "big.bin", "");
        // Growing an empty file this way writes no data, so the test itself takes neither the time
        // nor the disk space.
        fs::resize_file(dir_ / "app" / "data" / "big.bin", size);
        const auto start = std::chrono::steady_clock::now();
        ToolRun r = pack(kSettings);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(r.exitCode, 1) << size;
        EXPECT_NE(r.err.find("示例/data/big.bin: " + std::to_string(size) +
                             " bytes; a file in the installer's archive (a ZIP without Zip64) holds at most 4294967294 bytes"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Zip64 file"), std::string::npos) << r.err;
        // Reading and compressing gigabytes would take far longer than the check of a size; the
        // bound is wide so that a slow machine does not fail it.
        EXPECT_LT(seconds.count(), 20) << "the file was read";
        EXPECT_FALSE(fs::exists(dir_ / "Setup.exe"));
    }
    // Nor is its neighbour compressed first: --verbose names each file as
    // it is packed, and none is.
    spit(dir_ / "app" / "data" / "neighbour.bin", std::string(1000, 'n'));
    // This uses the setup.toml left by the last pack() and the 5 GiB big.bin still in place, so
    // the run must fail again, now with a small file beside it.
    ToolRun r = run("pack setup.toml -o Setup.exe --stub stub.exe --verbose");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.find("  示例/data/neighbour.bin\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("  示例/hello.exe\n"), std::string::npos) << r.err;
}

// What the command line gives twice or empty is refused, never quietly
// read as one of the two or as not given; an empty folder for unpack is a
// usage error, not an abort.
TEST_F(PackPromises, TwiceOrEmptyOnTheCommandLineIsAUsageError) {
    // The unpack cases need a real installer to name. Without it they could fail for the missing
    // file and not for their arguments.
    ASSERT_EQ(pack(kSettings).exitCode, 0);
    // Short and long forms count as one option: -v with --verbose is --verbose given twice, and -q
    // conflicts with -v just as --quiet does with --verbose.
    struct Case { const char* args; const char* error; } cases[] = {
        {"pack setup.toml -o a.exe -o b.exe --stub stub.exe", "onesetup: -o is given twice; give it once\n"},
        {"pack setup.toml -o a.exe --stub stub.exe --stub stub.exe", "onesetup: --stub is given twice"},
        {"pack setup.toml -o a.exe --stub ''", "onesetup: --stub is given an empty value\n"},
        {"pack setup.toml -o '' --stub stub.exe", "onesetup: -o is given an empty value\n"},
        {"pack setup.toml -o a.exe --stub stub.exe --verbose --verbose", "onesetup: --verbose is given twice; give it once\n"},
        {"pack setup.toml -o a.exe --stub stub.exe -v --verbose", "onesetup: --verbose is given twice"},
        {"pack setup.toml -o a.exe --stub stub.exe --best --best", "onesetup: --best is given twice; give it once\n"},
        {"pack setup.toml -o a.exe --stub stub.exe -q -q", "onesetup: -q is given twice"},
        {"pack setup.toml -o a.exe --stub stub.exe --verbose --quiet", "onesetup: --verbose and --quiet both given; give one\n"},
        {"pack setup.toml -q -o a.exe --stub stub.exe -v", "onesetup: --verbose and --quiet both given"},
        {"unpack Setup.exe ''", "onesetup: unpack: the folder's name is empty"},
        {"unpack '' project", "onesetup: unpack: the installer's name is empty"},
        {"unpack Setup.exe project extra",
         "onesetup: unpack takes one installer and one folder, not 3 names (\"Setup.exe\", \"project\", \"extra\")\n"},
        {"unpack Setup.exe project --without-options --without-options",
         "onesetup: option --without-options given twice; give it once\n"},
        {"unpack Setup.exe", "onesetup: unpack needs INSTALLER.exe DIR\n"},
    };
    for (const Case& c : cases) {
        ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << "\n" << r.err;
        // The arguments must be refused before anything is written, so neither of two given
        // outputs may exist, nor the folder unpack would fill.
        EXPECT_FALSE(fs::exists(dir_ / "a.exe")) << c.args;
        EXPECT_FALSE(fs::exists(dir_ / "b.exe")) << c.args;
        EXPECT_FALSE(fs::exists(dir_ / "project")) << c.args;
    }
}

// An output that is a file of the application folder is refused by that
// alone: the file is not also left out and reported missing.
TEST_F(PackPromises, AnOutputInsideTheApplicationIsRefusedInOneLine) {
    // pack() always names Setup.exe as the output, so this test writes the settings and the
    // command line itself.
    spit(dir_ / "setup.toml", kSettings);
    ToolRun r = run("pack setup.toml -o app/hello.exe --stub stub.exe");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("-o: app/hello.exe is a file of the application folder"), std::string::npos) << r.err;
    // hello.exe is both the output and run.program. Leaving it out of the archive as the output
    // would make the program look missing, a second message for the same mistake.
    EXPECT_EQ(r.err.find("run.program"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("left out"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir_ / "app" / "hello.exe"), "MZ hello");
}

// On a terminal, pack shows a progress line a few times a second, not one
// per file: thousands of files must not write thousands of lines.
TEST_F(PackPromises, ProgressOnATerminalIsThrottled) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) ONESETUP_CANNOT_RUN("no script(1) for a terminal");
    // With hello.exe from SetUp this makes 3001 files, the total looked for in the last progress
    // line.
    for (int i = 0; i < 3000; ++i) spit(dir_ / "app" / "many" / (std::to_string(i) + ".txt"), "x");
    spit(dir_ / "setup.toml", kSettings);
    // script(1) runs the tool on a pseudo-terminal, since output sent straight to a file would not
    // count as one. Its -e passes on the tool's exit code, which the ASSERT below relies on, and
    // its own record goes to /dev/null.
    const std::string cmd = "cd " + dir_.string() + " && script -qec '" + std::string(ONESETUP_TOOL) +
                            " pack setup.toml -o Setup.exe --stub stub.exe' /dev/null >" + (dir_ / "tty").string() +
                            " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir_ / "tty");
    const std::string shown = slurp(dir_ / "tty");
    std::size_t lines = 0;
    // Counting the word and not the line ends works whether a progress line is ended by a newline
    // or overwritten after a carriage return.
    for (std::size_t at = shown.find("packing "); at != std::string::npos; at = shown.find("packing ", at + 1)) ++lines;
    EXPECT_GE(lines, 1u) << shown;
    EXPECT_LT(lines, 300u) << "one line per file";
    // Throttling may drop any line in between but not the final one, or the display would stop
    // short of the total.
    EXPECT_NE(shown.find("packing 3001/3001 files"), std::string::npos) << "the last one is shown";
}

// A ready ZIP whose one file is `size` zero bytes, stored: sparse on disk,
// so that a payload past a stub's limit costs no gigabytes of writing.
void writeSparseZip(const fs::path& path, const std::string& folder, const std::string& file, uint32_t size) {
    std::string zeros(1 << 20, '\0');
    // The checksum is built up over one 1 MiB buffer used again and again, so the zeros are never
    // all in memory. A size of 1073745920 takes 1024 full rounds and a last one of 4096 bytes.
    uLong crc = crc32(0, nullptr, 0);
    for (uint32_t left = size; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(zeros.size()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), n);
        left -= n;
    }
    // Method 0 means stored, so the compressed and the plain size are the same number, written
    // twice. The parameters shadow the outer crc and size, which lets the folder's entry pass
    // zeros.
    auto local = [](const std::string& name, uint32_t crc, uint32_t size) {
        return le32(0x04034b50) + le16(20) + le16(0) + le16(0) + le16(kDosTime) + le16(kDosDate) + le32(crc) +
               le32(size) + le32(size) + le16(static_cast<uint16_t>(name.size())) + le16(0) + name;
    };
    // The central entry repeats the local fields and adds the attributes, 0x10 for a folder and
    // 0x20 for a file, and the offset of the entry's local header.
    auto central = [](const std::string& name, uint32_t crc, uint32_t size, uint32_t attributes, uint32_t offset) {
        return le32(0x02014b50) + le16(20) + le16(20) + le16(0) + le16(0) + le16(kDosTime) + le16(kDosDate) +
               le32(crc) + le32(size) + le32(size) + le16(static_cast<uint16_t>(name.size())) + le16(0) + le16(0) +
               le16(0) + le16(0) + le32(attributes) + le32(offset) + name;
    };
    const std::string head = local(folder, 0, 0) + local(file, static_cast<uint32_t>(crc), size);
    // A folder has no data, so the file's header follows the folder's directly. For 示例/, five
    // bytes in GBK, that is 30 + 5 = 35.
    const uint32_t fileOffset = static_cast<uint32_t>(local(folder, 0, 0).size());
    // The sum is made in 64 bits so that it cannot wrap here, but the end record holds it in 32.
    // Callers must keep `size` far enough below 4 GiB for the headers to fit too.
    const uint64_t dataEnd = head.size() + uint64_t(size);
    const std::string directory = central(folder, 0, 0, 0x10, 0) + central(file, static_cast<uint32_t>(crc), size, 0x20, fileOffset);
    const std::string end = le32(0x06054b50) + le16(0) + le16(0) + le16(2) + le16(2) +
                            le32(static_cast<uint32_t>(directory.size())) + le32(static_cast<uint32_t>(dataEnd)) + le16(0);
    // The order matters: the headers are written, the file is grown to leave a hole that reads as
    // zeros, and the directory is appended behind it. Opening without `app` would empty the file
    // and lose both.
    spit(path, head);
    fs::resize_file(path, dataEnd);
    std::ofstream(path, std::ios::binary | std::ios::app) << directory << end;
}

TEST_F(PackPromises, APayloadPastTheStubsLimitNamesItAndTheArchThatTakesIt) {
    // The archive alone is 4096 bytes past the x86 limit, so the payload is too, whatever its
    // other fields add, while it stays well within what x64 takes.
    writeSparseZip(dir_ / "big.zip", gbk("示例/"), gbk("示例/big.bin"), uint32_t(kMaxPayloadX86) + 4096);
    ToolRun r = pack("name = \"示例\"\nzip = \"big.zip\"\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("onesetup: the payload is "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("past the x86 stub's limit of 1 GiB (1073741824 bytes); --arch x64 takes up to"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "Setup.exe"));
}

// A name flagged as UTF-8 whose bytes are not: the name is shown, not
// misread as a character GBK lacks.
TEST_F(PackPromises, AReadyZipNameThatIsNotUtf8IsNamedSo) {
    // C3 E9 is a sound pair in GBK. Flag 0x0800, ZIP's mark for a name in UTF-8, is what makes
    // these bytes broken, as E9 cannot continue the sequence that C3 begins.
    ZipItem broken = fileItem(gbk("示例/") + "caf\xC3\xE9.txt", "x");
    broken.flags = 0x0800;
    spit(dir_ / "ready.zip", buildZip({folderItem(gbk("示例/")), broken}));
    ToolRun r = pack("name = \"示例\"\nzip = \"ready.zip\"\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is flagged as UTF-8 but is not valid UTF-8"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("caf\\xC3\\xE9.txt"), std::string::npos) << r.err;
    // U+00E9 is é, the character a lenient reader might make of the byte E9.
    EXPECT_EQ(r.err.find("U+00E9"), std::string::npos) << r.err;
}

TEST_F(PackPromises, AStubThatIsNoExecutableIsNamedSo) {
    spit(dir_ / "readme.txt", "just text");
    ToolRun r = pack(kSettings, "", "readme.txt");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("onesetup: --stub: readme.txt is not a Windows executable (no MZ header)"), std::string::npos)
        << r.err;
    // The wrong kind of file is the one cause to name; a complaint about the stub's execution
    // level would only follow from it.
    EXPECT_EQ(r.err.find("privileges"), std::string::npos) << r.err;
}

TEST_F(PackPromises, TheSummaryCountsEntriesInGoodEnglish) {
    // The settings here have no [run] table because hello.exe is gone. The application's top
    // folder is an entry itself, so an empty application counts 1 and one file makes it 2.
    fs::remove_all(dir_ / "app");
    fs::create_directories(dir_ / "app");
    ToolRun one = pack("name = \"示例\"\nfolder = \"app\"\n");
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_NE(one.err.find(", 1 archive entry)"), std::string::npos) << one.err;
    spit(dir_ / "app" / "hello.exe", "MZ");
    ToolRun two = pack("name = \"示例\"\nfolder = \"app\"\n");
    EXPECT_NE(two.err.find(", 2 archive entries)"), std::string::npos) << two.err;
}

TEST_F(PackPromises, VersionTextsRefuseControlCharacters) {
    // The backslashes are doubled so that the escape reaches the TOML parser as text. A real NUL
    // in the literal would end the C string early and cut the line short.
    struct Case { const char* line; const char* error; } cases[] = {
        {"company = \"示例\\u0000公司\"", "version.company: holds the control character U+0000 (NUL)"},
        {"copyright = \"© 2026\\n示例公司\"", "version.copyright: holds the control character U+000A"},
        {"description = \"安装\\t程序\"", "version.description: holds the control character U+0009"},
        {"product_name = \"示例\\u007f\"", "version.product_name: holds the control character U+007F"},
    };
    for (const Case& c : cases) {
        ToolRun r = pack(std::string(kSettings) + "[version]\n" + c.line + "\n");
        EXPECT_EQ(r.exitCode, 1) << c.line;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.line << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "Setup.exe")) << c.line;
    }
}

TEST_F(PackPromises, EveryCommandAnswersHelpAndNoneTakesItForAName) {
    // No settings file or installer exists in this test, so a command that tried to do its work
    // before looking for the help option would fail.
    for (const char* command : {"pack", "init", "unpack", "payload", "embed", "inspect", "extract"})
        for (const char* help : {"--help", "-h"}) {
            ToolRun r = run(std::string(command) + " " + help);
            EXPECT_EQ(r.exitCode, 0) << command << " " << help << "\n" << r.err;
            EXPECT_NE(r.out.find(std::string("onesetup ") + command), std::string::npos) << command << "\n" << r.out;
            EXPECT_EQ(r.err, "") << command << " " << help;
        }
    EXPECT_FALSE(fs::exists(dir_ / "--help")) << "init made a folder named --help";
    EXPECT_FALSE(fs::exists(dir_ / "-h"));
    // Setup.exe was never built here: exit code 0 shows that help is also found after a name, and
    // before that name is opened.
    ToolRun later = run("inspect Setup.exe --help");
    EXPECT_EQ(later.exitCode, 0) << later.err;
}

TEST_F(PackPromises, VersionIsPrinted) {
    ToolRun r = run("--version");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // rfind with position 0 matches only at the very start, so nothing may be printed before the
    // name. The digit check below accepts any version number and needs no change at a release.
    EXPECT_EQ(r.out.rfind("onesetup ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find_first_of("0123456789"), std::string::npos) << r.out;
}

TEST_F(PackPromises, InitNeedsExactlyOneFolderName) {
    // An unknown option is refused both in place of the folder's name and after a good one. The -x
    // row also pins the hint for a folder that really has such a name, ./-x, and the usage that
    // follows.
    struct Case { const char* args; const char* error; } cases[] = {
        {"init \"\"", "init: the folder name is empty"},
        {"init a b", "init takes one folder, not 2"},
        {"init", "init needs a folder"},
        {"init -x", "onesetup: unknown option -x (a folder of that name is ./-x)\nusage:\n  onesetup init DIR\n"},
        {"init --bogus", "onesetup: unknown option --bogus"},
        {"init new --bogus", "onesetup: unknown option --bogus"},
    };
    for (const Case& c : cases) {
        ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << "\n" << r.err;
    }
    // An empty name joined to the current folder is that folder itself, which run() has set to
    // dir_, so a stray project file would turn up here.
    EXPECT_FALSE(fs::exists(dir_ / "onesetup.toml")) << "init \"\" wrote into the current folder";
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    // "new" is a valid name followed by a bad option: the whole command line must be checked
    // before the folder is made.
    for (const char* made : {"-x", "--bogus", "new"}) EXPECT_FALSE(fs::exists(dir_ / made)) << "init made " << made;
}

} // namespace
