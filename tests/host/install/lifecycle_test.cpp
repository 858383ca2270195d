// Registration in Apps & Features, the uninstaller and upgrades, against the
// machine fakes: what an installation with the uninstall option leaves, and
// what its uninstaller takes away again.
#include "fakes/fake_installation_mutex.h"
#include "install_fakes.h"
#include "test_support.h"
#include "zip_builder.h"

#include "base/bytes.h"
#include "install/install_folder_proposal.h"
#include "install/registration.h"
#include "install/uninstall.h"
#include "payload/installer_options.h"
#include "payload/pe_section.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace onesetup;
using namespace onesetup::test;

namespace {

std::vector<std::string> strs(const TextList& l) {
    std::vector<std::string> v;
    for (const Text& t : l) v.push_back(t.str());
    return v;
}

const std::string kApps = "D:\\Apps";
const std::string kApp = "D:\\Apps\\abc";
constexpr int64_t kPayloadSize = int64_t(1) << 20;

// An installer image as the fakes hold it: a stub with a payload and the
// options that switch the uninstaller on.
struct Lifecycle : FakeInstaller {
    explicit Lifecycle(std::vector<ZipItem> items) {
        state.config.softwareName = "abc";
        state.config.processesToEnd = "abc.exe";
        state.config.archive = bytes(buildZip(items));
        state.installFolder = Text(kApps + "\\");
        state.options.uninstall = true;
        files.folders = {"D:", kApps, kApp, "C:\\Setup", "C:\\Temp", "C:\\Users\\u\\Desktop"};
        for (const ZipItem& i : items) {
            std::string name = i.name;
            std::replace(name.begin(), name.end(), '/', '\\');
            if (name.back() == '\\') files.folders.insert(kApps + "\\" + name.substr(0, name.size() - 1));
            else files.files.insert(kApps + "\\" + name);
        }
        EmbedResult setup = embedPayload(bytes(minimalPe(PeArch::x64)), bytes(std::string(kPayloadSize, 'p')),
                                         writeOptionsRecord(optionEntries(state.options)));
        files.written["C:\\Setup\\setup.exe"] = setup.image;
        files.files.insert("C:\\Setup\\setup.exe");
    }
    UninstallContext uninstallContext() { return {state, platform, files, system, lifecycle, Text()}; }
    // This program as the temporary copy an uninstaller made: its own file
    // alone in a private folder of the temporary folder, started with the
    // handover's arguments.
    UninstallContext copyContext(const std::string& arguments, const std::string& folder = kCopyFolder) {
        files.folders.insert(folder.substr(0, folder.size() - 1));
        lifecycle.privateFolders.insert(folder);
        lifecycle.ownPath = Text(folder + "uninstall.exe");
        state.options.uninstallerMode = true;
        UninstallContext c = uninstallContext();
        c.commandLine = Text("\"" + folder + "uninstall.exe\" " + arguments);
        return c;
    }
    static constexpr const char* kCopyFolder = "C:\\Temp\\onesetup-uninstall-r9\\";
    InstallRecord record() {
        InstallRecordRead r = readInstallRecord(files.written[kApp + "\\uninstall.dat"]);
        EXPECT_TRUE(r.sound) << r.error;
        return r.record;
    }
};

std::vector<ZipItem> version1() {
    return {folderItem("abc/"), fileItem("abc/abc.exe", std::string(2000, 'x')), folderItem("abc/data/"),
            fileItem("abc/data/old.txt", "old"), folderItem("abc/old/"), fileItem("abc/old/gone.txt", "g"),
            fileItem("other/outside.txt", "o")};
}

TEST(Registration, TheArchivesFilesBelowTheApplicationFolder) {
    std::vector<ZipItem> items = version1();
    items.push_back(fileItem("ABC/Upper.txt", "u"));  // the top folder in another letter case is the same folder
    ArchiveContents c = contentsOfArchive(bytes(buildZip(items)), "abc");
    EXPECT_EQ(strs(c.files), (std::vector<std::string>{"abc.exe", "data\\old.txt", "old\\gone.txt", "Upper.txt"}));
    EXPECT_EQ(strs(c.folders), (std::vector<std::string>{"data", "old"}));
    EXPECT_EQ(c.bytes, 2000u + 3 + 1 + 1);
}

// The record lists what the extraction made, read by the extraction's own
// reader: a folder entry whose name lacks the final "/" is still a folder,
// and the entries past one the extraction cannot read are not listed.
TEST(Registration, TheArchiveIsListedAsTheExtractionReadsIt) {
    ZipItem bare = folderItem("abc/bare/");
    bare.name = "abc/bare";
    ZipItem broken = fileItem("abc/broken.txt", "b");
    broken.localMethod = 99;
    ArchiveContents c = contentsOfArchive(
        bytes(buildZip({folderItem("abc/"), bare, fileItem("abc/bare/in.txt", "i"), broken, fileItem("abc/after.txt", "a")})),
        "abc");
    EXPECT_EQ(strs(c.folders), std::vector<std::string>{"bare"});
    EXPECT_EQ(strs(c.files), std::vector<std::string>{"bare\\in.txt"});
}

TEST(Registration, UninstallEntryValues) {
    InstallerState s;
    s.config.softwareName = Text(gbk("示例"));
    s.installFolder = "C:\\Program Files\\";
    s.options.uninstallPublisher = "Maker";
    const Text app = Text("C:\\Program Files\\" + gbk("示例") + "\\");
    auto values = [&](uint64_t bytes) {
        std::vector<std::string> v;
        for (const RegistryValue& r : uninstallEntryValues(s, app, bytes, "20261214"))
            v.push_back(r.name.str() + "=" + (r.isNumber ? "#" + std::to_string(r.number) : r.text.str()));
        return v;
    };
    const std::string quoted = "\"C:\\Program Files\\" + gbk("示例") + "\\uninstall.exe\"";
    std::vector<std::string> expected = {
        "DisplayName=" + gbk("示例"), "Publisher=Maker",
        "DisplayIcon=C:\\Program Files\\" + gbk("示例") + "\\" + gbk("示例") + ".exe",
        "InstallLocation=C:\\Program Files\\" + gbk("示例"), "UninstallString=" + quoted,
        "EstimatedSize=#2", "InstallDate=20261214", "NoModify=#1", "NoRepair=#1"};
    EXPECT_EQ(values(1025), expected);
    // With unattended runs allowed the uninstaller reads /S, and the entry
    // names that quiet command right after the usual one.
    s.options.unattendedAllowed = true;
    s.options.uninstallDisplayName = "Shown";
    s.options.uninstallDisplayVersion = "2.0";
    std::vector<std::string> v = values(0);
    EXPECT_EQ(v[0], "DisplayName=Shown");
    EXPECT_EQ(v[1], "DisplayVersion=2.0");
    auto quiet = std::find(v.begin(), v.end(), "QuietUninstallString=" + quoted + " /S");
    ASSERT_NE(quiet, v.end());
    EXPECT_EQ(*(quiet - 1), "UninstallString=" + quoted);
    EXPECT_NE(std::find(v.begin(), v.end(), "EstimatedSize=#0"), v.end());
}

// The installation leaves the uninstaller (the stub with the uninstaller
// flag and no payload), the record of what it installed, and the entry
// below HKCU for a run that is not elevated.
TEST(Registration, UninstallerRecordAndEntry) {
    Lifecycle f(version1());
    f.state.linksMade = {"C:\\Users\\u\\Desktop\\abc.lnk"};
    ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));

    PeFileInfo uninstaller = inspectPeFile(f.files.written[kApp + "\\uninstall.exe"]);
    EXPECT_TRUE(uninstaller.error.empty()) << uninstaller.error;
    EXPECT_TRUE(uninstaller.payload.empty()) << "no payload: the uninstaller is small";
    EXPECT_LT(f.files.bytesRead["C:\\Setup\\setup.exe"], kPayloadSize) << "the installer's payload is never read";
    InstallerOptions o = optionsFromEntries(readOptionsRecord(uninstaller.options).entries);
    EXPECT_TRUE(o.uninstallerMode && o.uninstall);
    EXPECT_TRUE(o.uninstallerFolder.empty());

    InstallRecord r = f.record();
    EXPECT_EQ(r.softwareName.str(), "abc");
    EXPECT_EQ(r.scope, RegistryScope::user);
    EXPECT_EQ(r.processesToEnd.str(), "abc.exe");
    EXPECT_EQ(strs(r.files), (std::vector<std::string>{"abc.exe", "data\\old.txt", "old\\gone.txt", "uninstall.exe"}));
    EXPECT_EQ(strs(r.folders), (std::vector<std::string>{"data", "old"}));
    EXPECT_EQ(strs(r.links), (std::vector<std::string>{"C:\\Users\\u\\Desktop\\abc.lnk"}));
    EXPECT_EQ(f.lifecycle.readUninstallValue(RegistryScope::user, "abc", "UninstallString").str(),
              "\"" + kApp + "\\uninstall.exe\"");

    // Without a desktop folder the link lies beside the installer under a
    // relative name, which the record leaves out rather than be refused.
    f.state.linksMade = {"abc.lnk", "C:\\Users\\u\\Start Menu\\Programs\\abc.lnk"};
    f.system.elevated = true;
    ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));
    EXPECT_EQ(f.record().scope, RegistryScope::machine);
    EXPECT_EQ(strs(f.record().links), std::vector<std::string>{"C:\\Users\\u\\Start Menu\\Programs\\abc.lnk"});
    EXPECT_FALSE(f.lifecycle.readUninstallValue(RegistryScope::machine, "abc", "UninstallString").empty());
}


// The uninstaller written is bytes that were verified: the image the
// installer carries under its options' digest, never what lies at the
// installer's name by the time it registers (the running Setup.exe renamed,
// another put there), and never anything made of the installer's own file:
// without a whole carried image no uninstaller is written at all.
TEST(Registration, TheUninstallerIsBytesThatWereVerified) {
    const std::string carried = "MZ the pack-made, signed uninstaller";
    struct Case { const char* what; ByteString image; bool swapName; std::string expected; bool written; } cases[] = {
        {"carried", packedImage(carried), true, carried, true},
        {"carried, but not inflating to its length", [&] {
             std::string v = packedImage(carried).toString();
             v[0] ^= 1;
             return bytes(v);
         }(), false, "", false},
        {"none carried", ByteString(), true, "", false},
    };
    for (const Case& c : cases) {
        Lifecycle f(version1());
        f.carriesUninstaller = false;
        f.state.options.uninstallerImage = c.image;
        f.lifecycle.ownImage();  // at start
        if (c.swapName) {
            EmbedResult crafted = embedPayload(bytes(minimalPe(PeArch::x86)), bytes("evil"));
            f.files.written["C:\\Setup\\setup.exe"] = crafted.image;
        }
        f.files.bytesRead.clear();
        EXPECT_EQ(registerInstallation(f.context(), f.lifecycle), c.written) << c.what;
        const auto it = f.files.written.find(kApp + "\\uninstall.exe");
        ASSERT_EQ(it != f.files.written.end(), c.written) << c.what;
        if (!c.written) continue;
        EXPECT_TRUE(it->second.toString() == c.expected) << c.what << ": " << it->second.size() << " bytes written";
        EXPECT_EQ(f.files.bytesRead["C:\\Setup\\setup.exe"], 0) << c.what << ": not even read";
    }
}

// The uninstaller's own options: marked as the uninstaller, without the
// image it is (pack makes it from these options, the installer from its
// stub) and without the covers it never shows.
TEST(Registration, TheUninstallersOptions) {
    InstallerOptions o;
    o.uninstall = true;
    o.unattendedAllowed = true;
    o.uninstallDoneText = "done";
    o.uninstallerImage = bytes("image");
    o.extraCovers = {{200, bytes("BM")}};
    InstallerOptions u = uninstallerOptionsOf(o);
    EXPECT_TRUE(u.uninstallerMode && u.uninstall && u.unattendedAllowed);
    EXPECT_EQ(u.uninstallDoneText.str(), "done");
    EXPECT_TRUE(u.uninstallerImage.empty());
    EXPECT_TRUE(u.extraCovers.empty());
    // What the program needs its own file for, opened at start.
    EXPECT_FALSE(needsOwnImage(o)) << "the carried image is written";
    o.uninstallerImage = ByteString();
    EXPECT_FALSE(needsOwnImage(o)) << "nothing is made of the program's own file";
    EXPECT_TRUE(needsOwnImage(u)) << "the uninstaller copies itself";
    EXPECT_FALSE(needsOwnImage(InstallerOptions()));
}

// An upgrade removes what the earlier version installed and this one no
// longer has: not what it still has (in any letter case), not what the
// user added.
TEST(Registration, AnUpgradeLeavesNoStaleFiles) {
    Lifecycle f(version1());
    const std::string maker = "C:\\Users\\u\\Start Menu\\Programs\\Maker\\";
    f.state.linksMade = {Text(maker + "abc.lnk")};
    f.state.startMenuFoldersMade = {Text(maker)};
    ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));
    // The second run finds the Start menu folder there and makes none: it
    // stays the installation's while its shortcut lies in it.
    f.state.startMenuFoldersMade.clear();
    f.files.files.insert(kApp + "\\data\\mine.txt");
    f.files.files.insert(kApp + "\\user.txt");

    std::vector<ZipItem> version2 = {folderItem("abc/"), fileItem("abc/ABC.EXE", "new"), folderItem("abc/data/")};
    f.state.config.archive = bytes(buildZip(version2));
    ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));

    EXPECT_TRUE(f.files.files.count(kApp + "\\abc.exe")) << "the file this version has again";
    EXPECT_FALSE(f.files.files.count(kApp + "\\data\\old.txt"));
    EXPECT_FALSE(f.files.files.count(kApp + "\\old\\gone.txt"));
    EXPECT_FALSE(f.files.folders.count(kApp + "\\old")) << "the folder that is empty then";
    EXPECT_TRUE(f.files.folders.count(kApp + "\\data"));
    EXPECT_TRUE(f.files.files.count(kApp + "\\data\\mine.txt"));
    EXPECT_TRUE(f.files.files.count(kApp + "\\user.txt"));
    EXPECT_EQ(strs(f.record().files), (std::vector<std::string>{"ABC.EXE", "uninstall.exe"}));
    EXPECT_EQ(strs(f.record().startMenuFolders), std::vector<std::string>{maker});
}

// A second install proposes the folder of the first, found through the
// quoted uninstall string of its entry, per user too.
TEST(Registration, ASecondInstallProposesTheEarlierFolder) {
    Lifecycle f(version1());
    ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));
    FakeRegistry registry{f.journal};
    EXPECT_EQ(proposeInstallFolder({f.state, f.files, registry, f.system, f.lifecycle}).str(), kApps + "\\");
    // Elevated, the user's entry is not read at all: the machine's alone.
    f.system.elevated = true;
    EXPECT_NE(proposeInstallFolder({f.state, f.files, registry, f.system, f.lifecycle}).str(), kApps + "\\");
    f.lifecycle.entries[{static_cast<int>(RegistryScope::machine), "abc"}] =
        f.lifecycle.entries[{static_cast<int>(RegistryScope::user), "abc"}];
    EXPECT_EQ(proposeInstallFolder({f.state, f.files, registry, f.system, f.lifecycle}).str(), kApps + "\\");
    f.lifecycle.entries.erase({static_cast<int>(RegistryScope::machine), "abc"});
    // With the folder gone, the usual proposal.
    f.files.folders.erase(kApp);
    f.system.elevated = false;
    EXPECT_EQ(proposeInstallFolder({f.state, f.files, registry, f.system, f.lifecycle}).str(),
              f.lifecycle.userProgramFiles.str());
}

// The copy in the temporary folder removes what the record lists, reports
// a file in use, and leaves what the user added and anything outside.
TEST(Uninstaller, RemovesWhatTheRecordListsAndReportsAFileInUse) {
    Lifecycle f(version1());
    f.files.files.insert("C:\\Users\\u\\Desktop\\abc.lnk");
    f.state.linksMade = {"C:\\Users\\u\\Desktop\\abc.lnk"};
    ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));
    f.files.files.insert(kApp + "\\user.txt");
    f.files.files.insert(kApps + "\\other\\outside.txt");
    f.files.held.insert(kApp + "\\data\\old.txt");
    f.system.processes = {{7, "abc.exe"}, {8, "other.exe"}};

    runUninstaller(f.copyContext("/HANDOVER /D=" + kApp + "\\"));

    EXPECT_EQ(f.platform.exits, std::vector<int32_t>{exitCodeNumber(UninstallExitCode::notAllRemoved)});
    ASSERT_EQ(f.platform.boxes.size(), 1u) << "no question in the copy, one report";
    EXPECT_NE(f.platform.boxes[0].find(kApp + "\\data\\old.txt"), std::string::npos) << f.platform.boxes[0];
    for (const char* gone : {"\\abc.exe", "\\old\\gone.txt", "\\uninstall.exe", "\\uninstall.dat"})
        EXPECT_FALSE(f.files.files.count(kApp + gone)) << gone;
    EXPECT_FALSE(f.files.files.count("C:\\Users\\u\\Desktop\\abc.lnk"));
    EXPECT_FALSE(f.files.folders.count(kApp + "\\old"));
    EXPECT_TRUE(f.files.files.count(kApp + "\\user.txt"));
    EXPECT_TRUE(f.files.folders.count(kApp)) << "the folder that still holds the user's file";
    EXPECT_TRUE(f.files.files.count(kApps + "\\other\\outside.txt"));
    EXPECT_TRUE(f.lifecycle.entries.empty()) << "the entry is gone";
    EXPECT_NE(std::find(f.journal.begin(), f.journal.end(), "kill 7"), f.journal.end());
    EXPECT_EQ(std::find(f.journal.begin(), f.journal.end(), "kill 8"), f.journal.end());
}

// The uninstaller in the application folder asks once and hands over to a
// copy in the temporary folder; a "no" or a refused record removes nothing.
TEST(Uninstaller, AsksOnceThenHandsOverOrStops) {
    struct Case { const char* what; int answer; bool damage; int32_t exit; bool copied; } cases[] = {
        {"yes", kIdYes, false, exitCodeNumber(UninstallExitCode::removed), true},
        {"no", 7, false, exitCodeNumber(UninstallExitCode::cancelled), false},
        {"damaged record", kIdYes, true, exitCodeNumber(UninstallExitCode::recordRefused), false},
    };
    for (const Case& c : cases) {
        Lifecycle f(version1());
        ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));
        f.state.options.uninstallerMode = true;
        f.lifecycle.ownPath = Text(kApp + "\\uninstall.exe");
        f.files.files.insert(kApp + "\\uninstall.exe");
        if (c.damage) {
            std::string bad = f.files.written[kApp + "\\uninstall.dat"].toString();
            bad[bad.size() - 1] ^= 1;
            f.files.written[kApp + "\\uninstall.dat"] = bytes(bad);
        }
        f.platform.boxAnswer = c.answer;
        const std::set<std::string> before = f.files.files;
        runUninstaller(f.uninstallContext());

        EXPECT_EQ(f.platform.exits, std::vector<int32_t>{c.exit}) << c.what << (f.platform.boxes.empty() ? "" : f.platform.boxes[0]);
        EXPECT_EQ(f.platform.boxes.size(), 1u) << c.what;
        const std::string copy = "C:\\Temp\\onesetup-uninstall-r1\\uninstall.exe";
        EXPECT_EQ(f.files.files.count(copy), c.copied ? 1u : 0u) << c.what;
        EXPECT_EQ(std::find(f.journal.begin(), f.journal.end(), "run \"" + copy + "\" /HANDOVER /D=" + kApp + "\\") !=
                      f.journal.end(),
                  c.copied)
            << c.what;
        std::set<std::string> after = f.files.files;
        after.erase(copy);
        EXPECT_EQ(after, before) << c.what << ": the first process removes nothing";
        // The copy is the uninstaller's own file, byte for byte: a signed
        // uninstaller's copy keeps its signature.
        if (c.copied) { EXPECT_TRUE(f.files.written[copy].toString() == f.files.written[kApp + "\\uninstall.exe"].toString()) << c.what; }
    }
}

// The handover's arguments are taken only by a copy in its private folder
// directly in the temporary folder. Anywhere else the same file is an
// ordinary uninstaller: with unattended runs allowed the line is refused as
// unknown, and nothing is removed either way.
TEST(Uninstaller, TheHandoverIsTakenOnlyInItsPrivateFolder) {
    const std::string line = "/HANDOVER /S /CALLER=77 /D=" + kApp + "\\";
    struct Case { const char* what; std::string folder; bool makePrivate; std::string arguments; bool removes; } cases[] = {
        {"its private folder", "C:\\Temp\\onesetup-uninstall-r9\\", true, line, true},
        {"a folder others may enter", "C:\\Temp\\onesetup-uninstall-r9\\", false, line, false},
        {"not directly in the temporary folder", "C:\\Temp\\x\\onesetup-uninstall-r9\\", true, line, false},
        {"another name", "C:\\Temp\\mine\\", true, line, false},
        {"the prefix alone", "C:\\Temp\\onesetup-uninstall-\\", true, line, false},
        {"a caller without /S", "C:\\Temp\\onesetup-uninstall-r9\\", true, "/HANDOVER /CALLER=77 /D=" + kApp + "\\", false},
        {"a relative folder", "C:\\Temp\\onesetup-uninstall-r9\\", true, "/HANDOVER /D=Apps\\abc\\", false},
    };
    for (const Case& c : cases) {
        Lifecycle f(version1());
        f.state.options.unattendedAllowed = true;
        ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));
        f.files.folders.insert("C:\\Temp\\x");
        f.system.processes = {{77, "uninstall.exe"}};
        UninstallContext context = f.copyContext(c.arguments, c.folder);
        if (!c.makePrivate) f.lifecycle.unprivate.insert(c.folder);
        runUninstaller(context);
        EXPECT_EQ(f.files.files.count(kApp + "\\abc.exe"), c.removes ? 0u : 1u) << c.what;
        EXPECT_EQ(f.platform.exits,
                  std::vector<int32_t>{exitCodeNumber(c.removes ? UninstallExitCode::removed : UninstallExitCode::badCommandLine)})
            << c.what;
        EXPECT_TRUE(f.platform.boxes.empty()) << c.what;
    }
}

// The copy is written new into its private folder and started only while
// it holds the uninstaller's own bytes; a copy that cannot be made or that
// is not those bytes is never started, and the uninstaller removes in place.
TEST(Uninstaller, OnlyAnExactCopyIsStarted) {
    struct Case { const char* what; bool folderFails, altered, taken; } cases[] = {
        {"the copy", false, false, false},
        {"no private folder", true, false, false},
        {"something else at the copy's name", false, false, true},
        {"other bytes behind the copy's name", false, true, false},
    };
    for (const Case& c : cases) {
        Lifecycle f(version1());
        ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));
        f.state.options.uninstallerMode = true;
        f.lifecycle.ownPath = Text(kApp + "\\uninstall.exe");
        f.lifecycle.privateFolderFails = c.folderFails;
        f.lifecycle.newFileAltered = c.altered;
        const std::string copy = "C:\\Temp\\onesetup-uninstall-r1\\uninstall.exe";
        if (c.taken) {
            f.files.folders.insert("C:\\Temp\\onesetup-uninstall-r1");
            f.files.written[copy] = bytes("planted");
            f.files.files.insert(copy);
        }
        f.platform.boxAnswer = kIdYes;
        runUninstaller(f.uninstallContext());
        const bool started = std::any_of(f.journal.begin(), f.journal.end(),
                                         [](const std::string& j) { return j.rfind("run ", 0) == 0; });
        const bool ok = !c.folderFails && !c.altered && !c.taken;
        EXPECT_EQ(started, ok) << c.what;
        EXPECT_EQ(f.files.files.count(kApp + "\\abc.exe"), ok ? 1u : 0u) << c.what << ": removed in place instead";
        if (c.taken) { EXPECT_EQ(f.files.written[copy].toString(), "planted") << c.what << ": never overwritten"; }
        if (c.altered) { EXPECT_FALSE(f.files.files.count(copy)) << c.what << ": dropped"; }
    }
}

// Shortcuts and Start menu folders only where the installer puts them, and
// the entry only while it names this folder's uninstaller.
TEST(Uninstaller, TouchesNothingOutsideItsPlaces) {
    Lifecycle f(version1());
    ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));
    InstallRecord r = f.record();
    r.links = {"C:\\Windows\\evil.lnk", "C:\\Users\\u\\Desktop\\abc.lnk"};
    r.startMenuFolders = {"C:\\Windows\\"};
    f.files.files.insert("C:\\Windows\\evil.lnk");
    f.files.files.insert("C:\\Users\\u\\Desktop\\abc.lnk");
    f.files.folders.insert("C:\\Windows");
    // Another installation of the same name registered itself since.
    f.lifecycle.entries[{static_cast<int>(RegistryScope::user), "abc"}] = {
        {"UninstallString", "\"E:\\abc\\uninstall.exe\"", 0, false}};
    RemovalOutcome out = removeInstallation(f.uninstallContext(), Text(kApp + "\\"), r, false);
    EXPECT_TRUE(f.files.files.count("C:\\Windows\\evil.lnk"));
    EXPECT_FALSE(f.files.files.count("C:\\Users\\u\\Desktop\\abc.lnk"));
    EXPECT_TRUE(f.files.folders.count("C:\\Windows"));
    EXPECT_FALSE(out.entryRemoved);
    EXPECT_EQ(f.lifecycle.entries.size(), 1u);
}

// Started with a command line: /S is read only when the publisher allows
// unattended runs; a silent start asks and shows nothing, hands over to a
// quiet copy and returns the copy's exit code.
TEST(Uninstaller, SilentStartReturnsTheCopysCode) {
    const int32_t removed = exitCodeNumber(UninstallExitCode::removed);
    const int32_t notAll = exitCodeNumber(UninstallExitCode::notAllRemoved);
    struct Case {
        const char* what; bool allowed; std::string arguments; bool damage; int64_t copyExit;
        int32_t exit; size_t boxes; bool copied; bool removesHere;
    } cases[] = {
        {"silent", true, "/S", false, notAll, notAll, 0, true, false},
        {"silent, copy removed all", true, "/s", false, removed, removed, 0, true, false},
        {"silent, copy could not start", true, "/S", false, -1, removed, 0, true, true},
        {"silent, damaged record", true, "/S", true, 0, exitCodeNumber(UninstallExitCode::recordRefused), 0, false, false},
        {"bad command line", true, "/S /D=C:\\x", false, 0, exitCodeNumber(UninstallExitCode::badCommandLine), 0, false,
         false},
        {"not allowed: /S is not read", false, "/S /X", false, 0, removed, 1, true, false},
    };
    for (const Case& c : cases) {
        Lifecycle f(version1());
        f.state.options.unattendedAllowed = c.allowed;
        ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));
        f.state.options.uninstallerMode = true;
        f.lifecycle.ownPath = Text(kApp + "\\uninstall.exe");
        f.lifecycle.awaitedExit = c.copyExit;
        f.platform.boxAnswer = kIdYes;
        f.files.files.insert(kApp + "\\uninstall.exe");
        if (c.damage) f.files.written[kApp + "\\uninstall.dat"] = bytes("not a record");
        const std::set<std::string> before = f.files.files;
        UninstallContext context = f.uninstallContext();
        context.commandLine = Text("\"" + kApp + "\\uninstall.exe\" " + c.arguments);
        runUninstaller(context);

        EXPECT_EQ(f.platform.exits, std::vector<int32_t>{c.exit}) << c.what;
        EXPECT_EQ(f.platform.boxes.size(), c.boxes) << c.what;
        // The copy learns on its command line that it is quiet, whom to end
        // and which folder to empty.
        const std::string copy = "C:\\Temp\\onesetup-uninstall-r1\\uninstall.exe";
        const std::string line = "\"" + copy + "\" /HANDOVER /S /CALLER=4242 /D=" + kApp + "\\";
        const bool awaited = std::find(f.journal.begin(), f.journal.end(), "run and await " + line) != f.journal.end();
        EXPECT_EQ(awaited, c.copied && c.allowed) << c.what;
        EXPECT_EQ(f.files.files.count(kApp + "\\abc.exe"), c.removesHere ? 0u : 1u) << c.what;
        if (!c.copied) {
            EXPECT_EQ(f.files.files, before) << c.what << ": nothing removed";
        }
    }
}

// The quiet copy ends the silent uninstaller that waits for it with the
// outcome, once everything but that uninstaller's file is gone, and only
// when the id still names an uninstaller; it shows nothing.
TEST(Uninstaller, QuietCopyEndsItsCallerBeforeTheCallersFile) {
    struct Case { const char* what; std::string callerExe; bool held; bool ended; int32_t exit; } cases[] = {
        {"all removed", "uninstall.exe", false, true, exitCodeNumber(UninstallExitCode::removed)},
        {"a file in use", "uninstall.exe", true, true, exitCodeNumber(UninstallExitCode::notAllRemoved)},
        {"the id is another program's now", "other.exe", false, false, exitCodeNumber(UninstallExitCode::removed)},
    };
    for (const Case& c : cases) {
        Lifecycle f(version1());
        ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));
        if (c.held) f.files.held.insert(kApp + "\\data\\old.txt");
        f.system.processes = {{77, Text(c.callerExe)}};
        runUninstaller(f.copyContext("/HANDOVER /S /CALLER=77 /D=" + kApp + "\\"));

        EXPECT_TRUE(f.platform.boxes.empty()) << c.what;
        EXPECT_EQ(f.platform.exits, std::vector<int32_t>{c.exit}) << c.what;
        const std::string end = "end 77 with " + std::to_string(c.exit);
        auto ended = std::find(f.journal.begin(), f.journal.end(), end);
        EXPECT_EQ(ended != f.journal.end(), c.ended) << c.what;
        EXPECT_FALSE(f.files.files.count(kApp + "\\uninstall.exe")) << c.what;
        if (!c.ended) continue;
        auto ownDeleted = std::find(f.journal.begin(), f.journal.end(), "delete " + kApp + "\\uninstall.exe");
        ASSERT_NE(ownDeleted, f.journal.end()) << c.what;
        EXPECT_LT(ended, ownDeleted) << c.what << ": the caller lets go of its file first";
        auto entryGone = std::find(f.journal.begin(), f.journal.end(), "unregister HKCU abc");
        EXPECT_LT(entryGone, ended) << c.what << ": the code covers the entry too";
    }
}

} // namespace

namespace {

// An uninstaller that finds another installation or uninstallation of the
// application at work removes nothing. A windowed one hands over and ends,
// so its copy waits a while for the mark; a silent one holds the mark for
// the copy it waits for, which therefore claims nothing.
TEST(Uninstaller, RemovesNothingWhileAnotherRunIsAtWork) {
    const int32_t inProgress = exitCodeNumber(UninstallExitCode::uninstallInProgress);
    struct Case {
        const char* what;
        bool copy, quiet;
        int takenFor;
        int32_t exit;
        size_t claims;
        bool removed;
    } cases[] = {
        {"first process, windowed", false, false, 1000, inProgress, 1, false},
        {"first process, silent", false, true, 1000, inProgress, 1, false},
        {"windowed copy: the first process lets go", true, false, 3, exitCodeNumber(UninstallExitCode::removed), 4, true},
        {"windowed copy: another run holds on", true, false, 1000, inProgress, 101, false},
        {"silent copy: its first process holds it", true, true, 1000, exitCodeNumber(UninstallExitCode::removed), 0, true},
    };
    for (const Case& c : cases) {
        Lifecycle f(version1());
        f.state.options.unattendedAllowed = true;
        ASSERT_TRUE(registerInstallation(f.context(), f.lifecycle));
        f.state.options.uninstallerMode = true;
        f.system.processes = {{77, "uninstall.exe"}};
        if (!c.copy) {
            f.lifecycle.ownPath = Text(kApp + "\\uninstall.exe");
            f.files.files.insert(kApp + "\\uninstall.exe");
        }
        FakeInstallationMutex mutex;
        mutex.takenFor = c.takenFor;
        UninstallContext context =
            c.copy ? f.copyContext(std::string(c.quiet ? "/HANDOVER /S /CALLER=77" : "/HANDOVER") + " /D=" + kApp + "\\",
                                   "C:\\Temp\\onesetup-uninstall-r9\\")
                   : f.uninstallContext();
        context.mutex = &mutex;
        if (!c.copy && c.quiet) context.commandLine = "uninstall.exe /S";
        runUninstaller(context);

        EXPECT_EQ(f.platform.exits, std::vector<int32_t>{c.exit}) << c.what;
        EXPECT_EQ(mutex.claims.size(), c.claims) << c.what;
        for (const std::string& name : mutex.claims) EXPECT_EQ(name, "abc") << c.what;
        EXPECT_EQ(f.files.files.count(kApp + "\\abc.exe"), c.removed ? 0u : 1u) << c.what;
        EXPECT_EQ(f.lifecycle.entries.empty(), c.removed) << c.what;
        if (c.exit == inProgress && !c.quiet) {
            ASSERT_EQ(f.platform.boxes.size(), 1u) << c.what;
            EXPECT_NE(f.platform.boxes[0].find(gbk("abc 的另一个安装或卸载正在进行。")), std::string::npos) << c.what;
        }
    }
}

} // namespace
