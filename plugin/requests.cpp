/*
 * Turns one host request into one decode. DecodePicture opens the source, checks the header found
 * in its first bytes, derives the decoder's options from the settings and that header, and passes
 * the finished job to a dispatcher. File and memory input part ways only in OpenPictureHead and in
 * the byte source made behind the head. The order matters: the options need the accepted header,
 * and the file must stay open until the dispatcher returns.
 */
#include "plugin/requests.h"

#include <optional>

#include "png/header.h"

namespace tavik {

namespace {

// The except-previews bit only narrows the verify bit: set alone it turns nothing on, and a full
// decode ignores it.
bool VerifiesCrc(std::uint32_t crcCheck, bool isPreview) {
  if ((crcCheck & kCrcVerify) == 0) return false;
  return !isPreview || (crcCheck & kCrcExceptPreviews) == 0;
}

// An unknown settings value becomes kWholeStreamFirst, so the decoders get one of three known
// paths.
InflatePath InflatePathOf(std::uint32_t value) {
  const auto path = static_cast<InflatePath>(value);
  return path == InflatePath::kStreamingOnly || path == InflatePath::kWholeStreamOnly ? path
                                                                                     : InflatePath::kWholeStreamFirst;
}

// The reduction codes 0 to 6 as levels: full size, 1/2, 1/4, 1/8.
constexpr int LevelOfReduction(std::uint32_t code) { return code == 0 ? 0 : code == 1 ? 1 : code <= 3 ? 2 : 3; }

// The host's progress callback behind the drivers' ProgressReport.
struct HostProgress {
  ProgressCallback callback;  // never null: DefaultProgress stands in
  HostUserData userData;
};

bool ReportToHost(const void* context, std::int32_t done, std::int32_t total) {
  const auto& host = *static_cast<const HostProgress*>(context);
  return host.callback(done, total, host.userData) != 0;
}

// The Threads setting as the decoders take it.
ThreadPolicy ThreadPolicyOf(std::uint32_t threads) {
  // The count passes through unchanged either way; the flag bit only replaces the size threshold
  // with 0 and selects the other strip minimum.
  const std::uint32_t count = threads & kThreadsCountMask;
  if ((threads & kThreadsEveryPicture) != 0) return ThreadPolicy{count, 0, kSmallestAlignedStripPixels};
  return ThreadPolicy{count, kManyThreadsFromBytes, kSmallestStripPixels};
}

}  // namespace

std::int32_t SPI_CALL DefaultProgress(std::int32_t /*done*/, std::int32_t /*total*/,
                                      HostUserData /*userData*/) {
  return 0;
}

platform::FileHandle HostSource::OpenFile() const {
  return wide_ ? platform::OpenFileForReadingWide(reinterpret_cast<const char16_t*>(address_))
               : platform::OpenFileForReading(static_cast<const char*>(address_));
}

// On success the file stands just behind the head, where the decoder reads on, and the caller must
// close it.
platform::FileHandle OpenSourceFile(HostSource fileName, HostLength offset, std::uint8_t* head) {
  // A negative offset names no byte of the file; the seek's failure value (-1) must not pass
  // for the position asked for.
  if (offset < 0) return platform::kInvalidFile;
  const platform::FileHandle file = fileName.OpenFile();
  if (file == platform::kInvalidFile) return platform::kInvalidFile;

  // A newly opened file is already at 0, so only other offsets seek. Seeking past the end can
  // succeed; the short read then refuses the file.
  bool atHead = offset == 0 || platform::SeekFile(file, offset, platform::SeekFrom::kStart) == offset;
  std::uint32_t delivered = 0;
  atHead = atHead && platform::ReadFromFile(file, head, kHeadBytes, &delivered) &&
           delivered == static_cast<std::uint32_t>(kHeadBytes);
  if (!atHead) {
    platform::CloseFile(file);
    return platform::kInvalidFile;
  }
  return file;
}

// For file input `length` is the picture's offset within the file, not a size. `head.bytes` then
// points into `head` itself, so the record must stay where it is while in use.
SpiResult OpenPictureHead(HostSource source, HostLength length, std::uint32_t flags, PictureHead& head) {
  switch (static_cast<InputKind>(flags & kInputKindMask)) {
    case InputKind::kMemory:
      // The callers subtract kHeadBytes from `length` with no further test.
      if (length < kSmallestMemoryImage) return SPI_NOT_SUPPORTED;
      head.bytes = source.MemoryImage();
      return SPI_OK;
    case InputKind::kFile:
      head.file = OpenSourceFile(source, length, head.fileBytes);
      if (head.file == platform::kInvalidFile) return SPI_READ_ERROR;
      head.bytes = head.fileBytes;
      return SPI_OK;
  }
  return SPI_INTERNAL_ERROR;
}

// Returns a reduction code for LevelOfReduction, not a level. A 1000 x 600 picture with
// PreviewScale 300 halves to 500, then 250, which is below 300: code 2, a quarter. A side equal to
// the scale is still halved.
std::uint32_t PreviewReduction(const PluginSettings& settings, std::uint32_t width, std::uint32_t height) {
  if (settings.PreviewFlag != 0) return settings.PreviewFlag - 1;
  const std::uint32_t larger = width > height ? width : height;
  const std::uint32_t scale = settings.PreviewScale;
  // Each halving rounds up, as the reduced bitmap keeps a partial last column and row.
  const std::uint32_t half = (larger + 1) >> 1;
  const std::uint32_t quarter = (half + 1) >> 1;
  if (larger < scale) return 0;
  if (half < scale) return 1;
  if (quarter < scale) return 2;
  // The last step is not tested: 4000 with scale 300 gives 500 at one eighth.
  return 4;
}

DecodeOptions DecodeOptionsFor(const PluginSettings& settings, bool preview, const PictureHeader& picture) {
  int level = 0;
  // Previews of pictures that are not interlaced stay at level 0, whatever the preview settings
  // say.
  if (preview && picture.interlaced) {
    level = LevelOfReduction(PreviewReduction(settings, picture.width, picture.height));
  }
  return DecodeOptions{VerifiesCrc(settings.CrcCheck, preview),
                       settings.UseMmx,
                       level,
                       InflatePathOf(settings.InflatePath),
                       TransparencyOf(settings.Transparency),
                       settings.Background,
                       settings.ColorSpace == static_cast<std::uint32_t>(ColorSpaceMode::kV5Header),
                       ThreadPolicyOf(settings.Threads),
                       ColorConvertOf(settings.ColorConvert)};
}

SpiResult DecodePicture(HostSource source, HostLength length, std::uint32_t flags,
                        platform::BlockHandle* infoSlot, platform::BlockHandle* bitsSlot,
                        ProgressCallback progress, HostUserData userData, bool preview,
                        DecodeDispatcher dispatch) {
  // This return leaves the slots untouched; later ones write both.
  if (source.IsNull() || infoSlot == nullptr || bitsSlot == nullptr) return SPI_INTERNAL_ERROR;
  const PluginSettings settings = TakeSettings();  // the one moment this request reads them

  const HostProgress host{progress != nullptr ? progress : DefaultProgress, userData};
  DecodeJob job{};
  // The report points at a local, so nothing may call it after this function returns.
  job.progress = ProgressReport{ReportToHost, &host};

  PictureHead head;
  SpiResult result = OpenPictureHead(source, length, flags, head);
  if (result == SPI_OK) {
    job.input = head.InMemory()
                    ? MakeByteSource(head.bytes + kHeadBytes, length - kHeadBytes, platform::kInvalidFile)
                    : MakeByteSource(nullptr, 0, head.file);
    if (const std::optional<PictureHeader> picture = AcceptedPictureHeader(head.bytes, kIhdrChunkBytes)) {
      job.picture = *picture;
      job.options = DecodeOptionsFor(settings, preview, job.picture);
      result = dispatch(job);
    } else {
      result = SPI_NOT_SUPPORTED;
    }
    if (!head.InMemory()) platform::CloseFile(head.file);
  }

  // A failure writes 0 to both slots, so the host cannot take an old value for a new block.
  const bool handedOver = result == SPI_OK;
  *infoSlot = handedOver ? job.infoHandle : 0;
  *bitsSlot = handedOver ? job.bitsHandle : 0;
  return result;
}

}  // namespace tavik
