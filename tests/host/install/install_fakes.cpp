#include "install_fakes.h"

namespace onesetup::test {

// --- system -----------------------------------------------------------------

std::vector<ProcessEntry> FakeSystem::listProcesses() {
    journal_.push_back("snapshot");
    return processes;
}

bool FakeSystem::killProcess(uint32_t processId) {
    journal_.push_back("kill " + std::to_string(processId));
    return unkillable.count(processId) == 0;
}

Text FakeSystem::getDesktopFolder() {
    journal_.push_back("desktop");
    return desktop;
}

bool FakeSystem::createShortcut(const ShortcutRequest& s) {
    journal_.push_back("shortcut " + s.linkPath.str() + " -> " + s.target.str() + " | " +
                       s.description.str());
    return true;
}

bool FakeSystem::runProgram(const Text& commandLine) {
    journal_.push_back("run " + commandLine.str());
    return true;
}

bool FakeSystem::runProgramAsDesktopUser(const Text& program, const Text& arguments) {
    journal_.push_back("run as desktop user " + program.str() + " | " + arguments.str());
    return desktopShellAnswers;
}

void FakeSystem::delayWithEvents(int32_t milliseconds) {
    journal_.push_back("pause " + std::to_string(milliseconds));
    if (duringPause) duringPause(milliseconds);
}

// --- view -------------------------------------------------------------------

// Each status line arrives with its CR LF CR LF; anything else is journalled
// as raw text, so a line written in pieces shows.
void FakeView::appendToStatusLog(const Text& text) {
    const std::string& t = text.str();
    const std::string end = "\r\n\r\n";
    if (t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0)
        journal_.push_back("line " + t.substr(0, t.size() - end.size()));
    else
        journal_.push_back("text " + t);
    statusLog = concatText({statusLog, text});
}

int32_t FakeView::extractToFolder(const Text& zipPath, const Text& targetFolder) {
    journal_.push_back("extract " + zipPath.str() + " into " + targetFolder.str());
    return extractionResult;
}

} // namespace onesetup::test
