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
    journal_.push_back("shortcut " + s.linkPath.str() + " -> " + s.target.str() + " [" + s.arguments.str() + "] " +
                       s.description.str());
    return true;
}

bool FakeSystem::runProgram(const Text& commandLine) {
    journal_.push_back("run " + commandLine.str());
    return true;
}

void FakeSystem::delayWithEvents(int32_t milliseconds) {
    journal_.push_back("pause " + std::to_string(milliseconds));
    if (duringPause) duringPause(milliseconds);
}

bool FakeSystem::isFile(const Text& path) { return files_.files.count(path.str()) != 0; }

// --- window -----------------------------------------------------------------

void FakeWindow::setText(Control c, const Text& text) {
    Text& current = texts[c];
    const std::string& before = current.str();
    const std::string& after = text.str();
    const std::string end = "\r\n\r\n";
    if (c == Control::编辑框显示内容 && after.size() > before.size() && after.compare(0, before.size(), before) == 0 &&
        after.compare(after.size() - end.size(), end.size(), end) == 0) {
        journal_.push_back("line " + after.substr(before.size(), after.size() - before.size() - end.size()));
    } else {
        journal_.push_back("text " + std::to_string(static_cast<int>(c)) + " " + after);
    }
    current = text;
}

void FakeWindow::setVisible(Control c, bool visible) {
    journal_.push_back(std::string(visible ? "show " : "hide ") + (c == Control::window ? "window" : "control"));
}

void FakeWindow::openLinkPage(const Text& address) { journal_.push_back("open link " + address.str()); }

int32_t FakeWindow::extractToFolder(const Text& zipPath, const Text& targetFolder) {
    journal_.push_back("extract " + zipPath.str() + " into " + targetFolder.str());
    return extractionResult;
}

} // namespace onesetup::test
