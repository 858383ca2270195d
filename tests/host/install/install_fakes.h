// Fakes for the installation run and the finishing steps: a process list,
// the desktop, shell links and program starts, pauses that take no time,
// and a view holding the status log. They write to the machine fakes'
// journal, so tests see the order of steps across all of them.
#pragma once

#include "fake_machine.h"

#include "install/installation_run.h"
#include "platform/install_platform.h"
#include "platform/lifecycle_platform.h"

#include <map>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace onesetup::test {

class FakeSystem : public InstallPlatform {
public:
    explicit FakeSystem(Journal& journal) : journal_(journal) {}

    std::vector<ProcessEntry> processes;
    std::set<uint32_t> unkillable;  // processes that refuse to end
    Text desktop = "C:\\Users\\u\\Desktop\\";
    Text userPrograms = "C:\\Users\\u\\Start Menu\\Programs\\";
    Text commonPrograms = "C:\\ProgramData\\Start Menu\\Programs\\";
    std::set<std::string> unsavableLinks;  // link paths that cannot be saved
    bool elevated = false;
    bool desktopShellAnswers = true;  // whether the desktop shell can start programs
    bool unelevatedTokenAnswers = true;  // whether a token that is not elevated can be had
    // Runs inside a pause, as a window event would.
    std::function<void(int32_t milliseconds)> duringPause;

    std::vector<ProcessEntry> listProcesses() override;
    bool killProcess(uint32_t processId) override;
    Text getDesktopFolder() override;
    Text getProgramsFolder(bool allUsers) override;
    bool createShortcut(const ShortcutRequest& shortcut) override;
    bool runProgram(const Text& commandLine) override;
    bool isElevated() override { return elevated; }
    bool runProgramAsDesktopUser(const Text& program, const Text& arguments) override;
    bool runProgramUnelevated(const Text& commandLine) override;
    void delayWithEvents(int32_t milliseconds) override;

private:
    Journal& journal_;
};

// The status log is a text of its own; the archive component answers with a
// set result.
class FakeView : public InstallationView {
public:
    explicit FakeView(Journal& journal) : journal_(journal) {}

    int32_t extractionResult = 1;
    Text statusLog;
    ByteString extractedFrom;  // the bytes the extraction was handed
    // Runs once the work given to runWhileAnswering has ended, as a window
    // event handled while it ran would.
    std::function<void()> afterAnsweringWork;

    void appendToStatusLog(const Text& text) override;
    void hideWindow() override { journal_.push_back("hide window"); }
    void openLinkPage(const Text& address) override { journal_.push_back("open link " + address.str()); }
    int32_t extractToFolder(const Text& zipPath, const ByteString& archive, const Text& targetFolder) override;
    void runWhileAnswering(const StoppableWork& work) override {
        work([] { return false; });
        if (afterAnsweringWork) afterAnsweringWork();
    }

private:
    Journal& journal_;
};

// The lifecycle calls: uninstall entries per scope and name, folders removed
// from the file fakes, the program's own file among them.
class FakeLifecycle : public LifecyclePlatform {
public:
    FakeLifecycle(Journal& journal, FakeFiles& files) : journal_(journal), files_(files) {}

    Text userProgramFiles = "C:\\Users\\u\\AppData\\Local\\Programs\\";
    Text ownPath = "C:\\Setup\\setup.exe";
    Text temp = "C:\\Temp\\";
    uint32_t pid = 4242;
    std::map<std::pair<int, std::string>, std::vector<RegistryValue>> entries;  // (scope, name)

    Text getUserProgramFilesFolder() override;
    bool writeUninstallEntry(RegistryScope scope, const Text& name, const std::vector<RegistryValue>& values) override;
    bool deleteUninstallEntry(RegistryScope scope, const Text& name) override;
    Text readUninstallValue(RegistryScope scope, const Text& name, const Text& value) override;
    Text ownExecutablePath() override { return ownPath; }
    // The file at ownPath as it was at the first call, whatever is written
    // at that name later (a new ownPath stands for a new process).
    FileHandle ownImage() override;
    Text temporaryFolder() override { return temp; }
    // Folders named prefix, "r" and a count; journalled. Private unless
    // listed in `unprivate`.
    Text makePrivateFolder(const Text& parent, const Text& prefix) override;
    bool isPrivateFolder(const Text& folder) override;
    bool writeNewFile(const Text& path, const ByteString& bytes) override;
    std::set<std::string> privateFolders, unprivate;  // with trailing "\\"
    bool privateFolderFails = false;
    bool newFileAltered = false;  // what lands in a new file is not what was written
    bool removeFolder(const Text& path) override;
    bool deleteAtRestart(const Text& path) override;
    Text todayAsDigits() override { return "20261214"; }
    uint32_t ownProcessId() override { return pid; }
    int64_t runAndAwaitExit(const Text& commandLine) override;
    bool endProcessWithCode(uint32_t processId, int32_t code) override;

    // What a started program's wait gives back: -1 for a start that fails.
    int64_t awaitedExit = 0;

    // Paths (as given, without a trailing "\\") that are junctions, and the
    // owner and DACL of paths; a path not listed has `defaultSecurity`, which
    // leaves writing to administrators.
    std::set<std::string> reparsePoints;
    std::map<std::string, FileSecurity> security;
    FileSecurity defaultSecurity = adminOnlySecurity();
    Text userSid = "S-1-5-21-1-2-3-1001";
    TextList programFiles = {"C:\\Program Files\\", "C:\\Program Files (x86)\\"};
    bool protectable = true;  // whether protectFolder succeeds
    static FileSecurity adminOnlySecurity();
    static FileSecurity usersModifySecurity();

    bool isReparsePoint(const Text& path) override { return reparsePoints.count(path.str()) != 0; }
    FileSecurity securityOf(const Text& path) override;
    Text ownUserSid() override { return userSid; }
    bool createProtectedFolder(const Text& path) override;
    bool protectFolder(const Text& path) override;
    TextList programFilesFolders() override { return programFiles; }
    void trustOnlyAdministratorsRedirections() override { journal_.push_back("redirection trust"); }

private:
    Journal& journal_;
    FakeFiles& files_;
    FileHandle ownImage_;
    bool ownImageOpened_ = false;
    std::string openedPath_;
    int foldersMade_ = 0;
};

// All of them, wired to one journal and one installer state.
struct FakeInstaller {
    Journal journal;
    InstallerState state;
    FakePlatform platform{journal};
    FakeFiles files{journal};
    FakeSystem system{journal};
    FakeView view{journal};
    FakeLifecycle lifecycle{journal, files};
    // An installer with the uninstall option carries its uninstaller, as
    // pack makes it: unless a test says otherwise (an image of its own, or
    // carriesUninstaller false), the run is handed the image of the stub of
    // C:\Setup\setup.exe with the options as they stand.
    bool carriesUninstaller = true;
    InstallationContext context();
    Text statusLog() { return view.statusLog; }
};

// The image value an installer carries: the length, then raw deflate.
ByteString packedImage(const std::string& image);

} // namespace onesetup::test
