// The pack steps one at a time, on hand-made archives and values that the
// whole tool would rarely be given: each case shows one way an installer
// could be built that the installer cannot use.
#include "zip_builder.h"
#include "test_support.h"

#include "archive_test_support.h"
#include "compression_pipeline.h"
#include "memory_zip.h"
#include "pack_steps.h"
#include "tag_free_deflate.h"

#include "base/bytes.h"
#include "payload/installer_options.h"
#include "payload/pe_section.h"
#include "payload/tag_scan.h"
#include "platform/web_address.h"

#include <gtest/gtest.h>

#include <libdeflate.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <filesystem>
#include <random>

using namespace onesetup;
using namespace onesetup::test;
using namespace onesetup::tools;

namespace onesetup::test {

// `stub` put ahead of a ZIP file with every offset moved past it, as tools
// that make self-extracting archives leave them: a sound ZIP file that the
// installer cannot use.
std::string behindStub(const std::string& stub, const std::string& zip) {
    std::string out = stub + zip;
    unsigned char* p = reinterpret_cast<unsigned char*>(&out[0]);
    const uint32_t shift = static_cast<uint32_t>(stub.size());
    // The end record is taken to be the last 22 bytes, which holds only for a ZIP without an
    // archive comment.
    unsigned char* end = p + out.size() - 22;
    // The directory is located by the offset still unmoved; read after the next line, the shift
    // would count twice.
    unsigned char* at = p + shift + readLe32(end + 16);
    writeLe32(end + 16, readLe32(end + 16) + shift);
    for (uint16_t i = 0, count = readLe16(end + 10); i < count; ++i) {
        writeLe32(at + 42, readLe32(at + 42) + shift);
        // A directory entry is 46 bytes followed by name, extra field and comment, whose lengths
        // lie at 28, 30 and 32. An empty stub makes the shift 0 and leaves the ZIP as it was.
        at += 46 + readLe16(at + 28) + readLe16(at + 30) + readLe16(at + 32);
    }
    return out;
}

} // namespace onesetup::test

namespace {

bool mentions(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::string joined(const Problems& p) {
    std::string s;
    for (const std::string& e : p.errors) s += "error: " + e + "\n";
    for (const std::string& w : p.warnings) s += "warning: " + w + "\n";
    return s;
}

// An empty program or shortcut target asks for nothing to be found in the archive.
PackSettings settingsFor(const std::string& program, const std::string& shortcutTarget = "") {
    PackSettings s;
    s.name = "示例";
    s.runProgram = program;
    s.shortcutTarget = shortcutTarget;
    return s;
}

// Each row adds its entries to one sound archive. The texts are settled first because checkArchive
// takes them as input. A null error or warning demands that this list be empty, so a row that
// expects one kind also shows that the other stays silent.
TEST(CheckArchive, FindsWhatTheInstallerWouldTripOver) {
    const std::string top = "示例/";
    const std::vector<ZipItem> sound = {folderItem(gbk(top)), folderItem(gbk(top + "Bin/")),
                                        fileItem(gbk(top + "Bin/Hello.EXE"), "MZ")};
    // Only the flag is set and the data stays plain: bit 0 alone must be enough to refuse the
    // entry.
    ZipItem encrypted = fileItem(gbk(top + "secret.bin"), "x");
    encrypted.flags = 1;
    const std::string longName = gbk(top) + std::string(200, 'n');
    const std::string overLimit = gbk(top) + std::string(260, 'n');
    const std::string atLimit = gbk(top) + std::string(260 - 3 - gbk(top).size(), 'n');
    // The rows on trail bytes guard against handling GBK byte by byte. 0x5C is also the backslash,
    // so a split at it would cut 淺 in half; 0x61 and 0x41 are a and A, so folding case by bytes
    // would make 丄.txt and 乤.txt one name.
    struct Case {
        const char* what;
        std::vector<ZipItem> extra;
        std::string stub;
        PackSettings settings;
        const char* error;    // nullptr: no error expected
        const char* warning;  // nullptr: no warning expected
    } cases[] = {
        {"program found whatever its ASCII case and slashes", {}, "", settingsFor("bin/hello.exe", "BIN\\HELLO.exe"),
         nullptr, nullptr},
        {"program missing", {}, "", settingsFor("bin/other.exe"), "run.program: bin/other.exe is not in the application",
         nullptr},
        {"a folder is no program", {folderItem(gbk(top + "tool.exe/"))}, "", settingsFor("tool.exe"),
         "run.program: tool.exe is not in the application", nullptr},
        {"shortcut target missing", {}, "", settingsFor("bin/hello.exe", "bin/gone.exe"),
         "shortcut.target: bin/gone.exe is not in the application", nullptr},
        {"a self-extractor's stub ahead of the entries", {}, "MZ stub bytes", settingsFor(""),
         "13 bytes of other data lie before the first entry", nullptr},
        {"an encrypted entry", {encrypted}, "", settingsFor(""), "is encrypted", nullptr},
        {"a name near the path limit", {fileItem(longName, "x")}, "", settingsFor(""), nullptr, "path limit"},
        {"a name past the path limit", {fileItem(overLimit, "x")}, "", settingsFor(""), "even below C:\\", nullptr},
        {"a name that reaches the limit only below C:\\", {fileItem(atLimit, "x")}, "", settingsFor(""),
         "even below C:\\", nullptr},
        {"a trail byte 0x5C inside a folder's name", {folderItem(gbk(top + "淺/")), fileItem(gbk(top + "淺/表.txt"), "x")},
         "", settingsFor("淺/表.txt"), nullptr, nullptr},
        {"trail bytes 0x41 and 0x61 are no letters", {fileItem(gbk(top + "丄.txt"), "x"), fileItem(gbk(top + "乤.txt"), "y")},
         "", settingsFor("丄.txt"), nullptr, nullptr},
        {"names equal but for letter case", {fileItem(gbk(top + "bin/HELLO.exe"), "MZ")}, "", settingsFor(""),
         "are one name to Windows", nullptr},
        {"a device name", {fileItem(gbk(top + "Bin/LPT1.log"), "x")}, "", settingsFor(""),
         "the part \"LPT1.log\" is a Windows device name", nullptr},
        {"a folder entry without the directory attribute", {fileItem(gbk(top + "data/"), "")}, "", settingsFor(""),
         "lacks the directory attribute", nullptr},
        {"an entry beside the top-level folder", {fileItem("loose.txt", "x")}, "", settingsFor(""), nullptr,
         "not every entry lies under"},
    };
    for (const Case& c : cases) {
        std::vector<ZipItem> items = sound;
        items.insert(items.end(), c.extra.begin(), c.extra.end());
        ByteString zip = bytes(behindStub(c.stub, buildZip(items)));
        CheckedArchive checked = checkArchive(zip, c.settings, settleTexts(c.settings));
        const Problems& p = checked.problems;
        if (c.error) EXPECT_TRUE(mentions(p.errors, c.error)) << c.what << "\n" << joined(p);
        else EXPECT_TRUE(p.errors.empty()) << c.what << "\n" << joined(p);
        if (c.warning) EXPECT_TRUE(mentions(p.warnings, c.warning)) << c.what << "\n" << joined(p);
        else EXPECT_TRUE(p.warnings.empty()) << c.what << "\n" << joined(p);
    }
}

// The entry count is 16 bits, and its last value already means Zip64.
TEST(CheckArchive, HoldsAtMost65534Entries) {
    for (std::size_t count : {std::size_t(65534), std::size_t(65535)}) {
        // The layout is filled by hand and the ZIP passed with it holds a single folder, so the
        // many entries match no real bytes. Other complaints about them do not matter; just the
        // count's message, which has to come first, decides.
        ZipLayout layout;
        layout.entries.resize(count);
        layout.entries[0].name = "t/";
        layout.entries[0].externalAttributes = 0x10;
        for (std::size_t i = 1; i < count; ++i) {
            layout.entries[i].name = "t/" + std::to_string(i);
            layout.entries[i].localHeaderOffset = 1;
        }
        std::vector<ArchiveProblem> found = checkArchiveForInstaller(bytes(buildZip({folderItem("t/")})), layout, "t");
        bool refused = !found.empty() && found[0].message.find("holds at most 65534") != std::string::npos;
        EXPECT_EQ(refused, count > 65534) << count << (found.empty() ? "" : "\n" + found[0].message);
    }
}

// A file that changes between listing and packing ends the run with a
// message naming it, never with a signal.
TEST(MemoryZipWriter, AFileThatChangedWhilePackedIsNamed) {
    Scratch scratch;
    scratch.put("ten.bin", std::string(10, 'x'));
    // ten.bin holds 10 bytes throughout; only the listed size differs, which looks to the writer
    // like a file that changed in between. gone.bin is never made.
    struct Case { const char* what; std::string file; int64_t listedSize; const char* message; } cases[] = {
        {"shrank", "ten.bin", 1000, "1000 bytes when listed, 10 now"},
        {"grew", "ten.bin", 5, "5 bytes when listed, more now"},
        {"vanished", "gone.bin", 10, "did it vanish"},
    };
    for (const Case& c : cases) {
        AppEntry e;
        e.source = scratch.linux(c.file);
        e.name = "t/" + c.file;
        e.shownName = e.name;
        e.size = c.listedSize;
        CompressedFile streamed;
        // `streamed` leaves reading and deflating to the writer itself, so the change is met
        // inside add, which returns it as text.
        streamed.streamed = true;
        MemoryZipWriter writer(0);
        std::string error = writer.add(e, streamed, 6);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// The archive goes to the file on a thread of its own before the integrity
// text and the checksum around it are known, and the rest is put around it:
// the file is the installer made whole in memory, with and without options,
// at the sizes around where the archive becomes a piece of its own.
TEST(EmbedInstaller, TheFileIsTheInstallerMadeWhole) {
    // A stamp would differ from the one made in memory.
    ::unsetenv("SOURCE_DATE_EPOCH");
    Scratch scratch;
    InstallerOptions o;
    o.unattendedAllowed = true;
    const ByteString stub = bytes(minimalPe(PeArch::x64));
    for (const ByteString& record : {ByteString(), writeOptionsRecord(optionEntries(o))}) {
        // 65535 and 65536 lie on either side of the 64 KiB mark, 0 leaves no archive bytes at all,
        // and 200001 ends on no block boundary.
        for (std::size_t archiveSize : {std::size_t(0), std::size_t(65535), std::size_t(65536), std::size_t(200001)}) {
            SCOPED_TRACE(std::to_string(archiveSize) + (record.empty() ? " bytes" : " bytes, with options"));
            InstallerConfig values = sampleValues();
            std::string archive(archiveSize, 'a');
            // The pattern comes round only after 7 * 256 = 1792 bytes, which does not divide
            // 65536, so a piece of that size put in twice or in the wrong place changes the image.
            for (std::size_t i = 0; i < archive.size(); i += 7) archive[i] = static_cast<char>(i * 31);
            values.archive = bytes(archive);
            const std::string output = scratch.linux("Setup.exe");
            Embedded e = embedInstaller(values, stub, output, record);
            ASSERT_TRUE(e.problems.errors.empty()) << e.problems.errors.front();
            const ByteString payload = writePayload(values);
            EXPECT_EQ(e.payloadSize, payload.size());
            EXPECT_TRUE(readLinuxFile(output) == str(embedPayload(stub, payload, record).image));
        }
    }
    // After all the builds only the result may be left: a temporary file beside it would show
    // here.
    EXPECT_EQ(listTree(scratch.linux()), std::vector<std::string>{"Setup.exe"});
}

TEST(CheckValuesHoldNoTag, NamesTheFieldOrTheEntryHoldingATag) {
    const std::string tag = installDataTag().close;
    InstallerConfig values;
    values.archive = bytes(buildZip({folderItem(gbk("示例/")), fileItem(gbk("示例/a.txt"), "plain"),
                                     fileItem(gbk("示例/b.txt"), "x" + tag + "y"), fileItem(gbk("示例/c.txt"), "z")}));
    values.installTitle = Text("title " + tag);
    // The archive's error comes before that of the text field, and there must be exactly two:
    // a.txt and c.txt, on either side of the entry with the tag, are not blamed.
    Problems p = checkValuesHoldNoTag(values, readZipLayout(values.archive));
    ASSERT_EQ(p.errors.size(), 2u) << joined(p);
    EXPECT_NE(p.errors[0].find("archive: the entry 示例/b.txt holds"), std::string::npos) << p.errors[0];
    EXPECT_NE(p.errors[1].find("installTitle: holds the bytes of a payload tag"), std::string::npos) << p.errors[1];

    values.archive = bytes(buildZip({folderItem(gbk("示例/")), fileItem(gbk("示例/a.txt"), "plain")}));
    values.installTitle = Text("title");
    EXPECT_TRUE(checkValuesHoldNoTag(values, readZipLayout(values.archive)).errors.empty());
}

TEST(SettleTexts, EveryLineBreakBecomesOneCrLf) {
    PackSettings s = settingsFor("bin/hello.exe");
    // A lone CR, a CR LF and a lone LF each count as one break, and the two LFs before e stay two,
    // which keeps the empty line. Turning CR and LF separately into CR LF would double the break
    // before c.
    s.agreementText = "a\rb\r\nc\nd\n\ne";
    s.runArguments = "--x";
    SettledTexts t = settleTexts(s);
    EXPECT_TRUE(t.problems.errors.empty()) << joined(t.problems);
    EXPECT_EQ(t.values.agreementText.str(), "a\r\nb\r\nc\r\nd\r\n\r\ne");
    // The command gets the top-level folder in front, backslashes for the settings' slashes, and
    // the arguments after one space.
    EXPECT_EQ(t.values.runAfterInstall.str(), gbk("示例\\bin\\hello.exe --x"));
}

// The builder takes exactly the help pages the installer opens, and says
// why it refuses the others.
TEST(SettleTexts, AHelpPageIsTakenExactlyWhenTheInstallerWouldOpenIt) {
    struct Case { const char* address; const char* refusal; } cases[] = {
        {"https://example.com/help", nullptr},
        {"HTTP://example.com/", nullptr},
        {"mailto:help@example.com", nullptr},
        {"www.example.com/help",
         "help_page: www.example.com/help is not an http://, https:// or mailto: address, the only kinds the "
         "installer opens (did you mean https://www.example.com/help?)"},
        {"file:///C:/Windows/System32/calc.exe", "is not an http://, https:// or mailto: address"},
        {"ftp://example.com/", "is not an http://, https:// or mailto: address"},
        {"https://example.com/\tx", "help_page: holds a control character"},
        {"https://example.com/\r\ncalc", "help_page: holds a control character"},
    };
    for (const Case& c : cases) {
        const std::string address = c.address;
        PackSettings s = settingsFor("bin/hello.exe");
        s.helpPage = address;
        SettledTexts t = settleTexts(s);
        // The builder's verdict is held against isOpenableWebAddress itself and not just against
        // the table, so a change to one of the two rules alone fails the row where they part.
        EXPECT_EQ(t.problems.errors.empty(), isOpenableWebAddress(Text(address))) << c.address;
        if (c.refusal) {
            ASSERT_EQ(t.problems.errors.size(), 1u) << c.address << ": " << joined(t.problems);
            EXPECT_NE(t.problems.errors[0].find(c.refusal), std::string::npos) << t.problems.errors[0];
        } else {
            EXPECT_TRUE(t.problems.errors.empty()) << c.address << ": " << joined(t.problems);
            EXPECT_EQ(t.values.errorHelpPage.str(), address);
        }
    }
}

// `size` is the length the file must have: the output buffer is exactly that long, so a longer
// stream never reaches its end, and a shorter one is caught by total_out. Failure comes back as a
// text no case contains, so the caller's comparison fails and prints it.
std::string inflateRaw(const std::vector<unsigned char>& in, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    // A negative window size means raw deflate, the form a ZIP entry holds, without the zlib
    // header and checksum.
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<unsigned char*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return r == Z_STREAM_END && z.total_out == size ? out : "(does not inflate)";
}

// What reaches the archive must hold no tag and must come back as the file.
TEST(DeflateAvoidingTags, NoTagReachesTheArchive) {
    const std::string tag = payloadFieldTag(PayloadField::cover).open;
    // std::mt19937 yields the same numbers for the same seed on every platform, so the noise stays
    // the same from run to run.
    std::mt19937 rng(9);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    std::string noiseWithTag = noise;
    noiseWithTag.replace(30000, tag.size(), tag);
    // Two things decide on deflating. A tag forces it even where it saves nothing, since a stored
    // entry would show the tag as it is; without one, random bytes and the empty file stay stored
    // and the text that shrinks is deflated.
    struct Case {
        const char* what;
        std::string source;
        bool deflated;
    } cases[] = {
        {"random bytes, which deflate keeps as stored blocks, tag and all", noiseWithTag, true},
        {"a short text holding a tag, which deflate cannot shrink", "a" + tag + "b", true},
        {"random bytes without a tag: stored", noise, false},
        {"a text that shrinks", std::string(5000, 'r'), true},
        {"an empty file", "", false},
    };
    // One compressor serves all cases and is freed after the loop; the checks in between are
    // EXPECTs, which do not leave the function early.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    for (const Case& c : cases) {
        TagFreeDeflate d = deflateAvoidingTags(bytes(c.source), compressor);
        EXPECT_EQ(d.deflated, c.deflated) << c.what;
        // A ZIP entry's checksum is over the file and not over the deflated bytes, so it is due in
        // the stored case too.
        EXPECT_EQ(d.crc, crc32(0, reinterpret_cast<const Bytef*>(c.source.data()), static_cast<uInt>(c.source.size())))
            << c.what;
        if (!d.deflated) continue;
        EXPECT_LT(findPayloadTag(d.data.data(), static_cast<int64_t>(d.data.size())), 0) << c.what;
        EXPECT_EQ(inflateRaw(d.data, c.source.size()), c.source) << c.what;
    }
    libdeflate_free_compressor(compressor);
}

// Read whole by a worker, a file that changed since it was listed is named
// as the writer names a streamed one; the files around it, read and
// deflated into storage that serves file after file without being cleared,
// come out as they are. More entries than the workers run ahead, so that
// storage the writer is done with comes back.
TEST(CompressionPipeline, AChangedFileIsNamedAndReusedStorageHoldsEachFileWhole) {
    Scratch scratch;
    std::mt19937 rng(5);
    std::string noise(70000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    const std::map<std::string, std::string> files = {
        {"ten.bin", std::string(10, 'x')}, {"noise.bin", noise}, {"text.bin", std::string(50000, 't')},
        {"small.bin", "abc"}, {"empty.bin", ""}};
    for (const auto& [name, bytes] : files) scratch.put(name, bytes);
    // The order puts small and empty files after large ones: bytes left over in storage that is
    // not cleared would then show as a tail. Broken files lie between sound ones, so an error must
    // not spill over to its neighbours.
    struct Case { const char* file; int64_t listedSize; const char* message; } cases[] = {
        {"noise.bin", 70000, nullptr},
        {"ten.bin", 1000, "1000 bytes when listed, 10 now"},
        {"text.bin", 50000, nullptr},
        {"ten.bin", 5, "5 bytes when listed, more now"},
        {"small.bin", 3, nullptr},
        {"gone.bin", 10, "did it vanish"},
        {"empty.bin", 0, nullptr},
    };
    std::vector<AppEntry> entries;
    // 80 rounds of 7 cases make 560 entries, and entry i belongs to case i % 7 as long as they are
    // pushed in table order.
    for (int round = 0; round < 80; ++round)
        for (const Case& c : cases) {
            AppEntry e;
            e.source = scratch.linux(c.file);
            e.name = "t/" + std::string(c.file);
            e.shownName = e.name;
            e.size = c.listedSize;
            entries.push_back(e);
        }
    CompressionPipeline pipeline(entries, 1, 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Case& c = cases[i % std::size(cases)];
        CompressedFile f = pipeline.take(i);
        if (c.message) {
            EXPECT_NE(f.error.find(c.message), std::string::npos) << i << ": " << f.error;
        } else {
            ASSERT_EQ(f.error, "") << i;
            const std::string& want = files.at(c.file);
            const std::vector<unsigned char> held(f.bytes.data(), f.bytes.data() + f.bytes.size());
            const std::string got = f.deflated ? inflateRaw(held, want.size()) : std::string(held.begin(), held.end());
            ASSERT_EQ(got, want) << i << ": " << c.file;
            EXPECT_EQ(f.crc, crc32(0, reinterpret_cast<const Bytef*>(want.data()), static_cast<uInt>(want.size())));
        }
        // Every entry taken is handed back, a failed one too, and only once its bytes have been
        // compared, because the storage may serve another file afterwards.
        pipeline.written(i, std::move(f));
    }
}

// The archive's headers are the builder's own; what they say must be what
// the ZIP library long wrote for the same entries, byte for byte: folders,
// stored and deflated files, an empty one, one deflated while read (text,
// which marks its entry so), at the default level and the strongest.
TEST(MemoryZipWriter, WritesTheBytesOfTheZipLibrary) {
    Scratch scratch;
    std::mt19937 rng(11);
    std::string noise(40000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of some text\r\n";
    struct Item { std::string name, bytes; bool folder, streamed; } items[] = {
        {"t/", "", true, false},          {"t/noise.bin", noise, false, false}, {"t/text.txt", text, false, false},
        {"t/empty.txt", "", false, false}, {"t/d/", "", true, false},          {"t/d/stream.txt", text, false, true},
        {"t/d/noise2.bin", noise.substr(7), false, false},
    };
    // 12 is libdeflate's strongest level, but zlib ends at 9, hence the std::min for the library
    // below.
    for (int level : {6, 12}) {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
        MemoryZipWriter writer(0);
        const std::string referencePath = scratch.linux("reference.zip");
        zipFile reference = zipOpen64(referencePath.c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(reference, nullptr);
        uint32_t time = 0x5A8C6B21;
        for (const Item& item : items) {
            AppEntry e;
            e.name = e.shownName = item.name;
            e.dosTime = time;
            e.mtime = time * 3;
            e.attributes = item.folder ? 0x10 : 0x20;
            // Each step adds one to both the date half and the time half, so an entry that got
            // another's stamp shows up.
            time += 0x10001;
            CompressedFile c;
            if (!item.folder) {
                e.source = scratch.linux(item.name.substr(2));
                std::filesystem::create_directories(std::filesystem::path(e.source).parent_path());
                scratch.put(item.name.substr(2), item.bytes);
                e.size = static_cast<int64_t>(item.bytes.size());
                c.streamed = item.streamed;
                // The writer takes a file that is not streamed ready-made: the deflated bytes
                // where deflating was chosen, otherwise the file itself, in both cases with the
                // checksum of the file.
                if (!item.streamed) {
                    DeflateOutcome d = deflateAvoidingTagsInto(reinterpret_cast<const unsigned char*>(item.bytes.data()),
                                                               item.bytes.size(), compressor, c.bytes);
                    c.crc = d.crc;
                    c.deflated = d.deflated;
                    if (!d.deflated) c.bytes.assign(reinterpret_cast<const unsigned char*>(item.bytes.data()), item.bytes.size());
                }
            }
            ASSERT_EQ(writer.add(e, c, level), "") << item.name;

            zip_fileinfo info{};
            info.dosDate = e.dosTime;
            info.external_fa = e.attributes;
            // The UT extra field: two letters, length 5 in two bytes, flag 1 for a modification
            // time only, and that time low byte first, 9 bytes in all. The same bytes go into the
            // local and the central header.
            std::string extra = {'U', 'T', 5, 0, 1};
            for (int i = 0; i < 4; ++i) extra += static_cast<char>((e.mtime >> (8 * i)) & 0xFF);
            // A streamed file has `deflated` unset because nothing has compressed it yet, but its
            // entry is still a deflated one. Folders and stored files, the empty one included, get
            // method 0.
            const int method = item.folder || (!c.deflated && !c.streamed) ? 0 : Z_DEFLATED;
            // With raw set to 1 the library copies ready-made deflate bytes and has to be told
            // size and checksum on closing; otherwise it compresses and counts itself.
            ASSERT_EQ(zipOpenNewFileInZip4_64(reference, e.name.c_str(), &info, extra.data(), 9, extra.data(), 9, nullptr,
                                              method, std::min(level, 9), c.deflated ? 1 : 0, -MAX_WBITS, 8,
                                              Z_DEFAULT_STRATEGY, nullptr, 0, 20, 0, 0),
                      ZIP_OK);
            // One branch is a temporary, so the result is a copy whose life the reference extends
            // to the end of this round.
            const std::string& data = c.deflated ? std::string(c.bytes.data(), c.bytes.data() + c.bytes.size()) : item.bytes;
            if (!data.empty()) zipWriteInFileInZip(reference, data.data(), static_cast<unsigned>(data.size()));
            if (c.deflated) zipCloseFileInZipRaw(reference, static_cast<uLong>(e.size), c.crc);
            else zipCloseFileInZip(reference);
        }
        // zipClose writes the central directory and finish completes the writer's archive, so both
        // must come before the comparison.
        ASSERT_EQ(zipClose(reference, nullptr), ZIP_OK);
        ASSERT_EQ(writer.finish(), "");
        EXPECT_EQ(str(writer.bytes()), readLinuxFile(referencePath)) << "level " << level;
        libdeflate_free_compressor(compressor);
    }
}

} // namespace
