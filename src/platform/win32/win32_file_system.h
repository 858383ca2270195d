#pragma once

#include "platform/file_system.h"

#include <memory>

namespace onesetup {

// The file calls through Windows' ANSI entry points; paths go unconverted.
class Win32FileSystem : public FileSystem {
public:
    Win32FileSystem();
    ~Win32FileSystem() override;
    Win32FileSystem(const Win32FileSystem&) = delete;
    Win32FileSystem& operator=(const Win32FileSystem&) = delete;

    bool fileExists(const Text& path) override;
    bool pathExists(const Text& path) override;
    bool isFile(const Text& path) override;
    int writeFile(const Text& path, std::initializer_list<ByteString> pieces) override;
    int deleteFile(const Text& path) override;
    bool createFolder(const Text& path) override;
    bool setAttributes(const Text& path, uint32_t attributes) override;
    Text currentFolder() override;
    FileHandle openForReading(const Text& path) override;
    int64_t fileSize(FileHandle file) override;
    int32_t readAt(FileHandle file, int64_t offset, void* buffer, int32_t n) override;
    FileHandle createFile(const Text& path, uint32_t attributes) override;
    bool writeAll(FileHandle file, const void* data, int32_t n) override;
    bool isDiskFile(FileHandle file) override;
    bool setFileTimes(FileHandle file, FileTime creation, FileTime access, FileTime modification) override;
    bool setFileTimesAndAttributes(FileHandle file, const Text& path, FileTime creation, FileTime access,
                                   FileTime modification, uint32_t attributes) override;
    void closeFile(FileHandle file) override;
    void closeFileLater(FileHandle file) override;
    void finishClosing() override;
    void discardFile(FileHandle file, const Text& path) override;
    HeldFile writeHeldFile(const Text& path, const ByteString& bytes, const std::function<bool()>& stop) override;
    void deleteHeldFile(const HeldFile& file) override;
    void releaseHeldFile(const HeldFile& file) override;
    std::unique_ptr<AsideThread> threadForReading() override;
    bool dosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* out) override;

private:
    class ClosingPool;
    // ClosingPool is complete only in the .cpp, so the destructor has to be defined there.
    std::unique_ptr<ClosingPool> closing_;
};

} // namespace onesetup
