// The onesetup command as a publisher runs it.
#include "test_support.h"

#include "file_io.h"
#include "payload/installer_options.h"
#include "payload/integrity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace onesetup;
using namespace onesetup::test;
namespace fs = std::filesystem;

namespace {

// Takes its argument by value, so trimming leaves the caller's string alone. An empty string, or
// one made of newlines alone, comes back empty.
std::string withoutTrailingNewlines(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// One finished run of the tool. The exit code is -1 when the shell did not exit normally, so no
// expected code can match it by accident.
struct ToolRun {
    int exitCode;
    std::string out, err;
};

// Each test works in a folder of its own, made in SetUp and removed in TearDown. The helpers take
// bare file names and resolve them inside that folder, so what one test writes is not seen by
// another.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id together with the test name keeps apart test programs that run at the
        // same time, and tests within one program.
        dir_ = fs::temp_directory_path() / ("onesetup-tool-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died earlier may have left a folder under the same name, since process ids
        // are reused. Its files could make a check for a missing output fail.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The small x86 stub that the embedding tests pass with --stub, so they do not depend on a
        // really built one.
        write("stub-x86.exe", minimalPe(PeArch::x86));
    }
    void TearDown() override {
        // This comes before the removal because a folder that is a mount point cannot be deleted.
        // It runs after every test, also after those that mounted nothing there.
        unmountTmpfs(path("full"));
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of the statement and
        // the next command sees the whole file. An existing file is replaced.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // Returns the bytes unchanged, and an empty string when the file does not exist. A test for
    // which that difference matters has to ask fs::exists.
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs the tool through the shell and collects what it printed. The shell splits the
    // arguments, so a caller must put quotes around a value with spaces, quotes or nothing in it.
    // The prefix is placed before the tool on the same command line, which lets it set a limit the
    // tool then inherits. The files out and err are overwritten by each run.
    ToolRun run(const std::string& args, const std::string& shellPrefix = "") const {
        std::string cmd = shellPrefix + ONESETUP_TOOL + " " + args + " >" + path("out") + " 2>" + path("err");
        int status = std::system(cmd.c_str());
        // A tool killed by a signal does not pass for a normal failure: the shell usually reports
        // 128 plus the signal number, for example 139 for SIGSEGV, and a shell that was itself
        // replaced by the tool gives -1.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("out"), read("err")};
    }
    // Runs payload, embed and inspect in turn and stops at the first that fails, returning that
    // run, so the caller's check of the exit code also shows the right error text. On success
    // p.bin and setup.exe stay in the folder for the test to read or alter.
    ToolRun buildAndInspect(const std::string& payloadArgs) {
        ToolRun p = run("payload -o " + path("p.bin") + " " + payloadArgs);
        if (p.exitCode != 0) return p;
        ToolRun e = run("embed " + path("p.bin") + " --stub " + path("stub-x86.exe") + " -o " + path("setup.exe"));
        if (e.exitCode != 0) return e;
        return run("inspect --json " + path("setup.exe"));
    }

    fs::path dir_;
};

TEST_F(ToolTest, PayloadEmbedInspectRoundTrip) {
    write("app.zip", "PK\x03\x04 not really a zip");
    // The title goes through the shell in single quotes with real double quotes and a real tab in
    // it, which the JSON output must escape.
    ToolRun r = buildAndInspect("--archive " + path("app.zip") + " --softwareName 示例 --agreementTitle 'A \"quoted\"\ttitle'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\"status\": \"ok\""), std::string::npos) << r.out;
    // Size and checksum are those of the stored GBK bytes, two for each of the two characters,
    // hence 4. The text is shown converted back to UTF-8.
    EXPECT_NE(r.out.find("\"softwareName\": {\"size\": 4, \"md5\": \"" + md5Text(bytes(gbk("示例"))).str() +
                         "\", \"text\": \"示例\"}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"archive\": {\"size\": " + std::to_string(read("app.zip").size()) + ", \"md5\": \"" + md5Text(bytes(read("app.zip"))).str() +
                         "\", \"text\": null}"),
              std::string::npos);
    EXPECT_NE(r.out.find("\"text\": \"A \\\"quoted\\\"\\ttitle\""), std::string::npos) << r.out;
    // installText was not on the command line, so a size other than zero shows that payload filled
    // in its default.
    EXPECT_NE(r.out.find("\"installText\": {\"size\": 22,"), std::string::npos) << "defaults applied: " << r.out;
}

TEST_F(ToolTest, InspectExitCodesTellTheVerdict) {
    // The tools refuse to make this one, so it is made here.
    InstallerConfig noArchiveValues = sampleValues();
    noArchiveValues.archive = ByteString();
    EmbedResult noArchiveInstaller = embedPayload(bytes(read("stub-x86.exe")), writePayload(noArchiveValues));
    ASSERT_EQ(noArchiveInstaller.error, "");
    write("damaged.exe", str(noArchiveInstaller.image));
    ToolRun noArchive = run("inspect --json " + path("damaged.exe"));
    EXPECT_EQ(noArchive.exitCode, 3);
    // The payload size is still reported for a damaged payload, since its extent can be read even
    // though the archive in it is empty.
    EXPECT_NE(noArchive.out.find("\"status\": \"damaged\", \"arch\": \"x86\", \"payload_size\": " +
                                 std::to_string(writePayload(noArchiveValues).size())),
              std::string::npos)
        << noArchive.out;

    write("app.zip", "PK-data");
    ASSERT_EQ(buildAndInspect("--archive " + path("app.zip")).exitCode, 0);
    std::string exe = read("setup.exe");
    std::size_t at = exe.find("PK-data");
    // Turns the d of PK-data into an e. The length stays the same, so only a check of the content
    // can notice the change.
    exe[at + 3] ^= 1;
    write("setup.exe", exe);
    ToolRun altered = run("inspect --json " + path("setup.exe"));
    EXPECT_EQ(altered.exitCode, 2);
    EXPECT_NE(altered.out.find("\"status\": \"incomplete\""), std::string::npos);

    // Any other program, and the stub before a payload is put into it, is no
    // installer at all: not a broken one with default texts.
    write("other.exe", minimalPe(PeArch::x64, 0x200, std::string(3000, 'c')));
    for (const char* exe : {"stub-x86.exe", "other.exe"}) {
        ToolRun notOurs = run("inspect " + path(exe));
        EXPECT_EQ(notOurs.exitCode, 5) << exe;
        // The refusal goes to the error stream alone, so a script reading standard output gets
        // nothing it could take for a verdict.
        EXPECT_EQ(notOurs.out, "") << exe;
        EXPECT_NE(notOurs.err.find("not an onesetup installer"), std::string::npos) << notOurs.err;
    }
}

// A download cut short lands in the payload section's padding first: the
// payload reads whole, but Windows would not load the file. inspect and
// unpack say so wherever in the section the cut lands.
TEST_F(ToolTest, AnInstallerCutShortIsAReadErrorWhereverTheCutLands) {
    // An archive that leaves 511 bytes of padding after the payload.
    write("app.zip", "PK-data");
    // A first build with the short archive, made only to learn the payload's size. The next line
    // works out from it how much the archive must grow.
    ASSERT_EQ(run("payload -o " + path("p.bin") + " --archive " + path("app.zip")).exitCode, 0);
    // The section holds 8 bytes besides the payload and is filled up to a multiple of 512, so 511
    // bytes of padding need a content one byte past a multiple. With a payload of 700 bytes, 708
    // leaves 196 over, grow is 513 - 196 = 317, and 1025 is 2 * 512 + 1. The outer remainder turns
    // a result of 512 into 0, when the size already fits.
    const std::size_t grow = (512 + 1 - (8 + read("p.bin").size()) % 512) % 512;
    write("app.zip", "PK-data" + std::string(grow, 'd'));
    ASSERT_EQ(buildAndInspect("--archive " + path("app.zip")).exitCode, 0);
    const std::string whole = read("setup.exe");
    // The payload ends with this closing tag, so what follows its last occurrence is padding. The
    // search runs from the back, past any earlier occurrence.
    const std::size_t padding = whole.size() - (whole.rfind(gbk("</完整性校验>")) + gbk("</完整性校验>").size());
    // The cuts below rely on this number: were the padding shorter, a cut of 500 would already
    // reach the payload.
    ASSERT_EQ(padding, 511u);
    // Cuts of 1, 100, 500 and 511 bytes take padding only, and the last of these leaves the
    // payload whole with nothing after it. 512 takes the payload's final byte, and 811 goes 300
    // bytes into it.
    for (std::size_t cut : {std::size_t(1), std::size_t(100), std::size_t(500), padding, padding + 1, padding + 300}) {
        write("cut.exe", whole.substr(0, whole.size() - cut));
        ToolRun inspect = run("inspect " + path("cut.exe"));
        EXPECT_EQ(inspect.exitCode, 1) << cut;
        EXPECT_NE(inspect.err.find("cut short"), std::string::npos) << cut << ": " << inspect.err;
        ToolRun unpack = run("unpack " + path("cut.exe") + " " + path("project"));
        EXPECT_EQ(unpack.exitCode, 1) << cut;
        EXPECT_NE(unpack.err.find("cut short"), std::string::npos) << cut << ": " << unpack.err;
        // unpack has to refuse before it creates its target folder. This also means that the next
        // round starts without one.
        EXPECT_FALSE(fs::exists(path("project")));
    }
}

TEST_F(ToolTest, InspectShowsTheOptionsRecord) {
    InstallerOptions o;
    o.unattendedAllowed = true;
    o.startMenuFolder = Text(gbk("示例"));
    const ByteString record = writeOptionsRecord(optionEntries(o));
    EmbedResult with = embedPayload(bytes(read("stub-x86.exe")), writePayload(sampleValues()), record);
    ASSERT_EQ(with.error, "");
    write("options.exe", str(with.image));
    ToolRun text = run("inspect " + path("options.exe"));
    EXPECT_EQ(text.exitCode, 0) << text.out;
    EXPECT_NE(text.out.find("options:\n  shortcut.start_menu_folder: \"示例\"\n  unattended.allowed: true\n"),
              std::string::npos) << text.out;
    ToolRun json = run("inspect --json " + path("options.exe"));
    // The braces close right after the two options that were set, so options left at their
    // defaults are not listed.
    EXPECT_NE(json.out.find("\"options\": {\"shortcut.start_menu_folder\": \"示例\", \"unattended.allowed\": true}"),
              std::string::npos) << json.out;

    write("plain.exe", str(embedPayload(bytes(read("stub-x86.exe")), writePayload(sampleValues())).image));
    EXPECT_NE(run("inspect " + path("plain.exe")).out.find("options: none\n"), std::string::npos);

    // The installer refuses a damaged record, so inspect calls it damaged,
    // with an exit code of its own: exit 3 is a damaged payload.
    std::string damaged = str(with.image);
    // Flips one bit 30 bytes after the start of the record's marker. The marker itself stays
    // intact, so the record is still found and is reported as damaged, not as absent.
    damaged[damaged.find("OSOP") + 30] ^= 1;
    write("damaged.exe", damaged);
    ToolRun bad = run("inspect " + path("damaged.exe"));
    EXPECT_EQ(bad.exitCode, 7) << bad.out;
    EXPECT_NE(bad.out.find("status: damaged\n"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("options: damaged ("), std::string::npos) << bad.out;
}

TEST_F(ToolTest, ErrorsAreOneLineAndLeaveNothingHalfWritten) {
    write("tight.exe", minimalPe(PeArch::x86, 0x180));
    write("p.bin", str(writePayload(sampleValues())));
    write("not-payload.bin", "payload");
    write("app.zip", "PK-data");
    // Several failing embed cases name this file as their output. Its old content must survive
    // them, which is checked after the loop.
    write("setup.exe", "previous installer");
    // Taken from the tool itself, so the comparison below holds no second copy of the usage text.
    const std::string usage = run("--help").out;
    ASSERT_EQ(usage.rfind("usage:", 0), 0u) << usage;
    // The text in has must appear in the first line of the error output, and withUsage says
    // whether the full usage text follows. The euro sign is accepted while the emoji, which GBK
    // lacks, is not. The emoji case also leaves out --archive, yet the message must be the one
    // about GBK.
    struct Case { std::string args; int code; std::string has; bool withUsage; } cases[] = {
        {"inspect " + path("missing.exe"), 1, "cannot open", false},
        {"inspect " + path("p.bin"), 1, "not a Windows executable", false},
        {"embed " + path("p.bin") + " --stub " + path("tight.exe") + " -o " + path("setup.exe"), 1, "no room", false},
        {"embed " + path("p.bin") + " --arch arm -o " + path("setup.exe"), 1, "--arch", false},
        {"embed " + path("not-payload.bin") + " --stub " + path("stub-x86.exe") + " -o " + path("setup.exe"), 1,
         "not a payload the installer accepts (incomplete)", false},
        {"embed " + path("p.bin"), 1, "embed needs", true},
        {"payload -o " + path("p2.bin") + " --softwareName x", 1, "--archive", false},
        {"frobnicate", 1, "unknown command", true},
        {"payload -o " + path("p2.bin") + " --archive " + path("app.zip") + " --agreementTitle '€'", 0, "", false},
        {"payload -o " + path("p2.bin") + " --agreementTitle '😀'", 1, "GBK", false},
        {"payload -o " + path("p2.bin") + " --bogus x", 1, "unknown option", false},
    };
    for (const Case& c : cases) {
        ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args << ": " << r.err;
        if (c.code == 0) continue;
        // The first line carries the message; the usage text, where it
        // follows, comes whole after it.
        const std::size_t lineEnd = r.err.find('\n');
        // Stops the test here, because the lines below split the output at this position.
        ASSERT_NE(lineEnd, std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.rfind("onesetup: ", 0), 0u) << c.args << ": " << r.err;
        EXPECT_NE(r.err.substr(0, lineEnd).find(c.has), std::string::npos) << c.args << ": " << r.err;
        // Without usage text the rest must be empty, which holds such an error to exactly one
        // line.
        EXPECT_EQ(withoutTrailingNewlines(r.err.substr(lineEnd + 1)), c.withUsage ? withoutTrailingNewlines(usage) : "")
            << c.args;
    }
    EXPECT_EQ(read("setup.exe"), "previous installer");
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
}

// A command line the commands cannot take as meant is a usage error named
// in the first line, exit 1, before anything is read or written: never a
// crash, a flag quietly taken once, an option taken as a file name, or an
// operand quietly dropped.
TEST_F(ToolTest, UsageErrorsAreNamedAndWriteNothing) {
    write("app.zip", "PK-data");
    write("name.txt", "name");
    write("p.bin", str(writePayload(sampleValues())));
    const std::string payload = path("p.bin"), stub = path("stub-x86.exe"), out = path("out.bin");
    // The text in first is matched from the start of the message, directly after the program's
    // prefix, and may stop before the line does. Most cases name real input files, so the refusal
    // comes from the command line and not from a file that cannot be opened.
    struct Case { std::string args, first; } cases[] = {
        {"inspect --", "unknown option --"},
        {"inspect ---", "unknown option ---"},
        {"inspect --json --json " + payload, "option --json given twice"},
        {"inspect " + payload + " " + stub, "inspect takes one installer, not 2 (\"" + payload + "\", \"" + stub + "\")"},
        {"inspect --bogus " + payload, "unknown option --bogus"},
        {"inspect " + payload + " --bogus", "unknown option --bogus"},
        {"embed " + payload + " " + payload + " -o " + out, "embed takes one payload, not 2"},
        {"embed " + payload + " --stub " + stub + " -o ''", "option -o is given an empty file name"},
        {"embed -- " + payload + " -o " + out, "unknown option --"},
        {"payload stray -o " + out + " --archive " + path("app.zip"), "payload takes no operands, only options (given \"stray\")"},
        {"payload -o " + out + " --archive ''", "option --archive is given an empty file name"},
        {"payload -o " + out + " --archive " + path("app.zip") + " --softwareName a --softwareName-file " + path("name.txt"),
         "--softwareName and --softwareName-file both given"},
        {"extract", "extract needs ARCHIVE DIR"},
        {"extract " + path("app.zip") + " " + path("x") + " " + path("y"), "extract takes an archive and a folder, not 3"},
        {"extract --foo " + path("x"), "unknown option --foo"},
    };
    for (const Case& c : cases) {
        ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')).rfind("onesetup: " + c.first, 0), 0u) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_FALSE(fs::exists(out)) << c.args;
        EXPECT_FALSE(fs::exists(path("x"))) << c.args;
    }
}

// An output that is one of the inputs, under its own name or another, is
// refused: the input would be lost to what is made of it.
TEST_F(ToolTest, AnOutputThatIsAnInputIsRefused) {
    write("app.zip", "PK-data");
    write("p.bin", str(writePayload(sampleValues())));
    // A second name for the same file. Comparing the two paths as text would not find that output
    // and input are one.
    fs::create_symlink(path("app.zip"), path("link.zip"));
    const std::string stubBytes = read("stub-x86.exe");
    // The member file is the input that must come through unchanged. For the link that is app.zip,
    // the file a write through the link would reach.
    struct Case { std::string args, file, first; } cases[] = {
        {"payload -o " + path("app.zip") + " --archive " + path("app.zip"), "app.zip",
         "-o: " + path("app.zip") + " is the file given to --archive"},
        {"payload -o " + path("link.zip") + " --archive " + path("app.zip"), "app.zip", "is the file given to --archive"},
        {"embed " + path("p.bin") + " --stub " + path("stub-x86.exe") + " -o " + path("p.bin"), "p.bin", "is the payload"},
        {"embed " + path("p.bin") + " --stub " + path("stub-x86.exe") + " -o " + path("stub-x86.exe"), "stub-x86.exe",
         "is the stub"},
    };
    for (const Case& c : cases) {
        const std::string before = read(c.file);
        ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args;
        EXPECT_NE(r.err.find(c.first), std::string::npos) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find("would destroy it"), std::string::npos) << r.err;
        EXPECT_EQ(read(c.file), before) << c.args;
    }
    EXPECT_EQ(read("stub-x86.exe"), stubBytes);
}

// Writes that fail after they started: the output is a folder (the rename
// over it fails once every byte is written), a file-size limit stops the
// write midway, or the disk is full. Each run fails with one line and leaves
// nothing behind: no output, no temporary file beside it.
TEST_F(ToolTest, AWriteThatFailsAfterItStartedLeavesNothing) {
    // Large enough that both the payload and the installer made from it outgrow the file-size
    // limit and the tiny disk, so each write begins and then fails.
    write("app.zip", "PK" + std::string(20000, 'z'));
    ASSERT_EQ(run("payload -o " + path("p.bin") + " --archive " + path("app.zip")).exitCode, 0);
    fs::create_directory(path("folder.exe"));
    // Mounting can be refused, for instance without the needed rights. The full-disk case is then
    // left out and the other two still run.
    const bool full = mountOnePageTmpfs(path("full"));
    struct Place { const char* what; std::string output, shellPrefix, error; };
    std::vector<Place> places = {
        {"output is a folder", path("folder.exe"), "", "Is a directory"},
        {"file-size limit", path("limited.exe"), kFileSizeLimitPrefix, "File too large"},
    };
    if (full) places.push_back({"full disk", path("full") + "/setup.exe", "", "No space left on device"});
    for (const Place& place : places) {
        for (const std::string& command :
             {"payload --archive " + path("app.zip") + " -o ", "embed " + path("p.bin") + " --stub " + path("stub-x86.exe") + " -o "}) {
            SCOPED_TRACE(std::string(place.what) + ": " + command);
            ToolRun r = run(command + place.output, place.shellPrefix);
            EXPECT_EQ(r.exitCode, 1) << r.err;
            // The message must name the output the user asked for, not the temporary file that was
            // being written.
            EXPECT_NE(r.err.find("cannot write " + place.output + ": " + place.error), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            // Asks for a regular file and not for mere existence, because folder.exe does exist,
            // as a folder.
            EXPECT_FALSE(fs::is_regular_file(place.output));
            // Goes into subfolders too, so a temporary file left inside folder.exe or on the
            // mounted disk is found as well.
            for (const auto& e : fs::recursive_directory_iterator(dir_))
                EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
        }
    }
    EXPECT_TRUE(fs::is_empty(path("folder.exe")));
}

TEST_F(ToolTest, PayloadRefusesAValueHoldingATag) {
    write("app.zip", "PK" + gbk("</安装数据>"));
    ToolRun r = run("payload -o " + path("p.bin") + " --archive " + path("app.zip"));
    EXPECT_EQ(r.exitCode, 1);
    // The message names the value at fault, so a publisher knows which of many options to change.
    EXPECT_NE(r.err.find("archive"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("p.bin")));
}

// An interrupt while temporary files exist removes them and still ends the
// tool by that signal; files no longer watched, and signals someone chose
// to ignore, are left alone.
TEST_F(ToolTest, AnInterruptRemovesTheTemporaryFilesBeingWritten) {
    struct Case { int signal; bool ignored; } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
    for (const Case& c : cases) {
        const std::string watched = (dir_ / "a.partial").string(), second = (dir_ / "b.signing").string(),
                          released = (dir_ / "done.exe").string();
        // Written afresh for every case, since the round before may have removed the watched ones.
        for (const std::string& f : {watched, second, released}) std::ofstream(f) << "x";
        // The signal is raised in a child process, as it would otherwise end the test program
        // itself.
        pid_t child = ::fork();
        if (child == 0) {
            // Has to be set before the first watcher is created, so that the watchers meet a
            // signal that is already ignored.
            if (c.ignored) ::signal(c.signal, SIG_IGN);
            { tools::RemovedIfInterrupted gone(released); }
            // Two files are watched at once, while the watcher for released has already ended with
            // its scope. When the signal is ignored, raise returns and the child leaves through
            // _exit, which runs no destructors. Code 0 is then expected, and 99 would mean that a
            // signal which should have ended the child did not.
            tools::RemovedIfInterrupted a(watched), b(second);
            ::raise(c.signal);
            ::_exit(c.ignored ? 0 : 99);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        SCOPED_TRACE(std::to_string(c.signal) + (c.ignored ? " ignored" : ""));
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            // The child must be seen as killed by the signal. A handler that cleaned up and then
            // called exit would fail here, and the tool's parent could not tell an interrupt from
            // an ordinary error.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        }
        // Both watched files are gone after a signal that took effect and still there after an
        // ignored one, so the expected value is the flag itself.
        EXPECT_EQ(fs::exists(watched), c.ignored);
        EXPECT_EQ(fs::exists(second), c.ignored);
        EXPECT_TRUE(fs::exists(released));
    }
}

} // namespace
