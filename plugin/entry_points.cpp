// The exports of the import plug-in: the six of the interface and the W forms of five of them.
// Each is an independent request: it takes one copy of the settings when it starts and keeps
// nothing between calls.
#include "plugin/exports.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <libdeflate.h>
#include <zlib.h>

#include "colour/transform.h"
#include "png/header.h"
#include "png/info_scan.h"
#include "plugin/helpers.h"
#include "plugin/module.h"
#include "plugin/requests.h"
#include "plugin/settings.h"
#include "tavik_version.h"

using namespace tavik;

namespace {

constexpr std::array<const char*, 4> kInfoTexts{
    "00IN",                                         // the interface version
    "Tavik " TAVIK_VERSION_TEXT " PNG import plug-in",
    "*.PNG",                                        // the file pattern of the only format
    "PNG FILE",                                     // and its name
};

// IsSupported's data argument: a value up to this one is a file handle, a larger one the
// address of the file's first bytes.
constexpr std::uintptr_t kLargestHandleArgument = 0xFFFF;
// The invalid-handle value as the 32-bit host passes it; a 64-bit native caller may pass the
// all-ones pointer instead.
constexpr bool IsInvalidHandleArgument(std::uintptr_t data) {
  return data == 0xFFFFFFFFu || data == ~std::uintptr_t{0};
}
// A file handle must deliver this many bytes, or the file is refused; of them only the head
// is examined.
constexpr std::uint32_t kHandleReadBytes = 40;
static_assert(kHandleReadBytes >= kHeadBytes);

// The function codes of ConfigurationDlg: the about box, and the settings dialog.
constexpr std::int32_t kAboutFunction = 0;
constexpr std::int32_t kSettingsDialogFunction = 1;

// The facts the about box shows: the plug-in and the libraries compiled into it.
constexpr std::size_t kAboutFactsBytes = 160;
std::array<char, kAboutFactsBytes> AboutFacts() {
  std::array<char, kAboutFactsBytes> facts{};
  std::size_t at = 0;
  for (const char* part : {kInfoTexts[1], "\nzlib ", zlibVersion(), "\nlibdeflate " LIBDEFLATE_VERSION_STRING,
                           "\nLittle CMS ", colour::LibraryVersionText()}) {
    for (; *part != '\0' && at + 1 < facts.size(); ++part) facts[at++] = *part;
  }
  return facts;
}

// The bitmap depth a picture decodes to, as far as its head tells: the Transparency setting
// changes it for pictures with an alpha channel; a tRNS chunk, which can change it for others,
// lies beyond the head.
int DepthFromHead(const PictureHeader& picture, std::uint32_t transparency) {
  return BitsOfFormat(picture.format, FormFor(picture.format, TransparencyOf(transparency), false)).dib;
}

// GetPictureInfo once the head is in place: size and depth from IHDR, then the information
// scan (as GetText and TextForm ask) over `rest` (memory input) or `file` positioned after the head.
SpiResult DescribePicture(const std::uint8_t* head, std::int32_t available, const std::uint8_t* rest,
                          std::int64_t restSize, platform::FileHandle file, const PluginSettings& settings,
                          PictureInfo& info) {
  const std::optional<PictureHeader> picture = AcceptedPictureHeader(head, available);
  if (!picture) return SPI_NOT_SUPPORTED;
  info.colorDepth = static_cast<std::int16_t>(DepthFromHead(*picture, settings.Transparency));
  const InfoRequest request{settings.GetText, settings.TextForm};
  info.width = static_cast<std::int32_t>(picture->width);
  info.height = static_cast<std::int32_t>(picture->height);
  info.left = 0;
  info.top = 0;
  info.xDensity = 0;
  info.yDensity = 0;
  if (info.width <= 0 || info.height <= 0) return SPI_NOT_SUPPORTED;
  PictureDetails details{0, 0, 0, 0, info.textHandle};
  const SpiResult result = StartInfoScan(request, rest, restSize, file, details);
  info.left = details.left;
  info.top = details.top;
  info.xDensity = details.xDensity;
  info.yDensity = details.yDensity;
  info.textHandle = details.textHandle;
  return result;
}

// The information text `infoNumber` asks for; null for a number out of range (negative too).
const char* InfoText(std::int32_t infoNumber) {
  const auto index = static_cast<std::uint32_t>(infoNumber);
  return index < kInfoTexts.size() ? kInfoTexts[index] : nullptr;
}

// IsSupported and IsSupportedW: the file name is not looked at.
std::int32_t RecogniseData(std::uintptr_t data) {
  std::array<std::uint8_t, kHandleReadBytes> readBytes;
  const std::uint8_t* head;
  if (data <= kLargestHandleArgument) {
    // The position is left where the read ends: the host does not rely on it.
    std::uint32_t delivered = 0;
    if (!platform::ReadFromFile(static_cast<platform::FileHandle>(data), readBytes.data(),
                                kHandleReadBytes, &delivered) ||
        delivered != kHandleReadBytes) {
      return 0;
    }
    head = readBytes.data();
  } else if (IsInvalidHandleArgument(data)) {
    return 0;
  } else {
    head = reinterpret_cast<const std::uint8_t*>(data);
  }
  const std::optional<PictureHeader> picture = AcceptedPictureHeader(head, kIhdrChunkBytes);
  return picture ? DepthFromHead(*picture, TakeSettings().Transparency) : 0;
}

// GetPictureInfo and GetPictureInfoW.
SpiResult DescribeSource(HostSource source, HostLength length, std::uint32_t flags, PictureInfo* info) {
  if (source.IsNull() || info == nullptr) return SPI_INTERNAL_ERROR;
  const PluginSettings settings = TakeSettings();  // the one moment this request reads them
  info->textHandle = 0;

  PictureHead head;
  const SpiResult opened = OpenPictureHead(source, length, flags, head);
  if (opened != SPI_OK) return opened;  // the rest of the record is left as the host had it
  std::memset(info, 0, sizeof *info);   // every field is written below; the padding stays 0

  // Memory input: the chunks after the signature may run to the image's end (a 64-bit length
  // counts as at most 2^31 - 1 bytes here: only the IHDR chunk is looked for in them), and the
  // scan reads the image past the head; file input: the scan reads on from the head.
  const bool inMemory = head.InMemory();
  const auto available = static_cast<std::int32_t>(
      inMemory ? std::min<HostLength>(length - kSignatureBytes, INT32_MAX) : kIhdrChunkBytes);
  const SpiResult result =
      DescribePicture(head.bytes, available, inMemory ? head.bytes + kHeadBytes : nullptr,
                      inMemory ? length - kHeadBytes : 0, head.file, settings, *info);
  if (result != SPI_OK) std::memset(info, 0, sizeof *info);
  if (!inMemory) platform::CloseFile(head.file);
  return result;
}

// The settings dialog: ConfigurationDlg function 1.
SpiResult ShowSettingsDialog(platform::WindowHandle parent) {
  // The dialog edits a copy, so that a cancelled dialog changes nothing.
  PluginSettings current = TakeSettings();
  PluginSettings edited = current;
  bool shown = false;
  bool accepted = false;
  if (platform::LibraryHandle library = LoadDialogLibrary(kDialogLibraryName, gModuleInstance)) {
    const auto show =
        reinterpret_cast<SettingsDialogFunction>(platform::FindExport(library, kDialogExportName));
    if (show != nullptr) {
      shown = true;
      accepted = show(parent, kSettingsRecordSize, &edited) != 0;
    }
    platform::FreeLibraryHandle(library);
  }
  // Written every time, also when the dialog was cancelled or could not be shown; an accepted
  // record replaces the module-wide one whole.
  SaveSettings(current, accepted ? &edited : nullptr);
  if (accepted) PublishSettings(current);
  return shown ? SPI_OK : SPI_NOT_IMPLEMENTED;
}

// The about box: ConfigurationDlg function 0. The dialog library shows it; the plug-in itself
// has no window code.
SpiResult ShowAboutBox(platform::WindowHandle parent) {
  bool shown = false;
  if (platform::LibraryHandle library = LoadDialogLibrary(kDialogLibraryName, gModuleInstance)) {
    const auto show = reinterpret_cast<AboutBoxFunction>(platform::FindExport(library, kAboutExportName));
    shown = show != nullptr && show(parent, AboutFacts().data()) != 0;
    platform::FreeLibraryHandle(library);
  }
  return shown ? SPI_OK : SPI_NOT_IMPLEMENTED;
}

}  // namespace

extern "C" {

std::int32_t SPI_CALL GetPluginInfo(std::int32_t infoNumber, char* buffer, std::int32_t length) {
  return CopyInfoText(buffer, InfoText(infoNumber), length);
}

std::int32_t SPI_CALL GetPluginInfoW(std::int32_t infoNumber, HostWideChar* buffer, std::int32_t length) {
  return CopyInfoText(buffer, InfoText(infoNumber), length);
}

std::int32_t SPI_CALL IsSupported(const char* /*fileName*/, std::uintptr_t data) { return RecogniseData(data); }

std::int32_t SPI_CALL IsSupportedW(const HostWideChar* /*fileName*/, std::uintptr_t data) {
  return RecogniseData(data);
}

std::int32_t SPI_CALL GetPictureInfo(const char* source, HostLength length, std::uint32_t flags, PictureInfo* info) {
  return DescribeSource(source, length, flags, info);
}

std::int32_t SPI_CALL GetPictureInfoW(const HostWideChar* source, HostLength length, std::uint32_t flags,
                                      PictureInfo* info) {
  return DescribeSource(source, length, flags, info);
}

std::int32_t SPI_CALL GetPicture(const char* source, HostLength length, std::uint32_t flags,
                                 platform::BlockHandle* infoSlot, platform::BlockHandle* bitsSlot,
                                 ProgressCallback progress, HostUserData userData) {
  return DecodePicture(source, length, flags, infoSlot, bitsSlot, progress, userData, false);
}

std::int32_t SPI_CALL GetPictureW(const HostWideChar* source, HostLength length, std::uint32_t flags,
                                  platform::BlockHandle* infoSlot, platform::BlockHandle* bitsSlot,
                                  ProgressCallback progress, HostUserData userData) {
  return DecodePicture(source, length, flags, infoSlot, bitsSlot, progress, userData, false);
}

std::int32_t SPI_CALL GetPreview(const char* source, HostLength length, std::uint32_t flags,
                                 platform::BlockHandle* infoSlot, platform::BlockHandle* bitsSlot,
                                 ProgressCallback progress, HostUserData userData) {
  return DecodePicture(source, length, flags, infoSlot, bitsSlot, progress, userData, true);
}

std::int32_t SPI_CALL GetPreviewW(const HostWideChar* source, HostLength length, std::uint32_t flags,
                                  platform::BlockHandle* infoSlot, platform::BlockHandle* bitsSlot,
                                  ProgressCallback progress, HostUserData userData) {
  return DecodePicture(source, length, flags, infoSlot, bitsSlot, progress, userData, true);
}

std::int32_t SPI_CALL ConfigurationDlg(platform::WindowHandle parent, std::int32_t function) {
  switch (function) {
    case kAboutFunction: return ShowAboutBox(parent);
    case kSettingsDialogFunction: return ShowSettingsDialog(parent);
    default: return SPI_NOT_IMPLEMENTED;
  }
}

}  // extern "C"
