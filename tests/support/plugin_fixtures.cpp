/*
 * Supplies plugin tests with PNG heads, scratch files, a switched working directory and a leak
 * check. A test builds a head, may alter its bytes and then has the CRC recomputed to match. The
 * folder and directory objects undo their effect in their destructors, so their lifetime bounds
 * the change.
 */
#include "tests/support/plugin_fixtures.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/posix/test_controls.h"
#include "tests/support/png_builder.h"

namespace tavik::test {

Head MakeHead(const IhdrFields& fields) {
  const std::vector<std::uint8_t> bytes = PngHead(fields);
  Head head;
  EXPECT_EQ(bytes.size(), head.size());
  std::copy_n(bytes.begin(), head.size(), head.begin());
  return head;
}

// Takes the chunk type and data from the head as they now stand, so call it after the last edit to
// either; the CRC covers both but not the length field.
void StoreHeadCrc(Head& head) {
  const std::vector<std::uint8_t> data(&head[kHeadDataAt], &head[kHeadCrcAt]);
  const char type[4] = {static_cast<char>(head[kHeadTypeAt]), static_cast<char>(head[kHeadTypeAt + 1]),
                        static_cast<char>(head[kHeadTypeAt + 2]), static_cast<char>(head[kHeadTypeAt + 3])};
  std::vector<std::uint8_t> crc;
  AppendBigEndian32(crc, ChunkCrc(type, data));
  std::copy(crc.begin(), crc.end(), &head[kHeadCrcAt]);
}

TempFolder::TempFolder() {
  // mkdtemp replaces the six X characters in place, so afterwards the pattern holds the real,
  // unique path.
  std::string pattern = (std::filesystem::temp_directory_path() / "tavik-plugin-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Passing an error_code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  const std::string file = (std::filesystem::path(path_) / name).string();
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << file;
  return file;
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
  const std::uint64_t threads = controls::RunningThreads();
  const std::uint64_t signals = controls::OpenWakeSignals();
  // The counts are unsigned and cannot cancel each other out, so one leftover of any kind, say a
  // single open file, makes the sum nonzero.
  if (heap + movable + files + keys + libraries + threads + signals == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "outstanding: " << heap << " heap blocks, " << movable
                                       << " movable blocks, " << files << " files, " << keys
                                       << " registry keys, " << libraries << " libraries, " << threads
                                       << " threads, " << signals << " wake-up signals";
}

}  // namespace tavik::test
