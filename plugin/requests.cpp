#include "plugin/requests.h"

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

SpiResult OpenPictureHead(const char* source, std::int32_t length, std::uint32_t flags,
                          PictureHead& head) {
  switch (static_cast<InputKind>(flags & kInputKindMask)) {
    case InputKind::kMemory:
      if (length < kSmallestMemoryImage) return SPI_NOT_SUPPORTED;
      head.bytes = reinterpret_cast<const std::uint8_t*>(source);
      return SPI_OK;
    case InputKind::kFile:
      head.file = OpenSourceFile(source, length, head.fileBytes);
      if (head.file == platform::kInvalidFile) return SPI_READ_ERROR;
      head.bytes = head.fileBytes;
      return SPI_OK;
  }
  return SPI_INTERNAL_ERROR;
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

  PictureHead head;
  SpiResult result = OpenPictureHead(source, length, flags, head);
  if (result == SPI_OK) {
    if (head.InMemory()) {
      job.source.memory = head.bytes + kHeadBytes;
      job.length = length - kHeadBytes;
      job.inMemory = 1;
    } else {
      job.source.file = head.file;
      job.length = length;
      job.inMemory = 0;
    }
    if (CheckPictureHead(head.bytes, kHeadIhdrChunkBytes) == 0) {
      result = SPI_NOT_SUPPORTED;
    } else {
      const std::uint8_t* ihdrData = head.bytes + kHeadIhdrDataOffset;
      job.format = (PixelFormatCode{ihdrData[IhdrField::kColourType]} << 16) |
                   ihdrData[IhdrField::kBitDepth];
      result = dispatch(gSettings, job, ihdrData);
    }
    if (!head.InMemory()) platform::CloseFile(head.file);
  }

  const bool handedOver = result == SPI_OK;
  *infoSlot = handedOver ? job.infoHandle : 0;
  *bitsSlot = handedOver ? job.bitsHandle : 0;
  return result;
}

}  // namespace tavik
