// The payload travels as a section of the installer's own PE image: a 32-bit
// little-endian 1, a 32-bit little-endian count N, then the N payload bytes.
#pragma once

#include "base/text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace onesetup {

extern const char kPayloadSectionName[9];

enum class PeArch { unknown, x86, x64 };

// Largest payload each stub accepts. A 32-bit process must find room for its
// whole image below 2 GiB next to the system's DLLs, its heap and stacks, so
// the x86 stub stops at 1 GiB; the x64 stub is bound by the signed 32-bit
// lengths that every byte value of the installer carries.
constexpr int64_t kMaxPayloadX86 = int64_t(1) << 30;
constexpr int64_t kMaxPayloadX64 = (int64_t(1) << 31) - (int64_t(1) << 20);
int64_t maxPayloadFor(PeArch arch);
const char* peArchName(PeArch arch);

// The payload inside a mapped image (sections at their virtual addresses), as
// the running installer sees itself. Empty when the image carries none.
ByteString payloadInLoadedImage(const unsigned char* imageBase);
// The options section's bytes in a mapped image, empty when there is none.
ByteString optionsInLoadedImage(const unsigned char* imageBase);

struct PeFileInfo {
    PeArch arch = PeArch::unknown;
    bool hasPayloadSection = false;
    ByteString payload;   // view into the file bytes
    bool hasOptionsSection = false;
    ByteString options;   // the options section's bytes, a view too
    std::string error;    // set when the bytes are not a usable PE image
};

// Reads a PE file's bytes (sections at their file offsets).
PeFileInfo inspectPeFile(const ByteString& file);

struct EmbedResult {
    ByteString image;
    std::string error;
};

// A copy of `stub` with `payload` added as a new section, and `options` (an
// options record, see installer_options.h) as one more when it is not empty;
// headers, image size and checksum are brought up to date.
EmbedResult embedPayload(const ByteString& stub, const ByteString& payload, const ByteString& options = {});

// The same installer as three pieces to be written one after the other, so
// that a large payload is never copied: the stub with its new headers up to
// and including the section's count, the payload, the closing padding (and
// the options section).
struct EmbedPlan {
    ByteString head, payload, tail;
    std::string error;
};
EmbedPlan planEmbedding(const ByteString& stub, const ByteString& payload, const ByteString& options = {});
// The same for a payload in pieces (see writePayloadPieces), none of them
// copied: `payload` of the plan stays empty, and the installer is the head,
// the pieces and the tail.
EmbedPlan planEmbedding(const ByteString& stub, const std::vector<ByteString>& payload, const ByteString& options = {});
// planEmbedding in two steps, for a payload that is written while it is
// still being completed: the plan for `payloadSize` bytes with the head's
// checksum left zero, then, once every piece is known, the checksum set.
EmbedPlan planUnsealedEmbedding(const ByteString& stub, int64_t payloadSize, const ByteString& options = {});
void sealEmbedding(EmbedPlan& plan, const std::vector<ByteString>& payload);

// The stub an installer was made from, taken back out of the installer's
// file: the payload and options sections (the last sections) and everything
// after them dropped, a signature's directory entry cleared, the section
// count and sizes restored. planEmbedding takes the result as a stub again.
struct StubCut {
    ByteString stub;
    std::string error;
};
StubCut stubOfInstaller(const ByteString& installer);

// How many bytes from an installer file's start stubOfInstaller needs:
// everything before its payload section's bytes. `head` is the file's
// first bytes, enough to hold its headers (4 KiB holds them in every image
// the builder writes). 0 when they show no payload section.
uint32_t stubPartLength(const ByteString& head);

uint32_t peChecksum(const unsigned char* file, std::size_t size, std::size_t checksumOffset);

} // namespace onesetup
