// The archive as the extraction reads it after the installation has written
// it into the install folder: from the bytes it was written from, never read
// back by name from a file in a folder others may write.
#pragma once

#include "platform/file_system.h"

namespace onesetup {

// A file layer that is `files` in everything but the archive at `path`:
// that one is found and read from `bytes`, which stay in memory (the
// verified payload) for as long as this lives. Every other path and handle
// goes to `files` unchanged.
class ArchiveBesideFile : public FileSystem {
public:
    ArchiveBesideFile(FileSystem& files, const Text& path, const ByteString& bytes)
        : files_(files), path_(path), bytes_(bytes) {}

    bool fileExists(const Text& path) override { return isArchive(path) || files_.fileExists(path); }
    bool pathExists(const Text& path) override { return isArchive(path) || files_.pathExists(path); }
    bool isFile(const Text& path) override { return isArchive(path) || files_.isFile(path); }
    int writeFile(const Text& path, std::initializer_list<ByteString> pieces) override {
        return files_.writeFile(path, pieces);
    }
    int deleteFile(const Text& path) override { return files_.deleteFile(path); }
    bool createFolder(const Text& path) override { return files_.createFolder(path); }
    bool setAttributes(const Text& path, uint32_t attributes) override { return files_.setAttributes(path, attributes); }
    Text currentFolder() override { return files_.currentFolder(); }
    FileHandle openForReading(const Text& path) override;
    int64_t fileSize(FileHandle file) override;
    int32_t readAt(FileHandle file, int64_t offset, void* buffer, int32_t n) override;
    FileHandle createFile(const Text& path, uint32_t attributes) override { return files_.createFile(path, attributes); }
    bool writeAll(FileHandle file, const void* data, int32_t n) override { return files_.writeAll(file, data, n); }
    bool isDiskFile(FileHandle file) override { return files_.isDiskFile(file); }
    bool setFileTimes(FileHandle file, FileTime creation, FileTime access, FileTime modification) override {
        return files_.setFileTimes(file, creation, access, modification);
    }
    bool setFileTimesAndAttributes(FileHandle file, const Text& path, FileTime creation, FileTime access,
                                   FileTime modification, uint32_t attributes) override {
        return files_.setFileTimesAndAttributes(file, path, creation, access, modification, attributes);
    }
    void closeFile(FileHandle file) override;
    void closeFileLater(FileHandle file) override { files_.closeFileLater(file); }
    void finishClosing() override { files_.finishClosing(); }
    void discardFile(FileHandle file, const Text& path) override { files_.discardFile(file, path); }
    HeldFile writeHeldFile(const Text& path, const ByteString& bytes, const std::function<bool()>& stop) override {
        return files_.writeHeldFile(path, bytes, stop);
    }
    void deleteHeldFile(const HeldFile& file) override { files_.deleteHeldFile(file); }
    void releaseHeldFile(const HeldFile& file) override { files_.releaseHeldFile(file); }
    // Reading memory is safe from any thread, so the reading thread `files`
    // gives is taken as it is.
    std::unique_ptr<AsideThread> threadForReading() override { return files_.threadForReading(); }
    bool dosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* out) override {
        return files_.dosDateTimeToFileTime(dosDate, dosTime, out);
    }

private:
    bool isArchive(const Text& path) const { return path.str() == path_.str(); }
    static bool isArchive(FileHandle file) { return file.value == kArchiveHandle; }

    // No file layer gives this value for a file: it is neither a descriptor
    // nor a handle Windows makes, and -1 already means "none".
    static constexpr intptr_t kArchiveHandle = -2;

    FileSystem& files_;
    Text path_;
    const ByteString& bytes_;
};

} // namespace onesetup
