// The bitmaps of the real DLL read back by two readers that are not ours: GDI, which draws the
// information block and the pixel block onto a 32-bit DIB section, and Windows' BMP codec (WIC),
// which decodes a .bmp file made of the two blocks. Pictures with alpha channels, with tRNS
// chunks, with an ICC profile or an sRGB chunk and without any of these, interlaced or not, under
// every Transparency value with ColorSpace 0 and 1. Whatever GDI and the codec see must be what
// the pixel block holds: B, G, R of every pixel (the colour table entry a palette index names),
// and for the 32-bit bitmaps with an alpha mask also A (Wine's GDI keeps the fourth byte and
// GetDIBits gives it back; the codec reads such a bitmap as 32bppBGRA). This shows that the
// header, the masks, the colour table and the profile's place describe the blocks as the system
// reads them. Where Wine's readers lack a feature (the codec hands over no embedded profile), the
// host says so in one line and checks the rest.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/wine/png_fixtures.h"
#include "tests/wine/wine_host.h"

#include <objbase.h>
#include <wincodec.h>

using namespace tavik::wine_test;
using tavik::test::kGrey;
using tavik::test::kGreyAlpha;
using tavik::test::kPalette;
using tavik::test::kRgb;
using tavik::test::kRgba;
using BlockHandle = tavik::platform::BlockHandle;

namespace {

constexpr std::int32_t kOk = 0;
constexpr std::uint32_t kMemoryInput = 1;
constexpr std::size_t kInfoHeaderBytes = 40, kV5HeaderBytes = 124, kColourTableBytes = 1024;
// wingdi.h's LCS_sRGB and PROFILE_EMBEDDED, which MinGW spells as multi-character constants.
constexpr std::uint32_t kLcsSrgb = 0x73524742, kProfileEmbedded = 0x4D424544;  // 'sRGB', 'MBED'
constexpr DWORD kBackground = 0x00336699;  // COLORREF: red 0x99, green 0x66, blue 0x33

// ---- The pictures ------------------------------------------------------------------------------

enum class Extra { kNone, kTrns, kIccp, kSrgb };

struct Picture {
  const char* name;
  IhdrFields ihdr;
  Extra extra;

  bool HasTransparency() const {
    return ihdr.colourType == kGreyAlpha || ihdr.colourType == kRgba || extra == Extra::kTrns;
  }
  std::uint32_t Top() const { return 1u << ihdr.bitDepth; }
  bool HasAlphaChannel() const { return ihdr.colourType == kGreyAlpha || ihdr.colourType == kRgba; }
  int Channels() const { return tavik::test::ChannelsOf(ihdr.colourType); }

  // The value a grey or RGB picture's tRNS chunk names as transparent.
  std::uint32_t KeySample(int channel) const { return (0x9C3Au + 0x1111u * static_cast<std::uint32_t>(channel)) % Top(); }

  // Samples that differ from their neighbours; every fifth pixel of a keyed picture takes the
  // transparent value, and alpha runs through transparent, opaque and partial values.
  std::uint32_t Sample(std::uint32_t x, std::uint32_t y, int channel) const {
    if (extra == Extra::kTrns && ihdr.colourType != kPalette && (x + 2 * y) % 5 == 0) return KeySample(channel);
    const bool alpha = HasAlphaChannel() && channel == Channels() - 1;
    if (alpha && (x + y) % 3 == 0) return 0;
    if (alpha && (x + y) % 3 == 1) return Top() - 1;
    return MixedSample(x, y, channel, Top());
  }
};

constexpr Picture kPictures[] = {
    {"RGBA 8-bit 13 x 7", {13, 7, 8, kRgba, 0, 0, 0}, Extra::kNone},
    {"RGBA 16-bit 9 x 5", {9, 5, 16, kRgba, 0, 0, 0}, Extra::kNone},
    {"interlaced RGBA 8-bit 23 x 17", {23, 17, 8, kRgba, 0, 0, 1}, Extra::kNone},
    {"grey and alpha 8-bit 11 x 6", {11, 6, 8, kGreyAlpha, 0, 0, 0}, Extra::kNone},
    {"interlaced grey and alpha 16-bit 10 x 9", {10, 9, 16, kGreyAlpha, 0, 0, 1}, Extra::kNone},
    {"palette 1-bit 21 x 3 with tRNS", {21, 3, 1, kPalette, 0, 0, 0}, Extra::kTrns},
    {"palette 4-bit 19 x 5 with tRNS", {19, 5, 4, kPalette, 0, 0, 0}, Extra::kTrns},
    {"interlaced palette 8-bit 17 x 9 with tRNS", {17, 9, 8, kPalette, 0, 0, 1}, Extra::kTrns},
    {"grey 2-bit 7 x 4 with tRNS", {7, 4, 2, kGrey, 0, 0, 0}, Extra::kTrns},
    {"grey 8-bit 15 x 4 with tRNS", {15, 4, 8, kGrey, 0, 0, 0}, Extra::kTrns},
    {"interlaced grey 16-bit 9 x 9 with tRNS", {9, 9, 16, kGrey, 0, 0, 1}, Extra::kTrns},
    {"RGB 8-bit 14 x 6 with tRNS", {14, 6, 8, kRgb, 0, 0, 0}, Extra::kTrns},
    {"interlaced RGB 16-bit 11 x 10 with tRNS", {11, 10, 16, kRgb, 0, 0, 1}, Extra::kTrns},
    {"RGBA 8-bit 9 x 6 with an iCCP profile", {9, 6, 8, kRgba, 0, 0, 0}, Extra::kIccp},
    {"interlaced RGB 8-bit 12 x 11 with sRGB", {12, 11, 8, kRgb, 0, 0, 1}, Extra::kSrgb},
    {"RGB 8-bit 37 x 11", {37, 11, 8, kRgb, 0, 0, 0}, Extra::kNone},
};

// The profile of the iCCP pictures: a small RGB display profile, perceptual intent.
Bytes Profile() { return tavik::test::SmallIccProfile("RGB ", 0); }

// The tRNS chunk: alphas for the first half of a palette (the rest stays opaque), or the
// transparent value of every sample, 2 bytes each.
Bytes TrnsData(const Picture& picture) {
  Bytes data;
  if (picture.ihdr.colourType == kPalette) {
    const std::uint32_t entries = (picture.Top() + 1) / 2;
    for (std::uint32_t i = 0; i < entries; ++i) data.push_back(static_cast<std::uint8_t>(i * 255 / picture.Top()));
    return data;
  }
  for (int channel = 0; channel < picture.Channels(); ++channel) {
    data.push_back(static_cast<std::uint8_t>(picture.KeySample(channel) >> 8));
    data.push_back(static_cast<std::uint8_t>(picture.KeySample(channel)));
  }
  return data;
}

Bytes EncodePicture(const Picture& picture) {
  const auto sampleAt = [&picture](std::uint32_t x, std::uint32_t y, int channel) {
    return picture.Sample(x, y, channel);
  };
  tavik::test::PngBuilder builder = BuilderOfSamples(picture.ihdr, sampleAt);
  if (picture.extra == Extra::kTrns) builder.InsertBeforeImageData("tRNS", TrnsData(picture));
  if (picture.extra == Extra::kSrgb) builder.Insert(1, "sRGB", {0});
  if (picture.extra == Extra::kIccp) builder.Insert(1, "iCCP", tavik::test::IccpData(Profile()));
  return builder.Build();
}

// ---- The settings --------------------------------------------------------------------------------

struct Settings {
  DWORD transparency;
  DWORD colorSpace;
};

constexpr const char* kChangedValues[] = {"Transparency", "ColorSpace", "Background"};
bool settingsKeyExistedAtStart = false;

// Deletes the values this host stores, and the key when there was none before, so that the
// hosts after this one load the defaults whatever happened here.
void RestoreTheSettingsKey() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    for (const char* name : kChangedValues) RegDeleteValueA(key, name);
    RegCloseKey(key);
  }
  if (!settingsKeyExistedAtStart) DeleteSettingsKey();
}

// The settings stored while it lives; the plug-in reads them when it is loaded.
class StoredSettings {
 public:
  explicit StoredSettings(const Settings& settings) {
    StoreSettingsDword("Transparency", settings.transparency);
    StoreSettingsDword("ColorSpace", settings.colorSpace);
    StoreSettingsDword("Background", kBackground);
  }
  ~StoredSettings() { RestoreTheSettingsKey(); }
  StoredSettings(const StoredSettings&) = delete;
  StoredSettings& operator=(const StoredSettings&) = delete;
};

// A line, once per run, naming what one of Wine's readers does not do.
void NoteOnce(const std::string& note) {
  static std::set<std::string> noted;
  if (noted.insert(note).second) std::printf("  NOTE: %s\n", note.c_str());
}

// ---- The plug-in's bitmap and what it holds --------------------------------------------------------

struct DecodedBitmap {
  Bytes info;    // the whole information block
  Bytes pixels;  // the rows, bottom row first
  std::int32_t width = 0, height = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t headerBytes = 0;
  std::size_t stride = 0;

  std::uint32_t Word(std::size_t at) const {
    return info[at] | info[at + 1] << 8 | info[at + 2] << 16 | static_cast<std::uint32_t>(info[at + 3]) << 24;
  }
  const BITMAPINFO* AsBitmapInfo() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
  std::size_t RowBytesTotal() const { return stride * static_cast<std::size_t>(height); }
};

HLOCAL AsLocal(BlockHandle block) { return reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(block)); }

Bytes TakeBlock(BlockHandle block) {
  Bytes bytes;
  if (const auto* data = static_cast<const std::uint8_t*>(LocalLock(AsLocal(block)))) {
    bytes.assign(data, data + LocalSize(AsLocal(block)));
    LocalUnlock(AsLocal(block));
  }
  LocalFree(AsLocal(block));
  return bytes;
}

// Decodes `png` from memory; false (and a failure) when there is no whole bitmap.
bool Decode(const LoadedPlugin& plugin, const Bytes& png, DecodedBitmap* bitmap) {
  BlockHandle info = 0, pixels = 0;
  CHECK_EQUAL(kOk, plugin.GetPicture(reinterpret_cast<const char*>(png.data()), static_cast<std::int32_t>(png.size()),
                                     kMemoryInput, &info, &pixels, nullptr, 0));
  bitmap->info = TakeBlock(info);
  bitmap->pixels = TakeBlock(pixels);
  CHECK(bitmap->info.size() >= kInfoHeaderBytes + kColourTableBytes);
  if (bitmap->info.size() < kInfoHeaderBytes + kColourTableBytes) return false;
  bitmap->headerBytes = bitmap->Word(0);
  bitmap->width = static_cast<std::int32_t>(bitmap->Word(4));
  bitmap->height = static_cast<std::int32_t>(bitmap->Word(8));
  bitmap->bitCount = static_cast<std::uint16_t>(bitmap->Word(14));
  bitmap->stride = (static_cast<std::size_t>(bitmap->width) * bitmap->bitCount + 31) / 32 * 4;
  CHECK(bitmap->pixels.size() >= bitmap->RowBytesTotal());
  return bitmap->pixels.size() >= bitmap->RowBytesTotal();
}

// What the settings ask of the header: a V5 header and its masks for the 32-bit form, a V5
// header naming the colour space for ColorSpace 1, and the profile behind the colour table.
void CheckHeader(const Picture& picture, const Settings& settings, const DecodedBitmap& bitmap) {
  const bool bgra = settings.transparency == 2 && picture.HasTransparency();
  const bool v5 = bgra || settings.colorSpace == 1;
  CHECK_EQUAL(v5 ? kV5HeaderBytes : kInfoHeaderBytes, bitmap.headerBytes);
  CHECK_EQUAL(picture.ihdr.width, bitmap.width);
  CHECK_EQUAL(picture.ihdr.height, bitmap.height);
  if (bgra) {
    CHECK_EQUAL(32, bitmap.bitCount);
    CHECK_EQUAL(BI_BITFIELDS, bitmap.Word(16));
    CHECK_EQUAL(bitmap.RowBytesTotal(), bitmap.Word(20));
    CHECK(bitmap.Word(40) == 0x00FF0000 && bitmap.Word(44) == 0x0000FF00 && bitmap.Word(48) == 0x000000FF &&
          bitmap.Word(52) == 0xFF000000);
  } else {
    CHECK_EQUAL(BI_RGB, bitmap.Word(16));
  }
  if (settings.colorSpace == 1 && picture.extra == Extra::kSrgb) CHECK_EQUAL(kLcsSrgb, bitmap.Word(56));
  const Bytes profile = settings.colorSpace == 1 && picture.extra == Extra::kIccp ? Profile() : Bytes{};
  CHECK_EQUAL(bitmap.headerBytes + kColourTableBytes + profile.size(), bitmap.info.size());
  if (profile.empty()) return;
  CHECK_EQUAL(kProfileEmbedded, bitmap.Word(56));
  CHECK_EQUAL(profile.size(), bitmap.Word(116));
  const std::size_t at = bitmap.Word(112);
  CHECK(at + profile.size() <= bitmap.info.size() &&
        std::memcmp(bitmap.info.data() + at, profile.data(), profile.size()) == 0);
}

// Pixels as B, G, R, A bytes in one number (0xAARRGGBB), the top row first.
using Pixels = std::vector<std::uint32_t>;
constexpr std::uint32_t kColourBits = 0x00FFFFFF;

// The pixel block as the header describes it: palette indices looked up in the colour table,
// 24-bit B, G, R with no alpha, 32-bit B, G, R, A.
Pixels PixelsOfTheBlock(const DecodedBitmap& bitmap) {
  Pixels out;
  const std::uint32_t bits = bitmap.bitCount;
  for (std::int32_t y = 0; y < bitmap.height; ++y) {
    const std::uint8_t* row = bitmap.pixels.data() + static_cast<std::size_t>(bitmap.height - 1 - y) * bitmap.stride;
    for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(bitmap.width); ++x) {
      if (bits == 32) {
        out.push_back(row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 |
                      static_cast<std::uint32_t>(row[4 * x + 3]) << 24);
      } else if (bits == 24) {
        out.push_back(row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16);
      } else {
        const std::uint32_t shift = 8 - bits - (x * bits) % 8;
        const std::uint32_t index = (row[x * bits / 8] >> shift) & ((1u << bits) - 1);
        out.push_back(bitmap.Word(bitmap.headerBytes + 4 * index) & kColourBits);
      }
    }
  }
  return out;
}

// One failure naming the first pixel where a reader differs from the block, and how many do.
void CheckSamePixels(const char* reader, const Pixels& expected, const Pixels& actual, std::uint32_t mask,
                     std::int32_t width) {
  CHECK_EQUAL(expected.size(), actual.size());
  if (expected.size() != actual.size()) return;
  std::size_t differing = 0, first = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (((expected[i] ^ actual[i]) & mask) == 0) continue;
    if (differing++ == 0) first = i;
  }
  if (differing == 0) return;
  Fail(__FILE__, __LINE__, "%s: %u of %u pixels differ, the first at (%u, %u): 0x%08x where the block holds 0x%08x",
       reader, static_cast<unsigned>(differing), static_cast<unsigned>(expected.size()),
       static_cast<unsigned>(first % static_cast<std::size_t>(width)),
       static_cast<unsigned>(first / static_cast<std::size_t>(width)), actual[first] & mask, expected[first] & mask);
}

// ---- GDI ------------------------------------------------------------------------------------------

// The header of a top-down 32-bit bitmap; with `alphaMask`, a V5 header with B, G, R, A masks.
BITMAPV5HEADER TopDown32(std::int32_t width, std::int32_t height, bool alphaMask) {
  BITMAPV5HEADER header{};
  header.bV5Size = alphaMask ? sizeof(BITMAPV5HEADER) : sizeof(BITMAPINFOHEADER);
  header.bV5Width = width;
  header.bV5Height = -height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = alphaMask ? BI_BITFIELDS : BI_RGB;
  if (alphaMask) {
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    header.bV5CSType = kLcsSrgb;
  }
  return header;
}

struct GdiReadback {
  Pixels drawn;    // the DIB section after SetDIBitsToDevice
  Pixels fetched;  // GetDIBits of the section into a 32-bit V5 buffer with an alpha mask
};

// Draws the blocks with SetDIBitsToDevice onto a 32-bit top-down DIB section in a memory DC.
bool ReadBackThroughGdi(const DecodedBitmap& bitmap, GdiReadback* out) {
  const std::size_t count = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height);
  const BITMAPV5HEADER sectionHeader = TopDown32(bitmap.width, bitmap.height, false);
  void* sectionBits = nullptr;
  const HDC dc = CreateCompatibleDC(nullptr);
  const HBITMAP section = CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&sectionHeader), DIB_RGB_COLORS,
                                           &sectionBits, nullptr, 0);
  CHECK(dc != nullptr && section != nullptr && sectionBits != nullptr);
  if (dc == nullptr || section == nullptr || sectionBits == nullptr) {
    if (section != nullptr) DeleteObject(section);
    if (dc != nullptr) DeleteDC(dc);
    return false;
  }
  // A fill the pictures are unlikely to hold, so that pixels GDI leaves alone show.
  std::memset(sectionBits, 0xA5, count * 4);
  const HGDIOBJ previous = SelectObject(dc, section);
  const int lines = SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(bitmap.width), static_cast<DWORD>(bitmap.height),
                                      0, 0, 0, static_cast<UINT>(bitmap.height), bitmap.pixels.data(),
                                      bitmap.AsBitmapInfo(), DIB_RGB_COLORS);
  CHECK_EQUAL(bitmap.height, lines);
  GdiFlush();
  const auto* drawn = static_cast<const std::uint32_t*>(sectionBits);
  out->drawn.assign(drawn, drawn + count);
  // GetDIBits wants the bitmap outside any DC.
  SelectObject(dc, previous);
  BITMAPV5HEADER fetchHeader = TopDown32(bitmap.width, bitmap.height, true);
  out->fetched.assign(count, 0);
  const int fetchedLines = GetDIBits(dc, section, 0, static_cast<UINT>(bitmap.height), out->fetched.data(),
                                     reinterpret_cast<BITMAPINFO*>(&fetchHeader), DIB_RGB_COLORS);
  CHECK_EQUAL(bitmap.height, fetchedLines);
  DeleteObject(section);
  DeleteDC(dc);
  return lines == bitmap.height;
}

void CheckGdi(const DecodedBitmap& bitmap, const Pixels& expected) {
  GdiReadback gdi;
  if (!ReadBackThroughGdi(bitmap, &gdi)) return;
  CheckSamePixels("GDI, SetDIBitsToDevice", expected, gdi.drawn, kColourBits, bitmap.width);
  // Wine's GDI keeps the fourth byte of 32-bit pixels (Windows may drop it), and GetDIBits
  // gives it back as the alpha of a V5 buffer with an alpha mask.
  const std::uint32_t fetchedBits = bitmap.bitCount == 32 ? 0xFFFFFFFF : kColourBits;
  CheckSamePixels("GDI, GetDIBits", expected, gdi.fetched, fetchedBits, bitmap.width);
}

// ---- WIC ------------------------------------------------------------------------------------------

// A COM interface pointer released with its holder.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  Interface** Out() { return &pointer_; }
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

// The .bmp file of the two blocks: the file header, the whole information block (the profile
// keeps its place behind the colour table) and the rows, the pixels starting after the block.
Bytes BmpFile(const DecodedBitmap& bitmap) {
  BITMAPFILEHEADER fileHeader{};
  fileHeader.bfType = 0x4D42;  // "BM"
  fileHeader.bfOffBits = static_cast<DWORD>(sizeof fileHeader + bitmap.info.size());
  fileHeader.bfSize = static_cast<DWORD>(fileHeader.bfOffBits + bitmap.RowBytesTotal());
  Bytes file(fileHeader.bfSize);
  std::memcpy(file.data(), &fileHeader, sizeof fileHeader);
  std::memcpy(file.data() + sizeof fileHeader, bitmap.info.data(), bitmap.info.size());
  std::memcpy(file.data() + fileHeader.bfOffBits, bitmap.pixels.data(), bitmap.RowBytesTotal());
  return file;
}

std::wstring Widened(const char* path) {
  std::wstring wide(MAX_PATH, L'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), MAX_PATH);
  wide.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
  return wide;
}

// The embedded profile as the codec hands it over as a colour context, when it does.
void CheckColourContext(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame) {
  UINT count = 0;
  const HRESULT answer = frame->GetColorContexts(0, nullptr, &count);
  if (FAILED(answer) || count == 0) {
    char note[160];
    std::snprintf(note, sizeof note,
                  "Wine's BMP codec gives no colour context for the ICC profile a V5 header embeds "
                  "(GetColorContexts: 0x%08lx, %u contexts)",
                  static_cast<unsigned long>(answer), count);
    NoteOnce(note);
    return;
  }
  ComRef<IWICColorContext> context;
  CHECK(SUCCEEDED(factory->CreateColorContext(context.Out())));
  if (context.get() == nullptr) return;
  IWICColorContext* contexts[] = {context.get()};
  CHECK(SUCCEEDED(frame->GetColorContexts(1, contexts, &count)));
  UINT size = 0;
  CHECK(SUCCEEDED(context->GetProfileBytes(0, nullptr, &size)));
  Bytes bytes(size);
  CHECK(SUCCEEDED(context->GetProfileBytes(size, bytes.data(), &size)));
  CHECK(bytes == Profile());
}

// The format Windows' codec reads a bitmap of each bit count as: palette indices, B, G, R, and
// for the 32-bit bitmaps, whose header has an alpha mask, B, G, R, A.
WICPixelFormatGUID CodecFormatOf(std::uint16_t bitCount) {
  switch (bitCount) {
    case 1: return GUID_WICPixelFormat1bppIndexed;
    case 4: return GUID_WICPixelFormat4bppIndexed;
    case 8: return GUID_WICPixelFormat8bppIndexed;
    case 24: return GUID_WICPixelFormat24bppBGR;
    default: return GUID_WICPixelFormat32bppBGRA;
  }
}

// Decodes the file with Windows' BMP codec and checks the frame against the block: for a bitmap
// with an alpha mask the 32bppBGRA format and every B, G, R, A; otherwise the format of its bit
// count and B, G, R (converted to 32bppBGRA).
void CheckWic(IWICImagingFactory* factory, const DecodedBitmap& bitmap, const Pixels& expected, bool embedsProfile) {
  const TempFile file("tavik-readback.bmp", BmpFile(bitmap));
  ComRef<IWICBitmapDecoder> decoder;
  ComRef<IWICBitmapFrameDecode> frame;
  const HRESULT opened = factory->CreateDecoderFromFilename(Widened(file.path()).c_str(), nullptr, GENERIC_READ,
                                                            WICDecodeMetadataCacheOnDemand, decoder.Out());
  CHECK(SUCCEEDED(opened));
  if (FAILED(opened)) return;
  GUID container{};
  CHECK(SUCCEEDED(decoder->GetContainerFormat(&container)) && container == GUID_ContainerFormatBmp);
  CHECK(SUCCEEDED(decoder->GetFrame(0, frame.Out())));
  if (frame.get() == nullptr) return;
  UINT width = 0, height = 0;
  CHECK(SUCCEEDED(frame->GetSize(&width, &height)));
  CHECK_EQUAL(bitmap.width, width);
  CHECK_EQUAL(bitmap.height, height);
  WICPixelFormatGUID format{};
  CHECK(SUCCEEDED(frame->GetPixelFormat(&format)));
  const bool alphaRead = format == GUID_WICPixelFormat32bppBGRA;
  CHECK(format == CodecFormatOf(bitmap.bitCount));
  if (embedsProfile) CheckColourContext(factory, frame.get());

  ComRef<IWICBitmapSource> bgra;
  const HRESULT converted = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), bgra.Out());
  CHECK(SUCCEEDED(converted));
  if (FAILED(converted) || width != static_cast<UINT>(bitmap.width) || height != static_cast<UINT>(bitmap.height)) {
    return;
  }
  Pixels read(expected.size());
  CHECK(SUCCEEDED(bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(read.size() * 4),
                                   reinterpret_cast<BYTE*>(read.data()))));
  CheckSamePixels(alphaRead ? "WIC, B, G, R, A" : "WIC, B, G, R", expected, read,
                  alphaRead ? 0xFFFFFFFF : kColourBits, bitmap.width);
}

// ---- The worker ---------------------------------------------------------------------------------

// Every picture decoded by the plug-in loaded with `settings`, its header checked, and its bitmap
// read back through GDI and through WIC.
void ReadBackEveryPicture(const Settings& settings) {
  const StoredSettings stored(settings);
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  ComRef<IWICImagingFactory> factory;
  const HRESULT created = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out()));
  CHECK(SUCCEEDED(created));
  int failed = 0;
  for (const Picture& picture : kPictures) {
    const Context context("%s, Transparency %lu, ColorSpace %lu", picture.name, settings.transparency,
                          settings.colorSpace);
    const int failuresBefore = Harness().failuresInCase;
    DecodedBitmap bitmap;
    if (Decode(plugin, EncodePicture(picture), &bitmap)) {
      CheckHeader(picture, settings, bitmap);
      const Pixels expected = PixelsOfTheBlock(bitmap);
      CheckGdi(bitmap, expected);
      if (SUCCEEDED(created)) {
        CheckWic(factory.get(), bitmap, expected, settings.colorSpace == 1 && picture.extra == Extra::kIccp);
      }
    }
    if (Harness().failuresInCase != failuresBefore) ++failed;
  }
  std::printf("  Transparency %lu, ColorSpace %lu: %d of %d pictures read back alike by GDI and WIC\n",
              settings.transparency, settings.colorSpace, static_cast<int>(std::size(kPictures)) - failed,
              static_cast<int>(std::size(kPictures)));
}

TEST_CASE(AlphaAndTransparencyIgnored) {
  for (DWORD colorSpace : {0u, 1u}) ReadBackEveryPicture({0, colorSpace});
}

TEST_CASE(PicturesCompositedOntoTheBackground) {
  for (DWORD colorSpace : {0u, 1u}) ReadBackEveryPicture({1, colorSpace});
}

TEST_CASE(BgraBitmapsForPicturesWithTransparency) {
  for (DWORD colorSpace : {0u, 1u}) ReadBackEveryPicture({2, colorSpace});
}

TEST_CASE(TheChangedSettingsAreGoneAfterwards) {
  for (const char* name : kChangedValues) {
    Context context("value %s", name);
    DWORD value = 0;
    CHECK(!ReadSettingsDword(name, &value));
  }
}

// A crash inside the plug-in must not leave its settings to the hosts after this one.
LONG WINAPI RestoreOnCrash(EXCEPTION_POINTERS*) {
  RestoreTheSettingsKey();
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int main(int argc, char** argv) {
  settingsKeyExistedAtStart = SettingsKeyExists();
  SetUnhandledExceptionFilter(&RestoreOnCrash);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int status = RunTestCases(argc, argv);
  CoUninitialize();
  RestoreTheSettingsKey();
  return status;
}
