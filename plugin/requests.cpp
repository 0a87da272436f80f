#include "plugin/requests.h"

#include <array>

#include "png/header.h"
#include "plugin/settings.h"

namespace tavik {

std::int32_t SPI_CALL DefaultProgress(std::int32_t /*done*/, std::int32_t /*total*/,
                                      std::int32_t /*userData*/) {
  return 0;
}

platform::FileHandle OpenSourceFile(const char* fileName, std::int32_t offset, std::uint8_t* head) {
  // A negative offset names no byte of the file; the seek's failure value (-1) must not pass
  // for the position asked for.
  if (offset < 0) return platform::kInvalidFile;
  const platform::FileHandle file = platform::OpenFileForReading(fileName);
  if (file == platform::kInvalidFile) return platform::kInvalidFile;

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

int CheckPictureHead(const std::uint8_t* head, std::int32_t available) {
  if (CheckSignature(head) != 0) return 0;
  ChunkView ihdr;
  if (ParseChunkHeader(&ihdr, head + 8, available) != kHeadIhdrChunkBytes) return 0;
  return ValidateHeader(ihdr);
}

SpiResult DecodePicture(const char* source, std::int32_t length, std::uint32_t flags,
                        platform::BlockHandle* infoSlot, platform::BlockHandle* bitsSlot,
                        ProgressCallback progress, std::int32_t userData, bool preview,
                        DecodeDispatcher dispatch) {
  if (source == nullptr || infoSlot == nullptr || bitsSlot == nullptr) return SPI_INTERNAL_ERROR;

  DecodeJob job{};
  job.progress = progress != nullptr ? progress : DefaultProgress;
  job.userData = userData;
  job.isPreview = preview ? 1 : 0;

  std::array<std::uint8_t, kHeadBytes> fileHead;
  const std::uint8_t* head = nullptr;
  platform::FileHandle file = platform::kInvalidFile;
  SpiResult result = SPI_OK;
  switch (static_cast<InputKind>(flags & kInputKindMask)) {
    case InputKind::kMemory:
      if (length < kSmallestMemoryImage) {
        result = SPI_NOT_SUPPORTED;
        break;
      }
      head = reinterpret_cast<const std::uint8_t*>(source);
      job.source.memory = head + kHeadBytes;
      job.length = length - kHeadBytes;
      job.inMemory = 1;
      break;
    case InputKind::kFile:
      file = OpenSourceFile(source, length, fileHead.data());
      if (file == platform::kInvalidFile) {
        result = SPI_READ_ERROR;
        break;
      }
      head = fileHead.data();
      job.source.file = file;
      job.length = length;
      job.inMemory = 0;
      break;
    default:
      result = SPI_INTERNAL_ERROR;
      break;
  }

  if (head != nullptr) {
    if (CheckPictureHead(head, kHeadIhdrChunkBytes) == 0) {
      result = SPI_NOT_SUPPORTED;
    } else {
      const std::uint8_t* ihdrData = head + kHeadIhdrDataOffset;
      job.format = (PixelFormatCode{ihdrData[IhdrField::kColourType]} << 16) |
                   ihdrData[IhdrField::kBitDepth];
      result = dispatch(gSettings, job, ihdrData);
    }
  }
  if (file != platform::kInvalidFile) platform::CloseFile(file);

  const bool handedOver = result == SPI_OK;
  *infoSlot = handedOver ? job.infoHandle : 0;
  *bitsSlot = handedOver ? job.bitsHandle : 0;
  return result;
}

}  // namespace tavik
