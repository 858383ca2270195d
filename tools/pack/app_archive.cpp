#include "app_archive.h"

#include "app_tree.h"
#include "compression_pipeline.h"
#include "memory_zip.h"
#include "worker_threads.h"
#include "zip_layout.h"

#include <algorithm>
#include <map>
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
// the installer finds every folder made before a file goes into it. Files
// follow grouped so that alike bytes stand close together in the
// compressor's 16 MiB window: by the folder they lie in below the top-level
// one (an application's binaries, documents and data rarely share a
// folder), then by extension, then by size, small first, so that files of
// one kind and scale meet; the builds of one name (a DLL for each
// architecture, in folders of the same top) go as a group, by the size of
// the largest, and stay side by side. On the bench tree this is 0.4 % smaller
// than extension and name alone (docs/benchmarks.md).
void groupByKind(std::vector<AppEntry>& entries) {
    struct Key {
        std::string area, extension, stem;
        int64_t groupSize = 0;
    };
    const auto lower = [](std::string t) {
        for (char& c : t)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return t;
    };
    std::vector<Key> keys(entries.size());
    std::map<std::tuple<std::string, std::string, std::string>, int64_t> largest;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        const std::size_t slash = name.rfind('/');
        const std::string base = lower(name.substr(slash == std::string::npos ? 0 : slash + 1));
        const std::size_t dot = base.rfind('.');
        Key& k = keys[i];
        k.extension = dot == std::string::npos ? std::string() : base.substr(dot + 1);
        k.stem = dot == std::string::npos ? base : base.substr(0, dot);
        // The name's second part: the first folder below the top-level one,
        // empty for a file that lies in the top-level folder itself.
        const std::size_t first = name.find('/');
        const std::size_t second = first == std::string::npos ? std::string::npos : name.find('/', first + 1);
        if (second != std::string::npos) k.area = lower(name.substr(first + 1, second - first - 1));
        int64_t& most = largest[{k.area, k.extension, k.stem}];
        if (entries[i].size > most) most = entries[i].size;
    }
    for (Key& k : keys) k.groupSize = largest[{k.area, k.extension, k.stem}];
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return entries[i].folder(); });
    const auto files = std::find_if(order.begin(), order.end(), [&](std::size_t i) { return !entries[i].folder(); });
    std::stable_sort(files, order.end(), [&](std::size_t a, std::size_t b) {
        const Key &x = keys[a], &y = keys[b];
        return std::tie(x.area, x.extension, x.groupSize, x.stem, entries[a].name) <
               std::tie(y.area, y.extension, y.groupSize, y.stem, entries[b].name);
    });
    std::vector<AppEntry> sorted;
    sorted.reserve(entries.size());
    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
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
