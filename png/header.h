// PNG signature and IHDR validation: whether a head is a PNG this plug-in decodes, and the DIB
// bit count it decodes to.
#pragma once

#include <cstdint>
#include <optional>

#include "core/pixel_format.h"
#include "png/chunks.h"

namespace tavik {

// The DIB bit count (1, 4, 8 or 24) when the 25 bytes at `ihdrChunk` are an acceptable IHDR
// chunk: length 13, type IHDR, its CRC matching (always checked), an accepted format, compression
// and filter method 0, interlace method 0 or 1. 0 otherwise. The sizes are not examined.
int ValidateHeader(const std::uint8_t* ihdrChunk);

// The DIB bit count of the PNG head at `head` (kHeadBytes bytes): the signature, then an IHDR
// chunk that lies whole within the `available` bytes after the signature and passes
// ValidateHeader; 0 otherwise.
int CheckPictureHead(const std::uint8_t* head, std::int32_t available);

// The pixel format of an IHDR, from its stored data bytes.
inline PixelFormatCode FormatOfIhdr(const std::uint8_t* ihdrData) {
  return MakePixelFormat(ihdrData[IhdrField::kColourType], ihdrData[IhdrField::kBitDepth]);
}

// A validated IHDR as every layer below the entry points reads it, parsed once per request, and
// the bitmap the request decodes it to.
struct PictureHeader {
  std::uint32_t width;   // as stored: the size checks refuse 0 and values of 2^31 and above
  std::uint32_t height;
  std::uint8_t bitDepth;
  std::uint8_t colourType;
  bool interlaced;
  PixelFormatCode format;
  OutputForm form;       // kDropAlpha until the request chooses another
  bool coloursConverted; // the decode converts its colours into another colour space
  int dibBits;           // bits per DIB pixel in that form
  std::uint64_t stride;  // bytes per DIB row of the whole picture
};

// The header of the 13 IHDR data bytes of a head that passed CheckPictureHead, in the form
// kDropAlpha.
PictureHeader ParsePictureHeader(const std::uint8_t* ihdrData);
// Gives the header another output form, its colours converted or not, and the bits and stride
// of it.
void SetOutputForm(PictureHeader& header, OutputForm form, bool coloursConverted = false);

// The header of the PNG head at `head` when CheckPictureHead(head, available) accepts it; none
// otherwise.
std::optional<PictureHeader> AcceptedPictureHeader(const std::uint8_t* head, std::int32_t available);

}  // namespace tavik
