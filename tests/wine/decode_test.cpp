// Whole decodes through the real DLL: small pictures made from known samples (by the tests'
// encoder, every filter type in turn), decoded by every routine family (UseMmx 0 to 3, which
// picks the SIMD files only the DLL build compiles for SSE2), from memory and from a file at an
// offset. The expected bitmap follows from the samples by the conversion rules (bottom row first,
// 2-bit samples widened to 4 bits, 16-bit samples cut to their high byte, alpha dropped,
// blue-green-red). Also the handover of the two movable blocks and the progress callback's
// convention, counts and abort.
#include <array>
#include <cstdint>
#include <vector>

#include "tests/wine/png_fixtures.h"
#include "tests/wine/wine_host.h"

using namespace tavik::wine_test;
using BlockHandle = tavik::platform::BlockHandle;

namespace {

constexpr std::int32_t kOk = 0, kAborted = 1;
constexpr std::uint32_t kFileInput = 0, kMemoryInput = 1;
constexpr std::size_t kInfoBlockSize = 40 + 256 * 4;  // BITMAPINFOHEADER and 256 RGBQUADs

// ---- Pictures made from known samples -------------------------------------------------------

struct Picture {
  const char* name;
  IhdrFields ihdr;
  Bytes palette;  // PLTE data for colour type 3

  // A sample that differs from its neighbours in every channel, within the bit depth.
  std::uint32_t Sample(std::uint32_t x, std::uint32_t y, int channel) const {
    const std::uint32_t top = ihdr.colourType == 3 ? static_cast<std::uint32_t>(palette.size() / 3) : 1u << ihdr.bitDepth;
    return MixedSample(x, y, channel, top);
  }
};

// The picture's samples, filtered with the five filter types in turn by the tests' encoder.
Bytes EncodePicture(const Picture& picture) {
  const auto sampleAt = [&picture](std::uint32_t x, std::uint32_t y, int channel) {
    return picture.Sample(x, y, channel);
  };
  tavik::test::PngBuilder builder = BuilderOfSamples(picture.ihdr, sampleAt);
  if (!picture.palette.empty()) builder.SetPalette(picture.palette);
  return builder.Build();
}

// ---- What the bitmap must hold ----------------------------------------------------------------

std::uint32_t DibBits(const IhdrFields& ihdr) {
  if (ihdr.colourType == 2 || ihdr.colourType == 6) return 24;
  if (ihdr.bitDepth == 1) return 1;
  return ihdr.bitDepth <= 4 ? 4 : 8;
}

// The high byte of a sample as the bitmap keeps it (sub-byte samples keep their value).
std::uint32_t Kept(const Picture& picture, std::uint32_t sample) {
  return picture.ihdr.bitDepth == 16 ? sample >> 8 : sample;
}

// The colour table entry i as blue, green, red: the palette, or the grey ramp of the depth.
std::array<std::uint32_t, 3> ExpectedColour(const Picture& picture, std::uint32_t i) {
  if (picture.ihdr.colourType == 3) {
    return {picture.palette[3 * i + 2], picture.palette[3 * i + 1], picture.palette[3 * i]};
  }
  const std::uint32_t depth = picture.ihdr.bitDepth >= 8 ? 8 : picture.ihdr.bitDepth;
  const std::uint32_t grey = i * 255 / ((1u << depth) - 1);
  return {grey, grey, grey};
}

void CheckBitmap(const Picture& picture, const std::uint8_t* info, const std::uint8_t* pixels,
                 std::size_t pixelBytes) {
  const auto word = [info](std::size_t at) {
    return static_cast<std::int32_t>(info[at] | info[at + 1] << 8 | info[at + 2] << 16 |
                                     static_cast<std::uint32_t>(info[at + 3]) << 24);
  };
  const std::uint32_t width = picture.ihdr.width, height = picture.ihdr.height;
  const std::uint32_t bits = DibBits(picture.ihdr);
  CHECK_EQUAL(40, word(0));
  CHECK_EQUAL(width, word(4));
  CHECK_EQUAL(height, word(8));  // positive: bottom row first
  CHECK_EQUAL(1, info[12] | info[13] << 8);
  CHECK_EQUAL(bits, info[14] | info[15] << 8);
  CHECK_EQUAL(0, word(16));  // uncompressed

  const std::size_t stride = (width * bits + 31) / 32 * 4;
  CHECK(pixelBytes >= stride * height);
  if (pixelBytes < stride * height) return;
  int mismatches = 0;
  for (std::uint32_t y = 0; y < height && mismatches < 5; ++y) {
    const std::uint8_t* row = pixels + (height - 1 - y) * stride;
    for (std::uint32_t x = 0; x < width && mismatches < 5; ++x) {
      Context context("pixel (%u, %u)", x, y);
      if (bits == 24) {
        for (int c = 0; c < 3; ++c) {
          const std::uint32_t expected = Kept(picture, picture.Sample(x, y, 2 - c));
          if (row[3 * x + c] != expected) ++mismatches;
          CHECK_EQUAL(expected, row[3 * x + c]);
        }
        continue;
      }
      const std::uint32_t shift = 8 - bits - (x * bits) % 8;
      const std::uint32_t index = (row[x * bits / 8] >> shift) & ((1u << bits) - 1);
      const std::uint32_t expected = Kept(picture, picture.Sample(x, y, 0));
      if (index != expected) ++mismatches;
      CHECK_EQUAL(expected, index);
    }
  }
  if (bits == 24) return;
  const std::uint32_t entries = picture.ihdr.colourType == 3 ? static_cast<std::uint32_t>(picture.palette.size() / 3)
                                                              : 1u << (picture.ihdr.bitDepth >= 8 ? 8 : picture.ihdr.bitDepth);
  for (std::uint32_t i = 0; i < entries; ++i) {
    Context context("colour table entry %u", i);
    const std::uint8_t* entry = info + 40 + 4 * i;
    const auto colour = ExpectedColour(picture, i);
    CHECK(entry[0] == colour[0] && entry[1] == colour[1] && entry[2] == colour[2] && entry[3] == 0);
  }
}

// ---- Handing over the blocks ------------------------------------------------------------------

HLOCAL AsLocal(BlockHandle block) { return reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(block)); }

// Checks that a handle is a movable block, unlocked, of at least `size` bytes.
bool CheckHandedOver(BlockHandle block, std::size_t size) {
  const UINT flags = LocalFlags(AsLocal(block));
  CHECK(flags != LMEM_INVALID_HANDLE);
  CHECK_EQUAL(0, flags & LMEM_LOCKCOUNT);
  CHECK(LocalSize(AsLocal(block)) >= size);
  return flags != LMEM_INVALID_HANDLE && (flags & LMEM_LOCKCOUNT) == 0;
}

// Decodes with `decode`, checks the blocks and the bitmap, and frees the blocks as a host does.
void DecodeAndCheck(const Picture& picture, decltype(&::GetPicture) decode, const char* source,
                    std::int32_t length, std::uint32_t flags) {
  BlockHandle info = 0, bits = 0;
  CHECK_EQUAL(kOk, decode(source, length, flags, &info, &bits, nullptr, 0));
  if (info == 0 || bits == 0) return;
  if (CheckHandedOver(info, kInfoBlockSize) && CheckHandedOver(bits, 1)) {
    CHECK_EQUAL(kInfoBlockSize, LocalSize(AsLocal(info)));
    const auto* infoBytes = static_cast<const std::uint8_t*>(LocalLock(AsLocal(info)));
    const auto* pixels = static_cast<const std::uint8_t*>(LocalLock(AsLocal(bits)));
    CHECK(infoBytes != nullptr && reinterpret_cast<std::uintptr_t>(infoBytes) != info);  // movable
    if (infoBytes != nullptr && pixels != nullptr) CheckBitmap(picture, infoBytes, pixels, LocalSize(AsLocal(bits)));
    LocalUnlock(AsLocal(info));
    LocalUnlock(AsLocal(bits));
  }
  CHECK(LocalFree(AsLocal(info)) == nullptr);
  CHECK(LocalFree(AsLocal(bits)) == nullptr);
}

std::vector<Picture> Pictures() {
  Bytes fourColours{0x10, 0x20, 0x30, 0xFF, 0x00, 0x80, 0x01, 0xFE, 0x7F, 0xC0, 0xC1, 0xC2};
  Bytes manyColours;
  for (int i = 0; i < 200 * 3; ++i) manyColours.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  return {
      {"RGB 8-bit 3 x 2", {3, 2, 8, 2, 0, 0, 0}, {}},
      {"RGB 8-bit 37 x 11", {37, 11, 8, 2, 0, 0, 0}, {}},
      {"RGBA 16-bit 13 x 7", {13, 7, 16, 6, 0, 0, 0}, {}},
      {"RGB 16-bit 9 x 5", {9, 5, 16, 2, 0, 0, 0}, {}},
      {"grey 1-bit 19 x 3", {19, 3, 1, 0, 0, 0, 0}, {}},
      {"grey 2-bit 7 x 4", {7, 4, 2, 0, 0, 0, 0}, {}},
      {"grey 16-bit 6 x 6", {6, 6, 16, 0, 0, 0, 0}, {}},
      {"grey and alpha 8-bit 5 x 5", {5, 5, 8, 4, 0, 0, 0}, {}},
      {"palette 2-bit 11 x 3", {11, 3, 2, 3, 0, 0, 0}, fourColours},
      {"palette 8-bit 17 x 9", {17, 9, 8, 3, 0, 0, 0}, manyColours},
      {"interlaced RGB 8-bit 23 x 17", {23, 17, 8, 2, 0, 0, 1}, {}},
      {"interlaced RGBA 16-bit 10 x 9", {10, 9, 16, 6, 0, 0, 1}, {}},
      {"interlaced grey 1-bit 21 x 13", {21, 13, 1, 0, 0, 0, 1}, {}},
      {"interlaced grey 4-bit 9 x 9", {9, 9, 4, 0, 0, 0, 1}, {}},
      {"interlaced palette 2-bit 5 x 12", {5, 12, 2, 3, 0, 0, 1}, fourColours},
      {"interlaced grey and alpha 8-bit 1 x 1", {1, 1, 8, 4, 0, 0, 1}, {}},
  };
}

// The known samples through the plug-in loaded with one routine family and one inflate path:
// the whole-stream path first (InflatePath 0, the default) or the streaming path alone (1).
void DecodeKnownSamples(DWORD useMmx, DWORD inflatePath) {
  DeleteSettingsKey();
  StoreSettingsDword("UseMmx", useMmx);
  StoreSettingsDword("InflatePath", inflatePath);
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  const Context settings("UseMmx %lu, InflatePath %lu", useMmx, inflatePath);
  for (const Picture& picture : Pictures()) {
    const Bytes png = EncodePicture(picture);
    {
      Context context("%s, GetPicture from memory", picture.name);
      const GuardedCopy image(png);
      DecodeAndCheck(picture, plugin.GetPicture, image.source(), static_cast<std::int32_t>(png.size()), kMemoryInput);
    }
    {
      Context context("%s, GetPicture from a file at offset 1000", picture.name);
      const TempFile file("tavik-decode.bin", AtOffset(1000, png));
      const DWORD handles = OpenHandleCount();
      DecodeAndCheck(picture, plugin.GetPicture, file.path(), 1000, kFileInput);
      CHECK_EQUAL(handles, OpenHandleCount());
    }
    {
      // Small pictures are not reduced with the default PreviewScale of 256.
      Context context("%s, GetPreview from memory", picture.name);
      DecodeAndCheck(picture, plugin.GetPreview, reinterpret_cast<const char*>(png.data()),
                     static_cast<std::int32_t>(png.size()), kMemoryInput);
    }
  }
}

TEST_CASE(EveryRoutineFamilyDecodesTheKnownSamples) {
  for (DWORD inflatePath = 0; inflatePath < 2; ++inflatePath) {
    for (DWORD useMmx = 0; useMmx < 4; ++useMmx) DecodeKnownSamples(useMmx, inflatePath);
  }
  DeleteSettingsKey();
}

// ---- Progress ----------------------------------------------------------------------------------

// The host's user data: pointer-wide, so that the 64-bit build must pass all its 64 bits on.
constexpr tavik::HostUserData kUserData =
    sizeof(tavik::HostUserData) == 8 ? static_cast<tavik::HostUserData>(0x7EED'0000'5EEDLL) : 0x5EED;

TEST_CASE(ProgressRunsFromZeroToTheTotal) {
  DeleteSettingsKey();
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  const Picture pictures[] = {{"RGB 8-bit 40 x 300", {40, 300, 8, 2, 0, 0, 0}, {}},
                              {"interlaced RGB 8-bit 40 x 300", {40, 300, 8, 2, 0, 0, 1}, {}}};
  for (const Picture& picture : pictures) {
    Context context("%s", picture.name);
    const Bytes png = EncodePicture(picture);
    ProgressLog log;
    const RecordingProgress recording(log);
    BlockHandle info = 0, bits = 0;
    CHECK_EQUAL(kOk, plugin.GetPicture(reinterpret_cast<const char*>(png.data()), static_cast<tavik::HostLength>(png.size()),
                                       kMemoryInput, &info, &bits, &RecordProgress, kUserData));
    LocalFree(AsLocal(info));
    LocalFree(AsLocal(bits));
    const std::vector<ProgressReport>& reports = log.reports;
    CHECK(reports.size() >= 2);
    if (reports.size() < 2) continue;
    const std::int32_t total = reports.front().total;
    CHECK(total > 0 && total <= 128);
    CHECK_EQUAL(0, reports.front().done);
    CHECK_EQUAL(total, reports.back().done);
    CHECK(reports.size() <= 129);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      Context call("call %u", static_cast<unsigned>(i));
      CHECK_EQUAL(total, reports[i].total);
      CHECK_EQUAL(kUserData, reports[i].userData);
      if (i > 0) CHECK(reports[i].done >= reports[i - 1].done);
    }
  }
}

TEST_CASE(ANonzeroAnswerAbortsAndLeavesNothing) {
  DeleteSettingsKey();
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  const Picture pictures[] = {{"RGB 8-bit 40 x 300", {40, 300, 8, 2, 0, 0, 0}, {}},
                              {"interlaced RGB 8-bit 40 x 300", {40, 300, 8, 2, 0, 0, 1}, {}}};
  for (const Picture& picture : pictures) {
    const Bytes png = EncodePicture(picture);
    const TempFile file("tavik-abort.png", png);
    for (std::size_t abortAt : {0u, 1u, 5u}) {
      Context context("%s, abort at call %u", picture.name, static_cast<unsigned>(abortAt));
      ProgressLog log;
      log.stopAt = abortAt + 1;
      const RecordingProgress recording(log);
      BlockHandle info = 0xDEADBEEF, bits = 0xDEADBEEF;
      const DWORD handles = OpenHandleCount();
      CHECK_EQUAL(kAborted, plugin.GetPicture(file.path(), 0, kFileInput, &info, &bits, &RecordProgress, 0));
      CHECK_EQUAL(0, info);
      CHECK_EQUAL(0, bits);
      CHECK_EQUAL(abortAt + 1, log.reports.size());
      CHECK_EQUAL(handles, OpenHandleCount());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int status = RunTestCases(argc, argv);
  DeleteSettingsKey();
  return status;
}
