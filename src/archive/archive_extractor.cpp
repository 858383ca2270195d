#include "archive/archive_extractor.h"

#include "archive/archive_paths.h"
#include "archive/entry_read_ahead.h"
#include "archive/installable_name.h"
#include "archive/solid_archive.h"
#include "archive/zip_reader.h"
#include "base/bytes.h"

namespace onesetup {

namespace {

constexpr int32_t kArchiveStartSize = 32;

// The state of one call; nothing outlives it.
struct Run {
    FileSystem& fs;
    const ProgressEvent& event;
    bool stopRequested = false;
    uint32_t total = 0;
    uint32_t current = 0;
    ZipReaderHandle reader;
    std::unique_ptr<EntryReadAhead> ahead;  // null: read on this thread
    // A solid archive instead: its file, read front to back by the stream.
    SolidReaderHandle solid;
    FileHandle solidFile;
    Text baseFolder;
};

bool ask(const std::function<bool()>& question) { return !question || question(); }

void report(Run& run) {
    if (!ask(run.event.componentPresent)) return;
    const int32_t percent = progressPercent(run.current, run.total);
    if (!ask(run.event.windowExists)) return;
    std::optional<int32_t> answer;
    if (run.event.handler) answer = run.event.handler(percent);
    if (answer && *answer == 0 && ask(run.event.windowExists)) run.stopRequested = true;
}

// The reading thread is stopped before the archive is closed under it.
void endReading(Run& run) {
    if (run.ahead) run.ahead->stop();
    run.ahead.reset();
    closeZipReader(std::move(run.reader));
    run.solid.reset();
    if (run.solidFile.valid()) run.fs.closeFile(run.solidFile);
    run.solidFile = FileHandle();
}

// Every file written is closed before the run says how it ended.
ExtractionResult finish(Run& run, ExtractionResult result) {
    run.fs.finishClosing();
    run.current = run.total;
    report(run);
    endReading(run);
    return result;
}

ZipEntryResult nextEntry(Run& run, int32_t index) {
    if (run.ahead) return run.ahead->nextEntry();
    return run.solid ? nextSolidEntry(run.solid.get()) : getZipEntry(run.reader.get(), index);
}

// The solid stream in place of the ZIP's start check, opening and counting
// pass; false, with the reason, when it cannot be read.
bool openSolid(Run& run, const Text& zipPath, std::string* why) {
    run.solidFile = run.fs.openForReading(zipPath);
    const int64_t size = run.solidFile.valid() ? run.fs.fileSize(run.solidFile) : -1;
    unsigned char start[kSolidIndexHeaderSize];
    if (size < kSolidIndexHeaderSize || run.fs.readAt(run.solidFile, 0, start, kSolidIndexHeaderSize) != kSolidIndexHeaderSize ||
        !looksSolid(start, kSolidIndexHeaderSize)) {
        *why = "the file does not begin with a solid archive's index";
        return false;
    }
    const uint16_t version = solidIndexVersion(start, kSolidIndexHeaderSize);
    if (version != 1 && version != 2) {
        *why = "the solid archive's index is of a version this build does not read (it reads 1 and 2)";
        return false;
    }
    FileSystem& fs = run.fs;
    const FileHandle file = run.solidFile;
    SolidOpenResult opened = openSolidReader(
        fs, [&fs, file](int64_t offset, unsigned char* buffer, int32_t n) { return fs.readAt(file, offset, buffer, n); },
        size);
    if (!opened.reader) {
        *why = "the solid archive's index or frame cannot be read";
        return false;
    }
    run.solid = std::move(opened.reader);
    if (!solidStartsLikeZip(run.solid.get())) {
        // A stream that cannot give its first bytes is damaged, which says
        // more than that they are no ZIP's.
        const char* damage = solidFailure(run.solid.get());
        *why = *damage ? damage : "the file does not begin with a named ZIP entry";
        return false;
    }
    run.baseFolder = baseFolderOf(fs);
    run.total = countSolidEntries(run.solid.get());
    // As for a ZIP: where the platform gives a thread, the stream is
    // decoded there while this one's files are written.
    SolidReader* solid = run.solid.get();
    EntrySource source;
    source.entry = [solid](int32_t) { return nextSolidEntry(solid); };
    source.data = [solid](int32_t, const EntrySink& sink) { return readSolidEntryData(solid, sink); };
    run.ahead = EntryReadAhead::start(std::move(source), fs.threadForReading());
    return true;
}

uint32_t countEntries(ZipReader* reader) {
    uint32_t n = 0;
    while (getZipEntry(reader, static_cast<int32_t>(n)).code == kZipOk) ++n;
    return n;
}

// A directory entry's folder, unless something is already there. With the
// folders listed parents first, as archives list them, the folder is new and
// its parent exists: one creation makes it, where asking first would look up
// the path and each of its parents. When that creation fails, the folder is
// looked for and its missing parents made, as if it had not been tried.
bool extractFolder(FileSystem& fs, const Text& outputPath) {
    return fs.createFolder(outputPath) || fs.pathExists(outputPath) || createFolderPath(fs, outputPath);
}

// Every file ends with normal attributes, whatever the archive recorded,
// set with its times while it is still open. A read-only, hidden or system
// file already at the path cannot be replaced until its attributes are
// cleared: when the file cannot be created, they are cleared and the entry
// written again. Clearing them only then spares each new file a lookup of a
// path that does not exist yet, which under Wine scans the whole folder.
// Written files may still be closing: an archive that names a file twice
// finds the first copy open, so every close is waited for before the
// attributes are cleared and the entry tried again.
bool extractFile(Run& run, int32_t index, const ZipEntry& entry, const Text& outputPath) {
    ZipReader* reader = run.reader.get();
    EntryReadAhead* ahead = run.ahead.get();
    SolidReader* solid = run.solid.get();
    const EntryDelivery deliver = [reader, ahead, solid, index](const EntrySink& sink) {
        if (ahead) return ahead->deliver(sink);
        return solid ? readSolidEntryData(solid, sink) : readZipEntryData(reader, index, sink);
    };
    const std::function<bool()>& cancelled = run.event.cancelled;
    // A file that cannot be created has taken none of the entry's data, so
    // the stream can still hand it to the second try.
    const auto write = [&] {
        return solid ? writeEntryFile(run.fs, run.baseFolder, entry, outputPath, kAttributeNormal, deliver, cancelled)
                     : writeZipEntryFile(reader, entry, outputPath, kAttributeNormal, deliver, cancelled);
    };
    int32_t code = write();
    if (code != kZipOpenFailed) return code == kZipOk;
    run.fs.finishClosing();
    if (run.fs.setAttributes(outputPath, kAttributeNormal)) code = write();
    return code == kZipOk;
}

// Nothing outside the target folder is created or replaced, no device or
// name Windows would alter is written to, and no path reaches the length
// that Windows' ANSI calls cannot take. Empty when the entry may go ahead.
std::string entryRefusal(const ZipEntry& entry, const Text& outputPath) {
    const NameVerdict name = checkInstallableName(entry.name);
    if (!name.ok()) return describeNameProblem(name.problem);
    if (outputPath.length() >= kZipPathLimit) return "its path in the target folder reaches 260 bytes";
    return {};
}

} // namespace

int32_t progressPercent(uint32_t current, uint32_t total) {
    if (total == 0) return 0;
    return static_cast<int32_t>(static_cast<double>(current) / static_cast<double>(total) * 100.0);
}

bool checkArchiveStart(FileSystem& fs, const Text& zipPath) {
    const FileHandle file = fs.openForReading(zipPath);
    if (!file.valid()) return false;
    unsigned char start[kArchiveStartSize];
    const bool whole = fs.readAt(file, 0, start, kArchiveStartSize) == kArchiveStartSize;
    fs.closeFile(file);
    if (!whole) return false;
    const bool signature = start[0] == 0x50 && start[1] == 0x4B && start[2] == 0x03 && start[3] == 0x04;
    // Bytes 24..27 are the upper half of the first entry's size and its name
    // length: a named first entry passes, whatever its size.
    const int32_t sizeAndName = static_cast<int32_t>(readLe32(start + 24));
    return signature && sizeAndName >= 1;
}

ExtractionResult ArchiveExtractor::extractToFolder(const Text& zipPath, const Text& targetFolder,
                                                   ExtractionFailure* failure) {
    auto fail = [failure](ExtractionResult result, const Text& entry, std::string why) {
        if (failure) *failure = {entry, std::move(why)};
        return result;
    };
    if (zipPath.empty() || targetFolder.empty())
        return fail(ExtractionResult::refused, {}, "the archive or the target folder is empty");
    Run run{fs_, event_, false, 0, 0, nullptr, nullptr, nullptr, FileHandle(), Text()};
    if (!fs_.pathExists(zipPath)) return fail(finish(run, ExtractionResult::refused), {}, "no file at the archive path");
    if (!fs_.pathExists(targetFolder) && !createFolderPath(fs_, targetFolder))
        return fail(finish(run, ExtractionResult::failed), {}, "the target folder cannot be created");
    std::string solidProblem;
    if (kind_ == ArchiveKind::solid && !openSolid(run, zipPath, &solidProblem))
        return fail(finish(run, ExtractionResult::failed), {}, solidProblem);
    if (kind_ == ArchiveKind::zip) {
        if (!checkArchiveStart(fs_, zipPath))
            return fail(finish(run, ExtractionResult::failed), {}, "the file does not begin with a named ZIP entry");
        ZipOpenResult opened = openZipReader(fs_, zipPath);
        if (!opened.reader) return fail(finish(run, ExtractionResult::failed), {}, "the ZIP directory cannot be read");
        run.reader = std::move(opened.reader);
        // Counted first, so that every percentage has its total from the start.
        run.total = countEntries(run.reader.get());
        // Where the platform gives a thread for it, the next entries are read
        // and inflated there while this one's file is made and written.
        run.ahead = EntryReadAhead::start(run.reader.get(), fs_.threadForReading());
    }

    const auto wasCancelled = [&run] { return run.event.cancelled && run.event.cancelled(); };
    const auto endCancelled = [&] {
        fs_.finishClosing();
        endReading(run);
        return fail(ExtractionResult::failed, {}, "the extraction was cancelled");
    };
    for (int32_t i = 0;; ++i) {
        if (wasCancelled()) return endCancelled();
        const ZipEntryResult got = nextEntry(run, i);
        // In a solid archive every entry the index counts must come, and
        // the list ends only where the ZIP's central directory begins; that
        // directory is then held to the entries given. Anything else is
        // damage, where a ZIP's list would only have ended.
        if (got.code != kZipOk && run.solid) {
            // The reading thread has ended with the list; the rest of the
            // stream is read here, and the reason taken before it closes.
            if (run.ahead) run.ahead->stop();
            run.ahead.reset();
            if (got.code != kZipBadArgument || finishSolidStream(run.solid.get()) != kZipOk) {
                std::string why = solidFailure(run.solid.get());
                return fail(finish(run, ExtractionResult::failed), {}, std::move(why));
            }
        }
        if (got.code != kZipOk) return finish(run, ExtractionResult::succeeded);
        const Text outputPath = entryOutputPath(targetFolder, got.entry.name);
        const std::string refusal = entryRefusal(got.entry, outputPath);
        if (!refusal.empty()) return fail(finish(run, ExtractionResult::failed), got.entry.name, refusal);
        const bool done = (got.entry.attributes & kAttributeDirectory)
                              ? extractFolder(fs_, outputPath)
                              : extractFile(run, i, got.entry, outputPath);
        // A cancel inside a file gives the file up at once (its partial file
        // is gone) and ends the run as a cancel before it would.
        if (!done && wasCancelled()) return endCancelled();
        if (!done) {
            // A solid stream knows why its data stopped; the reader is this
            // thread's again once the reading has stopped.
            const char* damage = "";
            if (run.solid) {
                if (run.ahead) run.ahead->stop();
                run.ahead.reset();
                damage = solidFailure(run.solid.get());
            }
            std::string why = *damage ? std::string("cannot be written: ") + damage
                                      : "cannot be written: its data is damaged, or the file or folder cannot be made";
            return fail(finish(run, ExtractionResult::failed), got.entry.name, std::move(why));
        }
        run.current = static_cast<uint32_t>(i);
        report(run);
        if (run.stopRequested) {
            fs_.finishClosing();
            endReading(run);
            return ExtractionResult::succeeded;
        }
    }
}

} // namespace onesetup
