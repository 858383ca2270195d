/*
 * Each call appends its arguments to a vector the test can read, then returns at once with a
 * preset answer; exits also reach the journal when one was supplied.
 */
#include "fakes/fake_platform.h"

namespace onesetup::test {

int FakePlatform::showMessageBox(const Text& text, const Text& caption, uint32_t style) {
    boxes.push_back(caption.str() + "|" + text.str() + "|" + std::to_string(style));
    return boxAnswer;
}

void FakePlatform::exitProcess(int32_t exitCode) {
    if (journal_) journal_->push_back("exit " + std::to_string(exitCode));
    exits.push_back(exitCode);
}

Text FakePlatform::browseForFolder(const Text& prompt) {
    prompts.push_back(prompt.str());
    return chosenFolder;
}

} // namespace onesetup::test
