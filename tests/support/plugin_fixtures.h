// Small fixtures for the entry point, header and settings tests: a 33-byte PNG head with any
// IHDR fields (IhdrFields, tests/support/png_builder.h) and a correct CRC, a temporary folder,
// the current directory for a while, and the check that nothing of the platform is left
// outstanding.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "png/chunks.h"
#include "tests/support/png_builder.h"

namespace tavik::test {

using Head = std::array<std::uint8_t, kHeadBytes>;

// Where the parts of a head lie.
inline constexpr int kHeadLengthAt = 8, kHeadTypeAt = 12, kHeadDataAt = 16, kHeadCrcAt = 29;

// PngHead(fields) as the fixed-size head the entry points read.
Head MakeHead(const IhdrFields& fields);
// Stores the correct CRC over the head's IHDR type and data bytes (after a test changed them).
void StoreHeadCrc(Head& head);

// A new temporary folder; it and all in it are removed with the object.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::string& path() const { return path_; }
  // Writes `bytes` to the file `name` in the folder and returns its path.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::string path_;
};

// Makes `folder` the current directory for the object's lifetime.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& folder);
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;
  ~CurrentDirectory();

 private:
  std::string previous_;
};

// Success when no heap block, movable block, file, registry key or library of the native
// backend is outstanding; otherwise the counts.
::testing::AssertionResult NothingOutstanding();

}  // namespace tavik::test
