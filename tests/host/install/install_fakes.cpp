#include "install_fakes.h"

#include "base/bytes.h"
#include "install/registration.h"
#include "payload/pe_section.h"

#include <zlib.h>

namespace onesetup::test {

// --- system -----------------------------------------------------------------

std::vector<ProcessEntry> FakeSystem::listProcesses() {
    journal_.push_back("snapshot");
    return processes;
}

// The process list stays as it is, so killing the same id twice leaves two entries.
bool FakeSystem::killProcess(uint32_t processId) {
    journal_.push_back("kill " + std::to_string(processId));
    return unkillable.count(processId) == 0;
}

Text FakeSystem::getDesktopFolder() {
    journal_.push_back("desktop");
    return desktop;
}

Text FakeSystem::getProgramsFolder(bool allUsers) {
    journal_.push_back(allUsers ? "programs all users" : "programs current user");
    return allUsers ? commonPrograms : userPrograms;
}

// No file is added to the file fakes for a link; tests see it in the journal.
bool FakeSystem::createShortcut(const ShortcutRequest& s) {
    journal_.push_back("shortcut " + s.linkPath.str() + " -> " + s.target.str() + " | " +
                       s.description.str());
    return unsavableLinks.count(s.linkPath.str()) == 0;
}

bool FakeSystem::runProgram(const Text& commandLine) {
    journal_.push_back("run " + commandLine.str());
    return true;
}

// The bar between program and arguments shows where the caller divided the command.
bool FakeSystem::runProgramAsDesktopUser(const Text& program, const Text& arguments) {
    journal_.push_back("run as desktop user " + program.str() + " | " + arguments.str());
    return desktopShellAnswers;
}

bool FakeSystem::runProgramUnelevated(const Text& commandLine) {
    journal_.push_back("run unelevated " + commandLine.str());
    return unelevatedTokenAnswers;
}

void FakeSystem::delayWithEvents(int32_t milliseconds) {
    journal_.push_back("pause " + std::to_string(milliseconds));
    // The entry is written first, so whatever the callback does, such as ending the program, comes
    // after the pause in the journal. Calling an empty std::function would throw, hence the test.
    if (duringPause) duringPause(milliseconds);
}

// --- lifecycle --------------------------------------------------------------

Text FakeLifecycle::getUserProgramFilesFolder() {
    journal_.push_back("user program files");
    return userProgramFiles;
}

bool FakeLifecycle::writeUninstallEntry(RegistryScope scope, const Text& name, const std::vector<RegistryValue>& values) {
    journal_.push_back(std::string("register ") + (scope == RegistryScope::machine ? "HKLM " : "HKCU ") + name.str());
    // Replaces the values of an entry that exists under the same scope and name; nothing is
    // merged.
    entries[{static_cast<int>(scope), name.str()}] = values;
    return true;
}

bool FakeLifecycle::deleteUninstallEntry(RegistryScope scope, const Text& name) {
    journal_.push_back(std::string("unregister ") + (scope == RegistryScope::machine ? "HKLM " : "HKCU ") + name.str());
    // erase gives the number of entries removed, so deleting one that is not there returns false.
    return entries.erase({static_cast<int>(scope), name.str()}) != 0;
}

// Leaves no journal entry. A missing entry, a missing value and a value that is a number give the
// same empty text, and names must match in case.
Text FakeLifecycle::readUninstallValue(RegistryScope scope, const Text& name, const Text& value) {
    auto it = entries.find({static_cast<int>(scope), name.str()});
    if (it == entries.end()) return Text();
    for (const RegistryValue& v : it->second)
        if (v.name.str() == value.str() && !v.isNumber) return v.text;
    return Text();
}

// Only an empty folder goes, as RemoveDirectory removes only those.
bool FakeLifecycle::removeFolder(const Text& path) {
    std::string p = path.str();
    // The folder set holds names without a trailing backslash, so "D:\Apps\" is looked up as
    // "D:\Apps".
    if (!p.empty() && p.back() == '\\') p.pop_back();
    journal_.push_back("remove folder " + p);
    if (!files_.folders.count(p)) return false;
    // With the backslash added, "D:\Apps2" does not count as lying inside "D:\Apps", and the
    // folder does not match itself.
    const std::string inside = p + "\\";
    for (const std::string& f : files_.files)
        if (f.compare(0, inside.size(), inside) == 0) return false;
    for (const std::string& f : files_.folders)
        if (f.compare(0, inside.size(), inside) == 0) return false;
    files_.folders.erase(p);
    return true;
}

int64_t FakeLifecycle::runAndAwaitExit(const Text& commandLine) {
    journal_.push_back("run and await " + commandLine.str());
    return awaitedExit;
}

bool FakeLifecycle::endProcessWithCode(uint32_t processId, int32_t code) {
    journal_.push_back("end " + std::to_string(processId) + " with " + std::to_string(code));
    return true;
}

FileSecurity FakeLifecycle::adminOnlySecurity() {
    FileSecurity s;
    s.known = true;
    s.owner = "S-1-5-32-544";
    s.entries = {{"S-1-5-32-544", 0x1F01FF}, {"S-1-5-18", 0x1F01FF}, {"S-1-5-32-545", 0x1200A9}};
    return s;
}

// What a folder outside Program Files inherits from a drive's root.
FileSecurity FakeLifecycle::usersModifySecurity() {
    FileSecurity s = adminOnlySecurity();
    s.entries.push_back({"S-1-5-11", 0x1301BF});
    return s;
}

FileSecurity FakeLifecycle::securityOf(const Text& path) {
    if (reparsePoints.count(path.str())) return {};
    auto it = security.find(path.str());
    return it == security.end() ? defaultSecurity : it->second;
}

bool FakeLifecycle::createProtectedFolder(const Text& path) {
    journal_.push_back("protected folder " + path.str());
    if (!files_.createFolder(path)) return false;
    security[path.str()] = adminOnlySecurity();
    return true;
}

bool FakeLifecycle::protectFolder(const Text& path) {
    journal_.push_back("protect " + path.str());
    if (!protectable || reparsePoints.count(path.str())) return false;
    security[path.str()] = adminOnlySecurity();
    return true;
}

FileHandle FakeLifecycle::ownImage() {
    // Another ownPath is another process, which opens its own file.
    if (!ownImageOpened_ || openedPath_ != ownPath.str()) {
        ownImageOpened_ = true;
        openedPath_ = ownPath.str();
        journal_.push_back("hold own image " + ownPath.str());
        ownImage_ = files_.openForReading(ownPath);
    }
    return ownImage_;
}

Text FakeLifecycle::makePrivateFolder(const Text& parent, const Text& prefix) {
    if (privateFolderFails) return Text();
    const std::string folder = parent.str() + prefix.str() + "r" + std::to_string(++foldersMade_);
    journal_.push_back("make private folder " + folder);
    if (!files_.createFolder(Text(folder))) return Text();
    privateFolders.insert(folder + "\\");
    return Text(folder + "\\");
}

bool FakeLifecycle::isPrivateFolder(const Text& folder) {
    return privateFolders.count(folder.str()) && !unprivate.count(folder.str());
}

bool FakeLifecycle::writeNewFile(const Text& path, const ByteString& bytes) {
    journal_.push_back("write new " + path.str());
    if (files_.pathExists(path)) return false;
    return files_.writeFile(path, {newFileAltered ? concatBytes({bytes, ByteString::copyOf("x", 1)}) : bytes}) == 1;
}

bool FakeLifecycle::deleteAtRestart(const Text& path) {
    journal_.push_back("delete at restart " + path.str());
    return false;
}

// --- view -------------------------------------------------------------------

// Each status line arrives with its CR LF CR LF; anything else is journalled
// as raw text, so a line written in pieces shows.
void FakeView::appendToStatusLog(const Text& text) {
    const std::string& t = text.str();
    const std::string end = "\r\n\r\n";
    // The size is compared first because the subtraction is unsigned and would wrap around for a
    // text shorter than four bytes.
    if (t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0)
        journal_.push_back("line " + t.substr(0, t.size() - end.size()));
    else
        journal_.push_back("text " + t);
    statusLog = concatText({statusLog, text});
}

int32_t FakeView::extractToFolder(const Text& zipPath, const ByteString& archive, const Text& targetFolder) {
    extractedFrom = archive;
    journal_.push_back("extract " + zipPath.str() + " into " + targetFolder.str());
    return extractionResult;
}

ByteString packedImage(const std::string& image) {
    std::string out(4 + compressBound(static_cast<uLong>(image.size())) + 64, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(image.data()));
    z.avail_in = static_cast<uInt>(image.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[4]);
    z.avail_out = static_cast<uInt>(out.size() - 4);
    deflate(&z, Z_FINISH);
    out.resize(4 + z.total_out);
    deflateEnd(&z);
    writeLe32(reinterpret_cast<unsigned char*>(&out[0]), static_cast<uint32_t>(image.size()));
    return ByteString::copyOf(out.data(), out.size());
}

InstallationContext FakeInstaller::context() {
    const auto setup = files.written.find("C:\\Setup\\setup.exe");
    if (carriesUninstaller && state.options.uninstall && state.options.uninstallerImage.empty() &&
        setup != files.written.end()) {
        StubCut stub = stubOfInstaller(setup->second);
        if (stub.error.empty())
            state.options.uninstallerImage = packedImage(uninstallerImageOf(stub.stub, state.options).toString());
    }
    return {state, view, platform, files, system, RunMode{}, &lifecycle};
}

} // namespace onesetup::test
