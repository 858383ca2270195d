// An elevated installer or uninstaller facing a folder a standard user may
// have prepared: the application folder it makes, the junctions it does not
// go through, the records it does not believe, and the one rule upgrade and
// uninstaller share for shortcuts and Start menu folders.
#include "install_fakes.h"
#include "test_support.h"
#include "zip_builder.h"

#include "install/registration.h"
#include "install/trusted_places.h"
#include "install/uninstall.h"
#include "payload/installer_options.h"
#include "payload/pe_section.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace onesetup;
using namespace onesetup::test;

namespace {

const std::string kApps = "D:\\Apps";
const std::string kApp = "D:\\Apps\\abc";
const std::string kDesktop = "C:\\Users\\u\\Desktop";
const std::string kPrograms = "C:\\ProgramData\\Start Menu\\Programs";
const std::string kStandardUser = "S-1-5-21-9-9-9-1000";

bool journalled(const Journal& j, const std::string& entry) { return std::find(j.begin(), j.end(), entry) != j.end(); }

// An installer of "abc" with the uninstall option and its image, on a
// machine with D:\Apps, the desktop and all users' Programs.
struct Machine : FakeInstaller {
    explicit Machine(bool elevated, std::vector<ZipItem> items = defaultItems()) {
        state.config.softwareName = "abc";
        state.config.archive = bytes(buildZip(items));
        state.installFolder = Text(kApps + "\\");
        state.options.uninstall = true;
        system.elevated = elevated;
        files.folders = {"D:", kApps, "C:\\Setup", "C:\\Temp", kDesktop, kPrograms};
        EmbedResult setup = embedPayload(bytes(minimalPe(PeArch::x64)), bytes(std::string(4096, 'p')),
                                         writeOptionsRecord(optionEntries(state.options)));
        files.written["C:\\Setup\\setup.exe"] = setup.image;
        files.files.insert("C:\\Setup\\setup.exe");
    }
    static std::vector<ZipItem> defaultItems() {
        return {folderItem("abc/"), fileItem("abc/abc.exe", "x"), folderItem("abc/bin/"), fileItem("abc/bin/x.dll", "d")};
    }
    // What extraction leaves: the archive's files and folders in place.
    void extracted() {
        files.folders.insert({kApp, kApp + "\\bin"});
        files.files.insert({kApp + "\\abc.exe", kApp + "\\bin\\x.dll"});
    }
    UninstallContext uninstallContext() { return {state, platform, files, system, lifecycle, Text()}; }
    // An earlier installation's record, as if written by it.
    void earlierRecord(const InstallRecord& r) {
        files.written[kApp + "\\uninstall.dat"] = writeInstallRecord(r);
        files.files.insert(kApp + "\\uninstall.dat");
    }
    InstallRecord baseRecord() {
        InstallRecord r;
        r.softwareName = "abc";
        r.scope = system.elevated ? RegistryScope::machine : RegistryScope::user;
        r.files = {"abc.exe", "bin\\x.dll", "uninstall.exe"};
        r.folders = {"bin"};
        return r;
    }
};

// An elevated run of an installer that leaves an uninstaller makes the
// application folder itself, before the archive is written, with
// administrators' rights only; below Program Files, without elevation and
// without the option, the run is what it always was.
TEST(ApplicationFolder, MadeWithAdministratorsRightsOnlyWhereItWouldInheritTheDrives) {
    struct Case {
        const char* what;
        bool elevated;
        bool uninstall;
        std::string parent;
        bool protectedMade;
    } cases[] = {
        {"elevated, outside Program Files", true, true, kApps, true},
        {"elevated, below Program Files", true, true, "C:\\Program Files", false},
        {"not elevated", false, true, kApps, false},
        {"an installer without the option", true, false, kApps, false},
    };
    for (const Case& c : cases) {
        Machine m(c.elevated);
        m.state.options.uninstall = c.uninstall;
        m.files.folders.insert({"C:", "C:\\Program Files"});
        installArchive(m.context(), Text(c.parent));
        const std::string app = c.parent + "\\abc";
        const std::string zip = c.parent + "\\abc" + gbk("安装包文件.zip");
        auto made = std::find(m.journal.begin(), m.journal.end(), "protected folder " + app);
        auto written = std::find(m.journal.begin(), m.journal.end(), "write " + zip);
        EXPECT_EQ(made != m.journal.end(), c.protectedMade) << c.what;
        ASSERT_NE(written, m.journal.end()) << c.what;
        if (c.protectedMade) { EXPECT_LT(made, written) << c.what << ": the folder before anything in it"; }
        EXPECT_EQ(m.state.installOk, 1) << c.what;
    }
}

// A folder that is there already is taken as it is only when no one but an
// administrator could change it; otherwise it is given administrators'
// rights, and where that, or a junction, stands in the way the run fails
// as a write does, before writing anything.
TEST(ApplicationFolder, AnExistingOneIsProtectedOrTheRunWritesNothing) {
    struct Case {
        const char* what;
        FileSecurity security;
        bool protectable;
        std::string junction;
        bool protects;
        bool installs;
    } cases[] = {
        {"administrators only", FakeLifecycle::adminOnlySecurity(), true, "", false, true},
        {"users may modify it", FakeLifecycle::usersModifySecurity(), true, "", true, true},
        {"a standard user's, kept from us", FakeLifecycle::usersModifySecurity(), false, "", true, false},
        {"the folder is a junction", FakeLifecycle::adminOnlySecurity(), true, kApp, false, false},
        {"a folder of the archive is a junction", FakeLifecycle::adminOnlySecurity(), true, kApp + "\\bin", false, false},
        {"a file of the archive is a link", FakeLifecycle::adminOnlySecurity(), true, kApp + "\\bin\\x.dll", false, false},
    };
    for (const Case& c : cases) {
        Machine m(true);
        m.files.folders.insert(kApp);
        m.earlierRecord(m.baseRecord());
        m.lifecycle.security[kApp] = c.security;
        m.lifecycle.protectable = c.protectable;
        if (!c.junction.empty()) m.lifecycle.reparsePoints.insert(c.junction);
        installArchive(m.context(), Text(kApps));
        EXPECT_EQ(journalled(m.journal, "protect " + kApp), c.protects) << c.what;
        // Protecting the folder would make a record others rewrote look
        // sound: it is gone before.
        auto recordGone = std::find(m.journal.begin(), m.journal.end(), "delete " + kApp + "\\uninstall.dat");
        EXPECT_EQ(recordGone != m.journal.end(), c.protects) << c.what;
        if (c.protects) { EXPECT_LT(recordGone, std::find(m.journal.begin(), m.journal.end(), "protect " + kApp)) << c.what; }
        EXPECT_EQ(m.state.installOk, c.installs ? 1 : 0) << c.what;
        const bool wrote = std::any_of(m.journal.begin(), m.journal.end(),
                                       [](const std::string& e) { return e.rfind("write ", 0) == 0; });
        EXPECT_EQ(wrote, c.installs) << c.what;
        if (!c.installs) {
            EXPECT_NE(m.statusLog().str().find(gbk("正在提取文件失败！")), std::string::npos) << c.what;
        }
    }
}

// The uninstaller and the upgrade remove shortcuts only inside the desktop
// and Programs folders and Start menu folders only inside Programs, by the
// same rule: an earlier record naming others leaves them where they are.
TEST(RemovalRoots, AnUpgradeRemovesOnlyWhereTheUninstallerWould) {
    const std::string evilLink = "C:\\Windows\\evil.lnk";
    const std::string ownLink = kDesktop + "\\abc.lnk";
    struct Place { std::string path; bool folder; bool goes; } places[] = {
        {evilLink, false, false},
        {ownLink, false, true},
        {"C:\\Config.Msi", true, false},
        {kDesktop + "\\Maker", true, false},  // a desktop folder is no Start menu folder
        {kPrograms + "\\Maker", true, true},
    };
    for (bool elevated : {false, true}) {
        Machine m(elevated);
        m.extracted();
        InstallRecord earlier = m.baseRecord();
        earlier.links = {Text(evilLink), Text(ownLink)};
        earlier.startMenuFolders = {"C:\\Config.Msi\\", Text(kDesktop + "\\Maker\\"), Text(kPrograms + "\\Maker\\")};
        m.earlierRecord(earlier);
        for (const Place& p : places) (p.folder ? m.files.folders : m.files.files).insert(p.path);

        ASSERT_TRUE(registerInstallation(m.context(), m.lifecycle));
        for (const Place& p : places) {
            const bool there = (p.folder ? m.files.folders : m.files.files).count(p.path) != 0;
            EXPECT_EQ(there, !p.goes) << p.path << (elevated ? " elevated" : "");
        }
    }
}

// An elevated run goes through no junction below the application folder,
// the desktop or Programs, in the uninstaller as in an upgrade; the junction
// itself may go, never what lies behind it. Without elevation the user acts
// on the user's own files, as before.
TEST(ReparsePoints, AnElevatedRemovalGoesThroughNone) {
    struct Case {
        const char* what;
        std::string junction;
        std::string behind;  // a file or folder reached through it
        bool folder;
    } cases[] = {
        {"a folder of the application", kApp + "\\bin", kApp + "\\bin\\x.dll", false},
        {"the application folder", kApp, kApp + "\\abc.exe", false},
        {"a folder on the desktop", kDesktop + "\\sub", kDesktop + "\\sub\\abc.lnk", false},
        {"the desktop", kDesktop, kDesktop + "\\abc.lnk", false},
        {"a Start menu folder's parent", kPrograms + "\\Maker", kPrograms + "\\Maker\\Tools", true},
    };
    for (const Case& c : cases)
        for (bool uninstaller : {false, true})
            for (bool elevated : {false, true}) {
                Machine m(elevated);
                m.extracted();
                InstallRecord earlier = m.baseRecord();
                earlier.links = {Text(kDesktop + "\\sub\\abc.lnk"), Text(kDesktop + "\\abc.lnk")};
                earlier.startMenuFolders = {Text(kPrograms + "\\Maker\\"), Text(kPrograms + "\\Maker\\Tools\\")};
                m.files.folders.insert({kDesktop + "\\sub", kPrograms + "\\Maker"});
                (c.folder ? m.files.folders : m.files.files).insert(c.behind);
                m.lifecycle.reparsePoints.insert(c.junction);
                const std::string what = std::string(c.what) + (uninstaller ? ", uninstaller" : ", upgrade") +
                                         (elevated ? ", elevated" : "");
                if (uninstaller) {
                    removeInstallation(m.uninstallContext(), Text(kApp + "\\"), earlier, false);
                } else {
                    // The new version has no files, links or folders at all.
                    m.earlierRecord(earlier);
                    m.state.config.archive = bytes(buildZip({folderItem("abc/")}));
                    ASSERT_TRUE(registerInstallation(m.context(), m.lifecycle)) << what;
                }
                const bool there = (c.folder ? m.files.folders : m.files.files).count(c.behind) != 0;
                EXPECT_EQ(there, elevated) << what;
            }
}

// An elevated uninstaller acts on nothing that a standard user could have
// written: not on a record, a folder or its own file that others may
// change. It refuses as it refuses a damaged record and removes nothing.
TEST(RecordTrust, AnElevatedUninstallerBelievesOnlyAdministratorsWriting) {
    FileSecurity ownedByUser = FakeLifecycle::adminOnlySecurity();
    ownedByUser.owner = Text(kStandardUser);
    FileSecurity nullDacl = FakeLifecycle::adminOnlySecurity();
    nullDacl.nullDacl = true;
    FileSecurity grantsDelete = FakeLifecycle::adminOnlySecurity();
    grantsDelete.entries.push_back({Text(kStandardUser), 0x00010000});
    FileSecurity deniesUsers = FakeLifecycle::adminOnlySecurity();
    deniesUsers.entries.push_back({"S-1-1-0", 0x1F01FF, false});
    struct Case {
        const char* what;
        std::string path;
        FileSecurity security;
        bool elevated;
        bool removes;
    } cases[] = {
        {"all administrators'", kApp, FakeLifecycle::adminOnlySecurity(), true, true},
        {"users may modify the folder", kApp, FakeLifecycle::usersModifySecurity(), true, false},
        {"the record is a standard user's", kApp + "\\uninstall.dat", ownedByUser, true, false},
        {"the record has a NULL DACL", kApp + "\\uninstall.dat", nullDacl, true, false},
        {"a user may delete the uninstaller", kApp + "\\uninstall.exe", grantsDelete, true, false},
        {"an entry that denies does not let anyone in", kApp + "\\uninstall.dat", deniesUsers, true, true},
        {"not elevated: the user's own files", kApp, FakeLifecycle::usersModifySecurity(), false, true},
    };
    for (const Case& c : cases) {
        Machine m(c.elevated);
        m.extracted();
        m.earlierRecord(m.baseRecord());
        m.files.files.insert(kApp + "\\uninstall.exe");
        m.files.written[kApp + "\\uninstall.exe"] = m.files.written["C:\\Setup\\setup.exe"];
        m.lifecycle.security[c.path] = c.security;
        m.state.options.uninstallerMode = true;
        m.lifecycle.ownPath = Text(kApp + "\\uninstall.exe");
        m.platform.boxAnswer = kIdYes;
        runUninstaller(m.uninstallContext());
        const int32_t refused = exitCodeNumber(UninstallExitCode::recordRefused);
        EXPECT_EQ(m.platform.exits.at(0) != refused, c.removes) << c.what;
        EXPECT_EQ(journalled(m.journal, "run \"C:\\Temp\\onesetup-uninstall-r1\\uninstall.exe\" /HANDOVER /D=" + kApp + "\\"),
                  c.removes)
            << c.what;
    }
}

// An elevated upgrade takes the earlier record's word only where no one
// but an administrator could have written it, and writes the record and
// the uninstaller as new files, never over an earlier file's rights.
TEST(RecordTrust, AnElevatedUpgradeIgnoresARecordOthersCouldWriteAndWritesNewFiles) {
    for (bool trusted : {true, false}) {
        Machine m(true);
        m.extracted();
        m.files.files.insert(kApp + "\\uninstall.exe");
        m.earlierRecord(m.baseRecord());
        if (!trusted) m.lifecycle.security[kApp + "\\uninstall.dat"] = FakeLifecycle::usersModifySecurity();
        // The new version no longer has bin\x.dll.
        m.state.config.archive = bytes(buildZip({folderItem("abc/"), fileItem("abc/abc.exe", "x")}));
        ASSERT_TRUE(registerInstallation(m.context(), m.lifecycle));
        EXPECT_EQ(m.files.files.count(kApp + "\\bin\\x.dll"), trusted ? 0u : 1u) << trusted;
        for (const char* name : {"\\uninstall.exe", "\\uninstall.dat"}) {
            auto deleted = std::find(m.journal.begin(), m.journal.end(), "delete " + kApp + name);
            auto written = std::find(m.journal.begin(), m.journal.end(), "write " + kApp + name);
            ASSERT_NE(written, m.journal.end()) << name;
            EXPECT_LT(deleted, written) << name << ": deleted before it is written again";
        }
    }
    // An earlier uninstaller that cannot go keeps its rights: nothing is
    // written over it, and the installation stands unregistered.
    Machine m(true);
    m.extracted();
    m.files.files.insert(kApp + "\\uninstall.exe");
    m.files.held.insert(kApp + "\\uninstall.exe");
    EXPECT_FALSE(registerInstallation(m.context(), m.lifecycle));
    EXPECT_FALSE(journalled(m.journal, "write " + kApp + "\\uninstall.exe"));
    EXPECT_TRUE(m.lifecycle.entries.empty());
}

// The redirection-trust mitigation goes on at start for an elevated run of
// an installer with the uninstall option (its uninstaller and the copy have
// the option too), and for no other run.
TEST(RedirectionTrust, OnForAnElevatedLifecycleRunOnly) {
    struct Case { const char* what; bool uninstall; bool uninstallerMode; bool elevated; bool on; } cases[] = {
        {"elevated installer with the option", true, false, true, true},
        {"elevated uninstaller", true, true, true, true},
        {"not elevated", true, false, false, false},
        {"an installer without the option", false, false, true, false},
    };
    for (const Case& c : cases) {
        Machine m(c.elevated);
        m.state.options.uninstall = c.uninstall;
        m.state.options.uninstallerMode = c.uninstallerMode;
        guardElevatedLifecycleRun(m.state.options, m.system, m.lifecycle);
        EXPECT_EQ(journalled(m.journal, "redirection trust"), c.on) << c.what;
    }
}

} // namespace

