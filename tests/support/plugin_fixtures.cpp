#include "tests/support/plugin_fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <zlib.h>

#include "platform/posix/test_controls.h"

namespace tavik::test {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature{137, 80, 78, 71, 13, 10, 26, 10};

void StoreBigEndian32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t ChunkCrc(const std::uint8_t* type, const std::uint8_t* data, std::size_t size) {
  uLong crc = crc32(0, type, 4);
  return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

void AppendChunk(std::vector<std::uint8_t>& png, const char* type,
                 const std::vector<std::uint8_t>& data) {
  std::uint8_t field[4];
  StoreBigEndian32(field, static_cast<std::uint32_t>(data.size()));
  png.insert(png.end(), field, field + 4);
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  StoreBigEndian32(field, ChunkCrc(reinterpret_cast<const std::uint8_t*>(type), data.data(),
                                   data.size()));
  png.insert(png.end(), field, field + 4);
}

int SamplesPerPixel(std::uint8_t colourType) {
  switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

}  // namespace

Head MakeHead(const HeadFields& fields) {
  Head head{};
  std::copy(kSignature.begin(), kSignature.end(), head.begin());
  StoreBigEndian32(&head[kHeadLengthAt], 13);
  const char type[] = "IHDR";
  std::copy(type, type + 4, &head[kHeadTypeAt]);
  std::uint8_t* data = &head[kHeadDataAt];
  StoreBigEndian32(data, fields.width);
  StoreBigEndian32(data + 4, fields.height);
  data[8] = fields.bitDepth;
  data[9] = fields.colourType;
  data[10] = fields.compression;
  data[11] = fields.filter;
  data[12] = fields.interlace;
  StoreHeadCrc(head);
  return head;
}

void StoreHeadCrc(Head& head) {
  StoreBigEndian32(&head[kHeadCrcAt], ChunkCrc(&head[kHeadTypeAt], &head[kHeadDataAt], 13));
}

std::vector<std::uint8_t> MakeTinyPng(const HeadFields& fields) {
  const Head head = MakeHead(fields);
  std::vector<std::uint8_t> png(head.begin(), head.end());
  if (fields.colourType == 3) AppendChunk(png, "PLTE", std::vector<std::uint8_t>(3 * 2, 0x80));

  const std::size_t rowBits =
      std::size_t{fields.width} * static_cast<std::size_t>(SamplesPerPixel(fields.colourType)) *
      fields.bitDepth;
  const std::vector<std::uint8_t> rows(std::size_t{fields.height} * (1 + (rowBits + 7) / 8), 0);
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> packed(packedSize);
  EXPECT_EQ(compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
  packed.resize(packedSize);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", {});
  return png;
}

TempFile::TempFile(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavik-plugin-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
  folder_ = pattern;
  path_ = (std::filesystem::path(folder_) / name).string();
  std::ofstream out(path_, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path_;
}

TempFile::~TempFile() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

CurrentDirectory::CurrentDirectory(const std::string& folder)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(folder);
}

CurrentDirectory::~CurrentDirectory() { std::filesystem::current_path(previous_); }

::testing::AssertionResult NothingOutstanding() {
  namespace controls = platform::testing;
  const std::uint64_t heap = controls::OutstandingHeapBlocks();
  const std::uint64_t movable = controls::OutstandingMovableBlocks();
  const std::uint64_t files = controls::OpenFiles();
  const std::uint64_t keys = controls::OpenRegistryKeys();
  const std::uint64_t libraries = controls::LoadedLibraries();
  if (heap + movable + files + keys + libraries == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "outstanding: " << heap << " heap blocks, " << movable
                                       << " movable blocks, " << files << " files, " << keys
                                       << " registry keys, " << libraries << " libraries";
}

}  // namespace tavik::test
