// The display's profile as the platform layer reads it (platform/display_profile.cpp) on the
// native backend, where a test names the file that stands for the screen's profile: its bytes
// whole, nothing for a missing file or one outside the sizes a profile may have, and every
// allocation, open and read failing in turn with nothing left allocated or open.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/test_controls.h"
#include "tests/support/colour_fixtures.h"

namespace tavik::test {
namespace {

namespace controls = platform::testing;
using Bytes = std::vector<std::uint8_t>;

class DisplayProfile : public ::testing::Test {
 protected:
  void SetUp() override { controls::ResetCounters(); }
  void TearDown() override {
    controls::SetDisplayProfilePath("");
    for (const std::string& file : files_) std::remove(file.c_str());
    controls::ResetCounters();
  }

  // A file of `bytes` in the test's temporary folder, reported as the display's profile. Its name
  // is the case's and the process's own: CTest runs the cases side by side.
  void SetDisplayProfile(const Bytes& bytes, const std::string& name = "display.icc") {
    const std::string path = ::testing::TempDir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             "-" + std::to_string(getpid()) + "-" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
    files_.push_back(path);
    controls::SetDisplayProfilePath(path);
  }

  // What ReadDisplayProfile gives, and that it leaves nothing open or allocated but the block.
  bool Read(Bytes* bytes, platform::DisplayProfileRead* answer = nullptr) {
    const std::uint64_t heapBefore = controls::OutstandingHeapBlocks();
    std::uint8_t* block = nullptr;
    std::uint32_t size = 0;
    const platform::DisplayProfileRead read = platform::ReadDisplayProfile(&block, &size);
    if (answer != nullptr) *answer = read;
    EXPECT_EQ(controls::OpenFiles(), 0u);
    if (read != platform::DisplayProfileRead::kRead) {
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(controls::OutstandingHeapBlocks(), heapBefore);
      return false;
    }
    EXPECT_EQ(controls::OutstandingHeapBlocks(), heapBefore + 1);
    bytes->assign(block, block + size);
    platform::ReleaseHeap(block);
    return true;
  }

  std::vector<std::string> files_;
};

TEST_F(DisplayProfile, IsTheFileTheSystemReports) {
  Bytes read;
  EXPECT_FALSE(Read(&read)) << "no profile reported";
  const ProfileBytes p3 = DisplayP3Profile();
  SetDisplayProfile(p3, "プロファイル.icc");  // a name outside ASCII, as a Windows path may be
  ASSERT_TRUE(Read(&read));
  EXPECT_EQ(read, p3);
}

TEST_F(DisplayProfile, SizesOutsideAProfilesGiveNothing) {
  Bytes read;
  for (const std::size_t size : {std::size_t{0}, std::size_t{131}, std::size_t{platform::kLargestDisplayProfileBytes} + 1}) {
    SetDisplayProfile(Bytes(size, 0x5A));
    EXPECT_FALSE(Read(&read)) << size;
  }
  for (const std::size_t size : {std::size_t{132}, std::size_t{platform::kLargestDisplayProfileBytes}}) {
    SetDisplayProfile(Bytes(size, 0x5A));
    ASSERT_TRUE(Read(&read)) << size;
    EXPECT_EQ(read.size(), size);
  }
  controls::SetDisplayProfilePath(::testing::TempDir() + "no-such-profile-" + std::to_string(getpid()) + ".icc");
  EXPECT_FALSE(Read(&read));
}

TEST_F(DisplayProfile, EveryFailureGivesNothingAndLeavesNothing) {
  SetDisplayProfile(DisplayP3Profile());
  for (const controls::Operation operation :
       {controls::Operation::kHeapAllocate, controls::Operation::kFileOpen, controls::Operation::kFileRead}) {
    for (std::uint64_t nth = 1;; ++nth) {
      controls::ResetCounters();
      controls::FailNth(operation, nth);
      Bytes read;
      platform::DisplayProfileRead answer{};
      const bool ok = Read(&read, &answer);
      const bool reached = controls::CallCount(operation) >= nth;
      controls::FailNth(operation, 0);
      EXPECT_EQ(ok, !reached) << static_cast<int>(operation) << " at " << nth;
      if (!reached) break;
      // Memory that cannot be had is told apart from a profile that cannot be read.
      const auto expected = operation == controls::Operation::kHeapAllocate ? platform::DisplayProfileRead::kNoMemory
                                                                            : platform::DisplayProfileRead::kNone;
      EXPECT_EQ(answer, expected) << static_cast<int>(operation) << " at " << nth;
    }
  }
}

}  // namespace
}  // namespace tavik::test
