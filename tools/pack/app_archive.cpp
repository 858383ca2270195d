#include "app_archive.h"

#include "app_tree.h"
#include "compression_pipeline.h"
#include "memory_zip.h"
#include "worker_threads.h"
#include "zip_layout.h"

#include <algorithm>
#include <tuple>

namespace onesetup::tools {

namespace {

// What the archive comes to at most, unless a file holding a payload tag
// has to be written larger than it is: each entry's two headers with the
// name and the time field, and the file stored (or, streamed, deflated with
// the few bytes zlib adds to data it cannot shrink). Reserved, not touched,
// so the archive never moves as it grows and costs only the pages it fills.
std::size_t archiveSizeBound(const std::vector<AppEntry>& entries) {
    std::size_t bound = 22 + (64 << 10);
    for (const AppEntry& e : entries)
        bound += 30 + 46 + 2 * (e.name.size() + 9) + static_cast<std::size_t>(e.size + e.size / 1024);
    return bound;
}

// Folders keep their order, in which each stands before what it holds, so
// the installer finds every folder made before a file goes into it.
void groupByKind(std::vector<AppEntry>& entries) {
    const auto key = [](const AppEntry& e) {
        const std::size_t slash = e.name.rfind('/');
        std::string base = e.name.substr(slash == std::string::npos ? 0 : slash + 1);
        const std::size_t dot = base.rfind('.');
        std::string extension = dot == std::string::npos ? std::string() : base.substr(dot + 1);
        for (std::string* t : {&base, &extension})
            for (char& c : *t)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return std::make_tuple(extension, base, e.name);
    };
    std::stable_partition(entries.begin(), entries.end(), [](const AppEntry& e) { return e.folder(); });
    const auto files = std::find_if(entries.begin(), entries.end(), [](const AppEntry& e) { return !e.folder(); });
    std::stable_sort(files, entries.end(), [&](const AppEntry& a, const AppEntry& b) { return key(a) < key(b); });
}

} // namespace

ArchiveBuildResult buildAppArchive(const ArchiveBuildOptions& o) {
    ArchiveBuildResult result;
    AppTree tree = listAppFolder(o.folder, o.topFolder, o.leaveOut);
    result.warnings = tree.warnings;
    result.refused = tree.refused;
    if (!tree.error.empty()) { result.error = tree.error; return result; }
    if (tree.entries.size() > kMaxArchiveEntries) {
        result.error = "folder: holds " + std::to_string(tree.entries.size() - 1) +
                       " files and folders; a ZIP without Zip64 holds at most " + std::to_string(kMaxArchiveEntries) +
                       " entries, the top-level folder included";
        return result;
    }
    if (o.groupByKind) groupByKind(tree.entries);
    const std::vector<AppEntry>& entries = tree.entries;
    // A run that fails on a refused entry compresses nothing: the checks
    // after the archive need its names alone, which are had at once, and
    // a file too large is named before minutes of compressing its
    // neighbours. The data stands in as empty files.
    if (!tree.refused.empty()) {
        std::vector<AppEntry> names = entries;
        for (AppEntry& e : names) e.size = 0;
        MemoryZipWriter writer(archiveSizeBound(names));
        if (!writer.ok()) {
            result.error = "cannot start the archive";
            return result;
        }
        for (const AppEntry& e : names) {
            result.error = writer.add(e, CompressedFile{}, o.level);
            if (!result.error.empty()) return result;
            result.entries.push_back(e.name);
        }
        result.error = writer.finish();
        result.archive = writer.bytes();
        return result;
    }

    ArchiveProgress progress;
    for (const AppEntry& e : entries)
        if (!e.folder()) {
            ++progress.totalFiles;
            progress.totalBytes += e.size;
        }
    MemoryZipWriter writer(archiveSizeBound(entries));
    if (!writer.ok()) {
        result.error = "cannot start the archive";
        return result;
    }
    int threads = o.threads > 0 ? o.threads : processorCount();
    CompressionPipeline pipeline(entries, o.level, threads);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        CompressedFile c = pipeline.take(i);
        if (!c.error.empty()) { result.error = c.error; return result; }
        result.error = writer.add(entries[i], c, o.level);
        pipeline.written(i, std::move(c));
        if (!result.error.empty()) return result;
        result.entries.push_back(entries[i].name);
        if (!entries[i].folder()) {
            ++progress.files;
            progress.bytes += entries[i].size;
            progress.current = entries[i].shownName;
            if (o.onProgress) o.onProgress(progress);
        }
    }
    result.error = writer.finish();
    result.archive = writer.bytes();
    result.files = progress.files;
    result.bytes = progress.bytes;
    return result;
}

} // namespace onesetup::tools
