// PNG files made in code for the Wine test hosts: a head with any IHDR field values, chunks with
// correct CRCs, and whole pictures from rows of samples (filter type 0, one IDAT).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tavik::wine_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
inline constexpr std::size_t kHeadSize = 33;  // signature and the whole IHDR chunk

struct Ihdr {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t bitDepth = 8;
  std::uint8_t colourType = 2;
  std::uint8_t compression = 0;
  std::uint8_t filter = 0;
  std::uint8_t interlace = 0;
};

inline void AppendBigEndian32(Bytes& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Appends length, type, data and the CRC over type and data.
inline void AppendChunk(Bytes& png, const char (&type)[5], const Bytes& data) {
  AppendBigEndian32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const uLong crc = crc32(0, png.data() + typeAt, static_cast<uInt>(png.size() - typeAt));
  AppendBigEndian32(png, static_cast<std::uint32_t>(crc));
}

inline Bytes IhdrData(const Ihdr& ihdr) {
  Bytes data;
  AppendBigEndian32(data, ihdr.width);
  AppendBigEndian32(data, ihdr.height);
  data.insert(data.end(), {ihdr.bitDepth, ihdr.colourType, ihdr.compression, ihdr.filter, ihdr.interlace});
  return data;
}

// The 33-byte head: the signature and a well-formed IHDR chunk.
inline Bytes PngHead(const Ihdr& ihdr) {
  Bytes png(kPngSignature.begin(), kPngSignature.end());
  AppendChunk(png, "IHDR", IhdrData(ihdr));
  return png;
}

inline Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  packed.resize(size);
  return packed;
}

// A whole PNG: head, the chunks given, one IDAT of the filtered rows (each beginning with its
// filter-type byte, in the order the picture's interlace method stores them) and IEND.
inline Bytes CompletePng(const Ihdr& ihdr, const Bytes& filteredRows, const Bytes& chunksBeforeData = {}) {
  Bytes png = PngHead(ihdr);
  png.insert(png.end(), chunksBeforeData.begin(), chunksBeforeData.end());
  AppendChunk(png, "IDAT", Deflate(filteredRows));
  AppendChunk(png, "IEND", {});
  return png;
}

// `png` behind `offset` bytes of something else, as in an archive or a file with a header.
inline Bytes AtOffset(std::size_t offset, const Bytes& png) {
  Bytes file(offset + png.size(), 0xEE);
  std::copy(png.begin(), png.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  return file;
}

}  // namespace tavik::wine_test
