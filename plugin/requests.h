// The common body of GetPicture and GetPreview, and the file access of the picture requests.
#pragma once

#include <cstdint>

#include "decode/decode_job.h"
#include "decode/drivers.h"
#include "platform/platform.h"
#include "plugin/settings.h"
#include "plugin/spi_types.h"
#include "png/chunks.h"

namespace tavik {

// The host's source argument: the address of a memory image, or the name of a file, in the
// system's ANSI code page (the ANSI exports) or in UTF-16 (the W exports). Made from the
// exports' own argument.
class HostSource {
 public:
  HostSource(const char* source) : address_(source), wide_(false) {}            // NOLINT: implicit
  HostSource(const HostWideChar* source) : address_(source), wide_(true) {}     // NOLINT: implicit

  bool IsNull() const { return address_ == nullptr; }
  const std::uint8_t* MemoryImage() const { return static_cast<const std::uint8_t*>(address_); }
  // Opens the named file for shared reading (kInvalidFile when it does not open).
  platform::FileHandle OpenFile() const;

 private:
  const void* address_;
  bool wide_;
};

// A ProgressCallback that ignores its arguments and never asks to stop: it stands in for a
// null callback of the host.
std::int32_t SPI_CALL DefaultProgress(std::int32_t done, std::int32_t total, HostUserData userData);

// Opens the file `fileName` names for shared reading, moves to `offset` (0: no move) and reads
// the kHeadBytes bytes there into `head`. Returns the handle, positioned at offset + kHeadBytes,
// or kInvalidFile with nothing left open when the file does not open, the offset is negative or
// cannot be reached, or fewer than kHeadBytes bytes follow it.
platform::FileHandle OpenSourceFile(HostSource fileName, HostLength offset, std::uint8_t* head);

// The head of the picture that the host's source, length and flags name.
struct PictureHead {
  PictureHead() = default;
  PictureHead(const PictureHead&) = delete;  // `bytes` may point into the record itself
  PictureHead& operator=(const PictureHead&) = delete;
  bool InMemory() const { return file == platform::kInvalidFile; }

  const std::uint8_t* bytes = nullptr;                 // the kHeadBytes bytes of the head
  platform::FileHandle file = platform::kInvalidFile;  // file input: positioned after the head
  std::uint8_t fileBytes[kHeadBytes];                  // file input: the head as read
};

// Memory input: the image's first bytes, when it has at least kSmallestMemoryImage of them
// (else SPI_NOT_SUPPORTED). File input: OpenSourceFile with the length as the offset (else
// SPI_READ_ERROR); the caller closes head.file. Another input kind: SPI_INTERNAL_ERROR. Nothing
// is left open unless the result is SPI_OK.
SpiResult OpenPictureHead(HostSource source, HostLength length, std::uint32_t flags, PictureHead& head);

// The reduction code of a preview of a width x height interlaced picture: PreviewFlag - 1, or
// chosen from PreviewScale (0 full size, 1 half, 2 or 3 a quarter, 4 to 6 an eighth).
std::uint32_t PreviewReduction(const PluginSettings& settings, std::uint32_t width, std::uint32_t height);

// What a decode of `picture` takes from the settings, once: the CRC policy (bit 0 of CrcCheck
// verifies, bit 1 waives it for previews), the routine family (UseMmx), for a preview of an
// interlaced picture the reduction level, and the inflate path.
DecodeOptions DecodeOptionsFor(const PluginSettings& settings, bool preview, const PictureHeader& picture);

// Hands a checked DecodeJob to the decoding drivers (DispatchDecode; tests may put another
// function with its contract in its place).
using DecodeDispatcher = SpiResult (*)(DecodeJob& job);

// GetPicture (preview false) and GetPreview (preview true): takes the settings once, checks the
// arguments and the head, builds the DecodeJob and has it decoded. Null source or slots:
// SPI_INTERNAL_ERROR and nothing written. Otherwise both slots receive the job's two handles on
// SPI_OK and 0 on any other result, and a file opened for the call is closed before it returns.
SpiResult DecodePicture(HostSource source, HostLength length, std::uint32_t flags,
                        platform::BlockHandle* infoSlot, platform::BlockHandle* bitsSlot,
                        ProgressCallback progress, HostUserData userData, bool preview,
                        DecodeDispatcher dispatch = DispatchDecode);

// Memory images shorter than this are refused: signature, IHDR, an IDAT with its zlib stream
// and IEND take more.
inline constexpr HostLength kSmallestMemoryImage = 64;

}  // namespace tavik
