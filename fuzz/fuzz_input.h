// What the fuzz targets share: the settings taken from an input's tail, the check that nothing
// is left behind, the temporary file that the file-input target reads, and the whole answer of
// a decode that the differential targets compare.
//
// Every input is a PNG file followed by a 5-byte settings tail:
//   tail[0]  bits 0-1 CrcCheck, bits 2-3 UseMmx, bits 4-6 PreviewFlag, bit 7 ColorConvert 1
//            (to sRGB: the picture's iCCP, cICP, sRGB, gAMA and cHRM chunks are read and the
//            pixels converted)
//   tail[1]  PreviewScale / 4
//   tail[2]  bits 0-4 GetText; bits 5-7 n: the progress callback asks to stop at its nth call
//            (0: never), so that the abort path is taken at the start and in the first rows
//   tail[3]  the file-input target: how many filler bytes stand before the PNG in its file,
//            which it then names by that offset (unused by the memory targets); bits 0-3 are
//            also TextForm, for every target
//   tail[4]  bits 0-1 Transparency, bit 2 ColorSpace, bits 3-7 the background colour (one of 32)
// The settings words take every value their registry masks let through, so every routine family,
// preview reduction, CRC rule, information bit and text form is explored along with the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "plugin/spi_types.h"
#include "tests/support/progress_recorder.h"

namespace tavik::fuzz {

inline constexpr std::size_t kTailBytes = 5;

// Largest heap or movable request the targets allow: 64 MB. zlib inflates at most about 1032
// bytes per input byte, so no input of at most 64 KB (the fuzzers' -max_len, which leaves room
// for chunks of several 16 KB pieces) can fill a larger pixel block; a picture that asks for more fails with code 4, as it would in
// a 32-bit host without that much free address space, instead of tripping libFuzzer's malloc
// and RSS limits (2 GB). Every block is filled when allocated, so the limit also bounds the time
// one input can take.
inline constexpr std::uint64_t kRequestLimitBytes = std::uint64_t{64} << 20;

struct FuzzInput {
  // The input without its tail, in a block of exactly its size, so that AddressSanitizer reports
  // a read past the image's end (in libFuzzer's buffer the tail would follow it).
  std::vector<std::uint8_t> png;
  std::uint32_t fileOffset;           // tail[3]
  std::uint32_t stopAtProgress;       // tail[2] bits 5-7
};

// The host interface's input kinds (the low bits of the flags argument).
inline constexpr std::uint32_t kFileInput = 0, kMemoryInput = 1;

using DecodeEntry = decltype(&::GetPicture);  // GetPicture and GetPreview alike

// Starts the module (once), limits requests, clears the backend's counters, sets gSettings from
// the tail and returns the rest. False for an input no longer than the tail.
bool TakeFuzzInput(const std::uint8_t* data, std::size_t size, FuzzInput* input);

// Writes `fileOffset` filler bytes and then `png` to this process's temporary file and returns
// its name (empty when it cannot be written).
std::string WriteInputFile(const FuzzInput& input);
void RemoveInputFile(const std::string& path);

// The memory image of the input: the source and length arguments of the entry points.
const char* MemorySource(const FuzzInput& input);
std::int32_t MemoryLength(const FuzzInput& input);

// Calls GetPicture or GetPreview with slots that hold garbage and the input's progress
// callback. A success's two blocks must describe a bitmap the host can read whole, with every
// bit no pixel defines zero, and are freed; a failure must have set both slots to 0.
void RunDecode(DecodeEntry decode, const FuzzInput& input, const char* source, std::int32_t length,
               std::uint32_t flags);
// The whole of a memory decode target: the input's settings, RunDecode on its memory image,
// RequireNothingLeft.
void FuzzMemoryDecode(DecodeEntry decode, const std::uint8_t* data, std::size_t size);
// Calls GetPictureInfo; the text block of a success must end in its NUL and zero spare bytes
// and is freed, a failure must leave the record all zero (textHandle included).
void RunPictureInfo(const char* source, std::int32_t length, std::uint32_t flags);

// One decode's whole answer, for the differential targets: its code, both blocks byte for byte,
// every progress report.
struct Answer {
  std::int32_t result = 0;
  std::vector<std::uint8_t> info, bits;
  std::vector<test::ProgressReport> progress;
  bool operator==(const Answer&) const = default;
};
// Decodes with the settings the input's tail set, as `change` changes them (restored after),
// the progress callback asking to stop as the tail says; the blocks are copied and freed.
using SettingsChange = std::function<void(PluginSettings&)>;
Answer DecodeForAnswer(DecodeEntry decode, const FuzzInput& input, const char* source, std::int32_t length,
                       std::uint32_t flags, const SettingsChange& change);

// Aborts when a heap or movable block, a lock, a file, a thread or a wake-up signal is still
// outstanding, once the colour transforms the decodes cached are given up.
void RequireNothingLeft();

}  // namespace tavik::fuzz
