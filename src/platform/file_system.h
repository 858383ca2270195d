// Every file and folder call the installer makes: existence, whole-file
// writes and deletes, and the folder, attribute, time and handle calls of
// archive extraction. Windows implements them with its ANSI entry points; the
// host maps the installer's "\\" paths onto Linux folders so the same logic
// runs there.
#pragma once

#include "base/text.h"
#include "platform/aside_thread.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

namespace onesetup {

// 100-nanosecond intervals since 1601-01-01 00:00 UTC (a Windows FILETIME).
// 0 stands for "no time": setting it leaves that time of the file unchanged.
using FileTime = uint64_t;

// Windows file-attribute bits, with the values Windows gives them. A ZIP
// entry carries the same bits in the low byte of its external attributes.
constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeHidden = 0x02;
constexpr uint32_t kAttributeSystem = 0x04;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;
constexpr uint32_t kAttributeNormal = 0x80;

// An open file of the platform. A plain value: copying it does not duplicate
// the file, and closeFile ends it for every copy.
struct FileHandle {
    intptr_t value = -1;
    bool valid() const { return value != -1; }
};

// The installer's temporary archive while it is held (FileSystem::writeHeldFile).
struct HeldFile {
    Text path;
    FileHandle handle;  // invalid where the file layer holds nothing
    int written = 0;    // 1 when every byte was written
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Three existence questions that differ on purpose:
    // a named entry, file or folder, as a directory search finds it; a path
    // ending in "\\" names none and a drive root is not found.
    virtual bool fileExists(const Text& path) = 0;
    // Anything at the path, file or folder. A trailing "\\" is accepted for
    // a folder, and a drive root such as "C:\\" exists.
    virtual bool pathExists(const Text& path) = 0;
    // A file, not a folder.
    virtual bool isFile(const Text& path) = 0;

    // The pieces written one after the other into a new or truncated file;
    // 1 on success, 0 on failure.
    virtual int writeFile(const Text& path, std::initializer_list<ByteString> pieces) = 0;
    // 1 when the file was deleted, else 0.
    virtual int deleteFile(const Text& path) = 0;

    // One folder, whose parent must exist; no security attributes.
    virtual bool createFolder(const Text& path) = 0;
    virtual bool setAttributes(const Text& path, uint32_t attributes) = 0;
    // The process's current folder without a trailing "\\"; empty when it
    // does not fit the path limit (base/path_limit.h).
    virtual Text currentFolder() = 0;

    // Read-only, shared with other readers, the file must exist.
    virtual FileHandle openForReading(const Text& path) = 0;
    // -1 when the size cannot be learnt.
    virtual int64_t fileSize(FileHandle file) = 0;
    // Up to n bytes from offset; the count read (0 at the end), -1 on error.
    virtual int32_t readAt(FileHandle file, int64_t offset, void* buffer, int32_t n) = 0;

    // Write-only, shared with nobody, created or truncated, with the given
    // attributes for a new file. Fails where Windows would: on a folder, and
    // on an existing file that is read-only.
    virtual FileHandle createFile(const Text& path, uint32_t attributes) = 0;
    virtual bool writeAll(FileHandle file, const void* data, int32_t n) = 0;
    // True for a file on disk, false for devices and pipes.
    virtual bool isDiskFile(FileHandle file) = 0;
    // A time of 0 leaves that time as it is.
    virtual bool setFileTimes(FileHandle file, FileTime creation, FileTime access, FileTime modification) = 0;
    // The times of the open file at `path`, then its attributes. Windows
    // sets both through the handle in one call; by default the attributes
    // go by path, which under Wine costs a lookup of every folder above it.
    virtual bool setFileTimesAndAttributes(FileHandle file, const Text& path, FileTime creation, FileTime access,
                                           FileTime modification, uint32_t attributes) {
        const bool timed = setFileTimes(file, creation, access, modification);
        return setAttributes(path, attributes) && timed;
    }
    virtual void closeFile(FileHandle file) = 0;
    // Closes a written file, perhaps later and on another thread: where the
    // system scans or flushes a file as it is closed, the caller goes on
    // meanwhile. Like closeFile it has no result. By default the file is
    // closed at once.
    virtual void closeFileLater(FileHandle file) { closeFile(file); }
    // Returns once every file given to closeFileLater is closed, and leaves
    // no thread of its own behind.
    virtual void finishClosing() {}

    // Deletes a file that createFile made and that must not stay (a
    // cancelled run stops inside it): through its handle where the system
    // can, so that nothing put at its name meanwhile is deleted instead,
    // then closes it. By default it is closed and deleted by path.
    virtual void discardFile(FileHandle file, const Text& path) {
        closeFile(file);
        deleteFile(path);
    }

    // The installer's temporary archive. writeHeldFile creates or truncates
    // the file, writes the bytes into it and keeps it open and held: shared
    // with readers only, so that from its creation on nobody else can write,
    // replace, rename or delete it, and nothing needs to be read back from
    // it by name. `stop` is asked between pieces: once it answers true the
    // write ends unfinished. A held file ends with one of the two calls
    // after it: deleteHeldFile (through the handle) or releaseHeldFile (a
    // failed write: closed, the file stays as far as it was written). By
    // default the bytes go in one whole-file write and nothing is held.
    virtual HeldFile writeHeldFile(const Text& path, const ByteString& bytes, const std::function<bool()>& stop) {
        HeldFile file;
        file.path = path;
        file.written = stop && stop() ? 0 : writeFile(path, {bytes});
        return file;
    }
    virtual void deleteHeldFile(const HeldFile& file) { deleteFile(file.path); }
    virtual void releaseHeldFile(const HeldFile&) {}

    // A thread on which an archive opened here may be read while files are
    // written on the caller's: readAt and dosDateTimeToFileTime are then
    // called from it, on a file no other thread reads. None (the default)
    // where those calls must stay on one thread, or threads cost more than
    // they give.
    virtual std::unique_ptr<AsideThread> threadForReading() { return nullptr; }

    // An MS-DOS date and time read as a clock reading, without any time-zone
    // conversion; false for a date or time that Windows refuses.
    virtual bool dosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* out) = 0;
};

} // namespace onesetup
