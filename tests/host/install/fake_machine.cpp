/*
 * Plays a registry and a file system out of in-memory maps and sets that a test fills beforehand.
 * Opening a key or file hands out a number, and later calls use it to find the data again.
 * Registry access, folder creation, writes and deletions are journalled before their outcome is
 * decided, so failed attempts show up too; existence checks and file reads leave no entry.
 */
#include "fake_machine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace onesetup::test {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Storing and opening both go through this, so "SOFTWARE\App\" and "software\app" meet at one map
// entry.
std::string keyName(std::string path) {
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return lower(path);
}

std::string hexNumber(uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", n);
    return buf;
}

std::string rootName(RegistryKey root) {
    if (root == kHkeyLocalMachine) return "HKLM";
    if (root == kHkeyCurrentUser) return "HKCU";
    return "root?";
}

constexpr RedirectionState kSavedRedirection = 0x5AFE;

} // namespace

// --- registry ---------------------------------------------------------------

void FakeRegistry::setValue(bool view64, const std::string& keyPath, const std::string& name, const std::string& data) {
    view(view64)[keyName(keyPath)][lower(name)] = data;
}

// Indexing creates the key with no values: it can then be opened, but queries on it fail. A key
// already present keeps its values.
void FakeRegistry::addKey(bool view64, const std::string& keyPath) { view(view64)[keyName(keyPath)]; }

RegistryKey FakeRegistry::openKey(RegistryKey root, const Text& path, uint32_t access) {
    journal_.push_back("open " + rootName(root) + " " + path.str() + " " + hexNumber(access));
    // Stored keys carry no root and stand for HKLM, so other roots fail after the attempt is
    // journalled.
    if (root != kHkeyLocalMachine) return 0;
    bool windows64 = architecture == kProcessorArchitectureAmd64 || architecture == kProcessorArchitectureIa64;
    // 32-bit Windows has one view; a 64-bit one shows a 32-bit process its
    // 32-bit view unless KEY_WOW64_64KEY asks for the other.
    bool view64 = windows64 && ((access & kKeyWow64_64Key) || !underWow64);
    // For a process under WOW64 on AMD64, access 0x20019 picks the 32-bit view and 0x20119 the
    // 64-bit one.
    auto& keys = view(view64);
    auto it = keys.find(keyName(path.str()));
    if (it == keys.end()) return 0;
    RegistryKey key = nextKey_++;
    // Map entries stay put when others are added, so this pointer survives later setValue calls.
    open_[key] = &it->second;
    return key;
}

bool FakeRegistry::queryValue(RegistryKey key, const Text& valueName, unsigned char* buffer, uint32_t* size) {
    journal_.push_back("query " + valueName.str() + (buffer ? " into " + std::to_string(*size) : ""));
    auto k = open_.find(key);
    if (k == open_.end()) return false;
    auto v = k->second->find(lower(valueName.str()));
    if (v == k->second->end()) return false;
    const std::string& data = v->second;
    // The capacity must be saved before the size is overwritten. For 7 stored bytes, a null buffer
    // just reports 7; a room of 4 gets 4 bytes, size 7 and false.
    uint32_t room = *size;
    *size = static_cast<uint32_t>(data.size());
    if (!buffer) return true;
    std::memcpy(buffer, data.data(), std::min<std::size_t>(room, data.size()));
    return room >= data.size();
}

void FakeRegistry::closeKey(RegistryKey key) {
    journal_.push_back("close");
    open_.erase(key);
}

void FakeRegistry::disableReflectionKey(RegistryKey) { journal_.push_back("disable reflection"); }
void FakeRegistry::enableReflectionKey(RegistryKey) { journal_.push_back("enable reflection"); }

bool FakeRegistry::disableFsRedirection(RedirectionState* saved) {
    journal_.push_back("disable redirection");
    if (redirectionRefused) return false;
    *saved = kSavedRedirection;
    return true;
}

void FakeRegistry::revertFsRedirection(RedirectionState saved) {
    journal_.push_back(saved == kSavedRedirection ? "revert redirection" : "revert redirection with a wrong state");
}

ByteString FakeRegistry::nativeSystemInfo() {
    std::string info(48, '\0');
    // Both words are stored low byte first. Architecture 9 with reserved 1 gives 09 00 01 00,
    // which no longer equals 9 when read as one 32-bit number.
    info[0] = static_cast<char>(architecture & 0xFF);
    info[1] = static_cast<char>(architecture >> 8);
    info[2] = static_cast<char>(architectureReserved & 0xFF);
    info[3] = static_cast<char>(architectureReserved >> 8);
    return ByteString::adopt(info);
}

bool FakeRegistry::runningUnderWow64() { return underWow64; }

// --- files ------------------------------------------------------------------

bool FakeFiles::fileExists(const Text& path) {
    const std::string& p = path.str();
    if (p.empty() || p.back() == '\\') return false;
    // Paths compare byte for byte, unlike registry keys: "D:\Tools\app" does not match
    // "D:\Tools\App".
    return files.count(p) != 0 || folders.count(p) != 0;
}

bool FakeFiles::pathExists(const Text& path) {
    std::string p = path.str();
    if (!p.empty() && p.back() == '\\') p.pop_back();
    return files.count(p) != 0 || folders.count(p) != 0;
}

bool FakeFiles::createFolder(const Text& path) {
    journal_.push_back("make folder " + path.str());
    std::string p = path.str();
    if (!p.empty() && p.back() == '\\') p.pop_back();
    std::size_t slash = p.rfind('\\');
    // The parent is looked up without its backslash, so making "C:\Apps" needs "C:" among the
    // folders. Making an existing folder again succeeds.
    if (slash == std::string::npos || folders.count(p.substr(0, slash)) == 0 || files.count(p)) return false;
    folders.insert(p);
    return true;
}

int FakeFiles::writeFile(const Text& path, std::initializer_list<ByteString> pieces) {
    journal_.push_back("write " + path.str());
    const std::string& p = path.str();
    std::size_t slash = p.rfind('\\');
    if (slash == std::string::npos || folders.count(p.substr(0, slash)) == 0) return 0;
    // A single piece is kept as it came, so tests can see whether it was copied.
    written[p] = pieces.size() == 1 ? *pieces.begin() : concatBytes(pieces);
    files.insert(p);
    return 1;
}

FileHandle FakeFiles::openForReading(const Text& path) {
    auto it = written.find(path.str());
    // Deleting removes a path from files but leaves its bytes in written, so both are checked.
    if (it == written.end() || !files.count(path.str())) return {};
    // The handle is the index into both vectors, which must grow together; entries are never
    // removed, so earlier handles stay valid.
    open_.push_back(it->second);
    openPaths_.push_back(path.str());
    return {static_cast<intptr_t>(open_.size() - 1)};
}

int64_t FakeFiles::fileSize(FileHandle file) {
    return file.valid() && static_cast<std::size_t>(file.value) < open_.size() ? open_[static_cast<std::size_t>(file.value)].size() : -1;
}

int32_t FakeFiles::readAt(FileHandle file, int64_t offset, void* buffer, int32_t n) {
    if (!file.valid() || static_cast<std::size_t>(file.value) >= open_.size()) return -1;
    const ByteString& b = open_[static_cast<std::size_t>(file.value)];
    if (offset >= b.size()) return 0;
    // With 10 bytes, a read of 4 at offset 8 returns 2.
    const int32_t k = static_cast<int32_t>(std::min<int64_t>(n, b.size() - offset));
    std::memcpy(buffer, b.data() + offset, static_cast<std::size_t>(k));
    bytesRead[openPaths_[static_cast<std::size_t>(file.value)]] += k;
    return k;
}

int FakeFiles::deleteFile(const Text& path) {
    journal_.push_back("delete " + path.str());
    // A held file stays in place and gives 0, the same answer as a missing one.
    if (held.count(path.str())) return 0;
    return files.erase(path.str()) != 0 ? 1 : 0;
}

} // namespace onesetup::test
