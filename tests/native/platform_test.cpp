// The native platform backend: what the decoder's tests rely on it to catch (stale handles,
// leaks, reads past a block, injected failures) and the Win32 behaviour it stands in for
// (registry types, file positions, MulDiv rounding, full path names, library search).
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/test_controls.h"

namespace tavik::platform {
namespace {

namespace fs = std::filesystem;
using testing::Operation;

// Names the one key that the registry, misuse, failure-injection and thread tests share. It lies
// five levels deep, so creating it in an empty registry also has to create the four keys above it.
constexpr char kKeyPath[] = "Software\\Quenmora\\Susie\\Plug-in\\Tavik";

// A snapshot of everything the backend counts as outstanding.
struct Outstanding {
  // The member initialisers query the backend, so constructing an Outstanding takes a reading at
  // that moment. `const Outstanding before;` followed later by `Outstanding{} == before` therefore
  // compares two points in time.
  std::uint64_t heapBlocks = testing::OutstandingHeapBlocks();
  std::uint64_t movableBlocks = testing::OutstandingMovableBlocks();
  // Counts blocks that hold at least one lock, not the locks themselves: a block locked twice adds
  // 1.
  std::uint64_t lockedBlocks = testing::LockedMovableBlocks();
  std::uint64_t files = testing::OpenFiles();
  std::uint64_t keys = testing::OpenRegistryKeys();
  std::uint64_t libraries = testing::LoadedLibraries();

  // The defaulted comparison covers every member, so a counter added to this struct joins all the
  // leak checks without further changes.
  bool operator==(const Outstanding&) const = default;
};

// Every test starts with fresh counters and an empty registry, and must leave nothing behind.
class PlatformTest : public ::testing::Test {
 protected:
  // before_ was first filled when the fixture was constructed, ahead of these two resets, so it is
  // read again once they are done. A fixture that overrides SetUp has to call this one, as
  // FileTest does.
  void SetUp() override {
    testing::ResetCounters();
    testing::ClearRegistry();
    before_ = Outstanding{};
  }
  // The reset also disarms a failure that a test armed with FailNth and did not use up. The
  // comparison then runs after the test body, so handles must be released in the body itself or in
  // a derived TearDown before this one is called.
  void TearDown() override {
    testing::ResetCounters();
    EXPECT_TRUE(Outstanding{} == before_) << "the test left a block, file, key or library open";
  }

 private:
  Outstanding before_;
};

// ---- Movable blocks ------------------------------------------------------------------------------

using MovableBlockTest = PlatformTest;

TEST_F(MovableBlockTest, HandleIsNeverTheBlockAddress) {
  std::vector<BlockHandle> handles;
  // The sizes run from a single byte to a block of many pages, so the rule is checked for small
  // and large allocations alike.
  for (std::uint32_t size : {1u, 16u, 1064u, 100000u}) {
    const BlockHandle block = AllocateMovable(size, false);
    ASSERT_NE(block, 0u);
    void* address = LockMovable(block);
    ASSERT_NE(address, nullptr);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(address), std::uintptr_t{block});
    EXPECT_EQ(MovableSize(block), size);
    UnlockMovable(block);
    // The blocks are kept until the loop is over, so all four exist at the same time and the
    // handles belong to live blocks.
    handles.push_back(block);
  }
  for (BlockHandle block : handles) FreeMovable(block);
}

TEST_F(MovableBlockTest, StaleHandleFindsNothing) {
  // Both blocks have the same size, the case in which an allocator most readily hands the freed
  // memory out again. A handle derived from the address would then repeat, and the stale one would
  // reach the second block.
  const BlockHandle first = AllocateMovable(64, false);
  FreeMovable(first);
  // The freed block's memory may be reused; its handle is not.
  const BlockHandle second = AllocateMovable(64, false);
  EXPECT_NE(second, first);
  EXPECT_EQ(LockMovable(first), nullptr);
  EXPECT_EQ(MovableSize(first), 0u);
  EXPECT_EQ(LockMovable(0), nullptr);
  // The two failed locks, on the stale handle and on 0, must not have been counted either.
  EXPECT_EQ(testing::LockedMovableBlocks(), 0u);
  FreeMovable(second);
}

TEST_F(MovableBlockTest, LocksNestAndAreCounted) {
  const BlockHandle block = AllocateMovable(40, true);
  EXPECT_EQ(testing::OutstandingMovableBlocks(), 1u);
  void* first = LockMovable(block);
  void* second = LockMovable(block);
  // A nested lock has to return the same address: the pointer from the first lock is still in use,
  // so the block may not move.
  EXPECT_EQ(first, second);
  EXPECT_EQ(testing::LockedMovableBlocks(), 1u);
  UnlockMovable(block);
  EXPECT_EQ(testing::LockedMovableBlocks(), 1u) << "one lock is still held";
  UnlockMovable(block);
  EXPECT_EQ(testing::LockedMovableBlocks(), 0u);
  // Freeing is allowed only now that both locks are undone; with one still held, FreeMovable stops
  // the process, as the misuse test shows.
  FreeMovable(block);
  EXPECT_EQ(testing::OutstandingMovableBlocks(), 0u);
}

TEST_F(MovableBlockTest, ContentIsZeroOrTheFillByte) {
  struct Case {
    bool zeroed;
    std::uint8_t fill;
    std::uint8_t expected;
  };
  // Pairs both settings of `zeroed` with two fill bytes. The fill shows only in blocks that were
  // not asked to be zeroed: with fill 0x5A, a zeroed block still reads 0x00 and a plain one reads
  // 0x5A.
  for (const Case& c : {Case{true, 0xCD, 0x00}, Case{false, 0xCD, 0xCD}, Case{false, 0x5A, 0x5A},
                        Case{true, 0x5A, 0x00}}) {
    testing::SetBlockFill(c.fill);
    // An odd size, so that a fill working in whole words would be caught leaving the last bytes
    // unset.
    constexpr std::uint32_t kSize = 333;
    const BlockHandle block = AllocateMovable(kSize, c.zeroed);
    const auto* bytes = static_cast<const std::uint8_t*>(LockMovable(block));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + kSize),
              std::vector<std::uint8_t>(kSize, c.expected))
        << "zeroed " << c.zeroed << " fill " << int{c.fill};
    UnlockMovable(block);
    FreeMovable(block);
  }
  // Neither SetUp nor TearDown sets the fill byte, so the test sets it back itself and the last
  // case's 0x5A does not carry over to the tests after it.
  testing::SetBlockFill(0xCD);
}

TEST_F(MovableBlockTest, EmptyBlockCannotBeLocked) {
  // An empty block is a real block with a handle other than 0, so it still has to be freed. A null
  // address from LockMovable therefore does not mean that the allocation failed.
  const BlockHandle block = AllocateMovable(0, true);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(LockMovable(block), nullptr);
  // The same answer as for a stale handle: the size alone cannot tell an empty block from one that
  // is gone.
  EXPECT_EQ(MovableSize(block), 0u);
  FreeMovable(block);
}

// 0 is "no block": unlocking or freeing it neither aborts nor touches a block that is there.
TEST_F(MovableBlockTest, ZeroHandleIsIgnoredByUnlockAndFree) {
  const BlockHandle block = AllocateMovable(16, false);
  ASSERT_NE(block, 0u);
  void* address = LockMovable(block);
  ASSERT_NE(address, nullptr);
  // Taken while the block is locked, so that both a lost lock and a lost block would change the
  // reading.
  const Outstanding before;
  UnlockMovable(0);
  FreeMovable(0);
  EXPECT_TRUE(Outstanding{} == before) << "a block was unlocked or freed";
  EXPECT_EQ(MovableSize(block), 16u);
  UnlockMovable(block);  // the one lock is still there to undo
  EXPECT_EQ(testing::LockedMovableBlocks(), before.lockedBlocks - 1);
  FreeMovable(block);
}

// Each misuse is a programming error that must stop the process with a message that says what.
TEST(PlatformMisuseDeathTest, HandleMisuseAborts) {
  // In this style GoogleTest starts the test program afresh for each death check instead of
  // continuing from a bare fork, which matters in a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void()> misuse;
    // EXPECT_DEATH takes this as a regular expression and looks for it in what the child process
    // writes to stderr. The text names the function, so an abort from some other call does not
    // pass.
    const char* message;
  };
  const Case cases[] = {
      {"free twice",
       [] {
         const BlockHandle block = AllocateMovable(8, false);
         FreeMovable(block);
         FreeMovable(block);
       },
       "FreeMovable: no such block"},
      {"free while locked",
       [] {
         const BlockHandle block = AllocateMovable(8, false);
         LockMovable(block);
         FreeMovable(block);
       },
       "FreeMovable: block still locked"},
      {"unlock without lock",
       [] { UnlockMovable(AllocateMovable(8, false)); },
       "UnlockMovable: block not locked"},
      {"unlock after free",
       [] {
         const BlockHandle block = AllocateMovable(8, false);
         FreeMovable(block);
         UnlockMovable(block);
       },
       "UnlockMovable: no such block"},
      {"close a file never opened", [] { CloseFile(0); }, "CloseFile: file not open"},
      {"close a key twice",
       [] {
         // The key has to be created here. With `false` and no such key the open would return 0,
         // and closing 0 is ignored, so the second CloseKey would not abort.
         const RegistryHandle key = OpenUserKeyForWriting(kKeyPath, true);
         CloseKey(key);
         CloseKey(key);
       },
       "CloseKey: key not open"},
      {"free a library never loaded",
       [] {
         // The address of a local variable is a pointer that is not null and that no load
         // returned. A null handle would not do, because freeing it is ignored.
         int notALibrary = 0;
         FreeLibraryHandle(&notALibrary);
       },
       "FreeLibraryHandle: library not loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The misuse runs in a child process, so the block or key it leaves behind does not show in
    // this process's counters. That is why the test does without the PlatformTest fixture.
    EXPECT_DEATH(c.misuse(), c.message);
  }
}

// ---- Module heap ---------------------------------------------------------------------------------

using HeapTest = PlatformTest;

TEST_F(HeapTest, BlocksAreCountedUntilReleased) {
  SetUpModuleHeap();
  void* plain = AllocateHeap(100, false);
  auto* zeroed = static_cast<std::uint8_t*>(AllocateHeap(4096, true));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(testing::OutstandingHeapBlocks(), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(zeroed, zeroed + 4096), std::vector<std::uint8_t>(4096, 0));
  ReleaseHeap(plain);
  ReleaseHeap(zeroed);
  // Releasing null is allowed and must not lower the count, which would otherwise miss 0 in the
  // check below.
  ReleaseHeap(nullptr);
  EXPECT_EQ(testing::OutstandingHeapBlocks(), 0u);
}

TEST_F(HeapTest, LargestRequestCoversHeapAndMovableRequests) {
  ReleaseHeap(AllocateHeap(500, false));
  FreeMovable(AllocateMovable(70000, false));
  ReleaseHeap(AllocateHeap(1000, true));
  // The figure is the largest single request since the reset, over both kinds of block and whether
  // or not it was released: 500, 70000 and 1000 give 70000, not the sum 71500 and not the last
  // one.
  EXPECT_EQ(testing::LargestRequest(), 70000u);
  // A request that fails still counts: it is what the caller asked for.
  testing::FailNth(Operation::kHeapAllocate, 1);
  EXPECT_EQ(AllocateHeap(90000, false), nullptr);
  EXPECT_EQ(testing::LargestRequest(), 90000u);
  testing::ResetCounters();
  EXPECT_EQ(testing::LargestRequest(), 0u);
}

TEST_F(HeapTest, UnzeroedBlocksHoldTheFillByte) {
  testing::SetBlockFill(0x5A);
  auto* plain = static_cast<std::uint8_t*>(AllocateHeap(77, false));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(plain, plain + 77), std::vector<std::uint8_t>(77, 0x5A));
  ReleaseHeap(plain);
  // Sets the fill back by hand, as the movable block test does, because the fixture does not touch
  // it.
  testing::SetBlockFill(0xCD);
}

TEST_F(HeapTest, LimitRefusesOnlyLargerRequestsOfBothKinds) {
  testing::LimitRequests(4096);
  void* fits = AllocateHeap(4096, false);
  const BlockHandle fitsMovable = AllocateMovable(4096, true);
  EXPECT_NE(fits, nullptr);
  EXPECT_NE(fitsMovable, 0u);
  // The limit is inclusive: 4096 bytes were granted above and 4097 are refused, with null for a
  // heap block and handle 0 for a movable one.
  EXPECT_EQ(AllocateHeap(4097, true), nullptr);
  EXPECT_EQ(AllocateMovable(4097, false), 0u);
  // The two are the granted heap request and the refused one. The movable requests are counted
  // under their own operation.
  EXPECT_EQ(testing::CallCount(Operation::kHeapAllocate), 2u);  // a refused request is a call
  // 0 lifts the limit; it does not mean that every request is refused. The 4097 bytes turned down
  // before are granted next.
  testing::LimitRequests(0);
  void* unlimited = AllocateHeap(4097, false);
  EXPECT_NE(unlimited, nullptr);
  ReleaseHeap(fits);
  ReleaseHeap(unlimited);
  FreeMovable(fitsMovable);
}

// A block holds exactly the bytes asked for, so that a routine reading one byte too far is
// caught at once rather than reading slack.
TEST(ExactSizeDeathTest, ReadOnePastTheEndIsCaught) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Sizes that are and are not multiples of the usual allocation steps. With 13 bytes rounded up
  // to 16, a read at index 13 would land in slack and go unnoticed.
  for (const std::uint32_t size : {1u, 13u, 64u, 1064u}) {
    SCOPED_TRACE(size);
    // The pointer is volatile and the byte becomes the exit code, so the compiler cannot drop the
    // read. If the read went unnoticed, the child would exit without the sanitizer's message and
    // the check would fail.
    EXPECT_DEATH(
        {
          auto* bytes = static_cast<volatile std::uint8_t*>(AllocateHeap(size, false));
          std::exit(bytes[size]);
        },
        "heap-buffer-overflow");
    // The same for a movable block, whose bytes are reached through its lock. The block is zeroed,
    // so an unnoticed read would not be hidden by uninitialised memory.
    EXPECT_DEATH(
        {
          const BlockHandle block = AllocateMovable(size, true);
          auto* bytes = static_cast<volatile std::uint8_t*>(LockMovable(block));
          std::exit(bytes[size]);
        },
        "heap-buffer-overflow");
  }
#else
  GTEST_SKIP() << "only AddressSanitizer sees a read past the end";
#endif
}

// ---- Files ---------------------------------------------------------------------------------------

// A scratch directory with a 100-byte file whose byte i is i * 7 mod 256.
class FileTest : public PlatformTest {
 protected:
  static constexpr std::uint32_t kFileSize = 100;

  // The base class goes first so that the counters are fresh. The scratch file is written with the
  // standard library, not through the backend, and so does not show in them.
  void SetUp() override {
    PlatformTest::SetUp();
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
    // Afterwards it holds the name of the directory that was made.
    std::string pattern = (fs::temp_directory_path() / "tavik-platform-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    path_ = (directory_ / "picture.png").string();
    // The stream is closed, and its data written out, when SetUp returns. The file is therefore
    // complete before a test body opens it.
    std::ofstream out(path_, std::ios::binary);
    for (std::uint32_t i = 0; i < kFileSize; ++i) out.put(static_cast<char>(ByteAt(i)));
  }
  void TearDown() override {
    fs::remove_all(directory_);
    PlatformTest::TearDown();
  }

  // 7 is odd, so offsets below 256 all give different bytes: 36 gives 252 and 37 gives 259 - 256 =
  // 3. A read from the wrong position in the 100-byte file therefore shows in the first byte.
  static std::uint8_t ByteAt(std::uint32_t offset) { return static_cast<std::uint8_t>(offset * 7); }

  // Reads `count` bytes and checks them against the file's content at `offset`.
  static void ExpectRead(FileHandle file, std::uint32_t count, std::uint32_t offset,
                         std::uint32_t expectedCount) {
    std::vector<std::uint8_t> buffer(count);
    // A count that none of these reads can deliver, so a read that succeeds without storing its
    // count is caught.
    std::uint32_t delivered = 12345;
    ASSERT_TRUE(ReadFromFile(file, buffer.data(), count, &delivered));
    ASSERT_EQ(delivered, expectedCount);
    for (std::uint32_t i = 0; i < delivered; ++i) EXPECT_EQ(buffer[i], ByteAt(offset + i)) << i;
  }

  fs::path directory_;
  std::string path_;
};

TEST_F(FileTest, ReadSeekAndBytesLeft) {
  const FileHandle file = OpenFileForReading(path_.c_str());
  ASSERT_NE(file, kInvalidFile);
  EXPECT_EQ(testing::OpenFiles(), 1u);
  EXPECT_EQ(BytesLeftInFile(file), kFileSize);

  ExpectRead(file, 33, 0, 33);
  EXPECT_EQ(BytesLeftInFile(file), kFileSize - 33);
  EXPECT_EQ(SeekFile(file, 0, SeekFrom::kCurrent), 33);

  struct Seek {
    std::int64_t distance;
    SeekFrom method;
    std::int64_t position;  // -1: the seek fails and the position stays
  };
  // The seeks run in order on one handle, and the relative ones build on the position left before:
  // 10, then 10 + 5 = 15, then 15 - 4 = 11. From 150, a move of -151 would end at -1 and fails, so
  // the position stays 150. Seeking past the end is allowed. 2^33 would become 0 if cut to 32
  // bits, and 7 is not a seek method.
  const Seek seeks[] = {
      {10, SeekFrom::kStart, 10},     {5, SeekFrom::kCurrent, 15},  {-4, SeekFrom::kCurrent, 11},
      {-1, SeekFrom::kEnd, 99},       {0, SeekFrom::kEnd, 100},     {150, SeekFrom::kStart, 150},
      {-1, SeekFrom::kStart, -1},     {-151, SeekFrom::kCurrent, -1},
      {1LL << 33, SeekFrom::kStart, 1LL << 33},
      {0, static_cast<SeekFrom>(7), -1},
  };
  // Where the 33-byte read above left the file. From here on the variable follows the expected
  // position and changes only when a seek succeeds.
  std::int64_t position = 33;
  for (const Seek& seek : seeks) {
    SCOPED_TRACE(seek.distance);
    EXPECT_EQ(SeekFile(file, seek.distance, seek.method), seek.position);
    if (seek.position >= 0) position = seek.position;
    EXPECT_EQ(SeekFile(file, 0, SeekFrom::kCurrent), position);
    // Past the end nothing is left. At position 150 of 100 bytes a plain unsigned subtraction
    // would wrap round to a huge number instead of giving 0.
    EXPECT_EQ(BytesLeftInFile(file),
              position < kFileSize ? kFileSize - static_cast<std::uint64_t>(position) : 0u);
  }

  // At the end a read succeeds with fewer bytes than asked; past it, with none.
  ASSERT_EQ(SeekFile(file, 90, SeekFrom::kStart), 90);
  // The position moves by the 10 bytes delivered, not by the 40 asked for, which is why the next
  // read starts at 100.
  ExpectRead(file, 40, 90, 10);
  ExpectRead(file, 40, 100, 0);
  ASSERT_EQ(SeekFile(file, 0, SeekFrom::kStart), 0);
  ExpectRead(file, 0, 0, 0);
  ExpectRead(file, kFileSize, 0, kFileSize);

  CloseFile(file);
  EXPECT_EQ(testing::OpenFiles(), 0u);
}

TEST_F(FileTest, OnlyExistingRegularFilesOpen) {
  const std::string fifo = (directory_ / "fifo").string();
  // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
  // so here, so a backend that simply opened the path would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name :
       {(directory_ / "missing.png").string(), directory_.string(), fifo, std::string()}) {
    EXPECT_EQ(OpenFileForReading(name.c_str()), kInvalidFile) << name;
  }
  EXPECT_EQ(OpenFileForReading(nullptr), kInvalidFile);
  EXPECT_EQ(testing::OpenFiles(), 0u);
}

TEST_F(FileTest, DescriptorsNotOpenedHereAreRefused) {
  // Descriptor 0 is standard input: reading it would wait for input instead of failing.
  const int foreign = dup(STDERR_FILENO);
  ASSERT_GE(foreign, 0);
  // `foreign` is a descriptor that is open in this process, so asking the system whether it is
  // valid would not be enough. The backend has to know which files it opened itself.
  for (const FileHandle file : {FileHandle{0}, FileHandle{foreign}, kInvalidFile}) {
    SCOPED_TRACE(file);
    std::uint8_t buffer[8];
    std::uint32_t delivered = 99;
    EXPECT_FALSE(ReadFromFile(file, buffer, sizeof buffer, &delivered));
    // A refused read still stores a count: the 99 from above must have become 0, so that a caller
    // who looks only at the count sees no data.
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(SeekFile(file, 0, SeekFrom::kCurrent), -1);
    EXPECT_EQ(BytesLeftInFile(file), 0u);
  }
  // Closed with the system call because the backend did not open it; CloseFile stops the process
  // for such a handle.
  close(foreign);
  // Only the invalid-file value is ignored. Handle 0 counts as a file that is not open and aborts,
  // as the misuse test shows.
  CloseFile(kInvalidFile);  // ignored
}

// ---- Failure injection ---------------------------------------------------------------------------

// What one run of an operation did: whether its call succeeded, and whether what followed fits
// that (a failed seek or read leaves the position; a failed lock leaves the block unlocked).
struct RunResult {
  // Whether the operation's own call gave a result. The test compares this with the outcome it
  // arranged, so a run reports a failure here and does not fail by itself.
  bool succeeded;
  bool consistent;
};

// Each operation that can be made to fail, called once per run; the run releases whatever the
// call produced.
struct InjectedOperation {
  Operation operation;
  const char* name;
  // Receives the path of FileTest's 100-byte file; the runs that need no file ignore it. A run has
  // to call its operation exactly once, because the test counts calls, and has to release what it
  // got even when the call failed.
  std::function<RunResult(const std::string& file)> run;
};

std::vector<InjectedOperation> InjectedOperations() {
  return {
      {Operation::kHeapAllocate, "AllocateHeap",
       [](const std::string&) {
         void* block = AllocateHeap(24, true);
         ReleaseHeap(block);
         return RunResult{block != nullptr, true};
       }},
      {Operation::kMovableAllocate, "AllocateMovable",
       [](const std::string&) {
         const BlockHandle block = AllocateMovable(24, false);
         FreeMovable(block);
         return RunResult{block != 0, true};
       }},
      {Operation::kMovableLock, "LockMovable",
       [](const std::string&) {
         const BlockHandle block = AllocateMovable(24, false);
         void* address = LockMovable(block);
         const bool locked = testing::LockedMovableBlocks() == 1;
         // Only a lock that was granted may be undone: UnlockMovable aborts on a block that is not
         // locked. FreeMovable below in turn needs the block unlocked.
         if (address != nullptr) UnlockMovable(block);
         FreeMovable(block);
         return RunResult{address != nullptr, locked == (address != nullptr)};
       }},
      {Operation::kFileOpen, "OpenFileForReading",
       [](const std::string& name) {
         const FileHandle file = OpenFileForReading(name.c_str());
         const bool open = testing::OpenFiles() == 1;
         CloseFile(file);
         return RunResult{file != kInvalidFile, open == (file != kInvalidFile)};
       }},
      {Operation::kFileSeek, "SeekFile",
       [](const std::string& name) {
         const FileHandle file = OpenFileForReading(name.c_str());
         const std::int64_t moved = SeekFile(file, 7, SeekFrom::kStart);
         const std::uint64_t left = BytesLeftInFile(file);
         CloseFile(file);
         // A seek to 7 leaves 100 - 7 = 93 bytes; a failed one must leave the file at its start
         // with all 100.
         return RunResult{moved == 7, left == (moved == 7 ? 93u : 100u)};
       }},
      {Operation::kFileRead, "ReadFromFile",
       [](const std::string& name) {
         const FileHandle file = OpenFileForReading(name.c_str());
         std::uint8_t buffer[4];
         std::uint32_t delivered = 99;
         const bool read = ReadFromFile(file, buffer, sizeof buffer, &delivered);
         const std::uint64_t left = BytesLeftInFile(file);
         CloseFile(file);
         // After a good read 4 bytes have arrived and 96 are left. A failed read must set the
         // count to 0 and leave the position alone, so 100 are left.
         return RunResult{read, read ? delivered == 4 && left == 96 : delivered == 0 && left == 100};
       }},
      {Operation::kRegistryOpen, "OpenUserKeyForWriting",
       [](const std::string&) {
         const RegistryHandle key = OpenUserKeyForWriting(kKeyPath, true);
         CloseKey(key);
         const bool created = testing::KeyExists(kKeyPath);
         // Empties the registry for the next run. A key left by a run that succeeded would still
         // exist after the injected failure and make `created` wrong.
         testing::ClearRegistry();
         return RunResult{key != 0, created == (key != 0)};
       }},
      {Operation::kRegistryWrite, "SetDwordValue",
       [](const std::string&) {
         // Opening the key is a separate operation, so an injected write failure does not affect
         // it and the write gets a valid key.
         const RegistryHandle key = OpenUserKeyForWriting(kKeyPath, true);
         const bool written = SetDwordValue(key, "UseMmx", 3);
         CloseKey(key);
         std::uint32_t value = 0;
         const bool stored = testing::LoadDword(kKeyPath, "UseMmx", &value) && value == 3;
         testing::ClearRegistry();
         return RunResult{written, stored == written};
       }},
      {Operation::kThreadStart, "StartThread",
       [](const std::string&) {
         std::atomic<int> ran{0};
         ThreadJob job{[](void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }, &ran};
         const ThreadHandle thread = StartThread(&job);
         // The thread uses `job` and `ran`, which are locals of this run, so it has to be finished
         // before they go away and before `ran` is read.
         JoinThread(thread);
         return RunResult{thread != 0, ran.load() == (thread != 0 ? 1 : 0)};
       }},
      {Operation::kWakeSignalCreate, "CreateWakeSignal",
       [](const std::string&) {
         const WakeHandle signal = CreateWakeSignal();
         // Without a signal there is nothing to raise, sleep on or close, so the run ends here
         // when the creation is made to fail.
         if (signal == 0) return RunResult{false, true};
         RaiseWakeSignal(signal);
         // The raise comes before the sleep on the same thread, so the signal has to remember it.
         // One that woke only threads already asleep would wait for the whole timeout.
         SleepOnWakeSignal(signal, 60000);  // raised before: returns at once
         CloseWakeSignal(signal);
         return RunResult{true, true};
       }},
  };
}

using FailureInjectionTest = FileTest;

TEST_F(FailureInjectionTest, OnlyTheChosenCallFailsAndLeavesNothing) {
  const std::vector<InjectedOperation> operations = InjectedOperations();
  // kCount serves as the number of operations. An operation added to the enumeration without a
  // case in InjectedOperations stops the test here.
  ASSERT_EQ(operations.size(), static_cast<std::size_t>(Operation::kCount))
      << "every operation that can be made to fail has its case";
  for (const InjectedOperation& op : operations) {
    SCOPED_TRACE(op.name);
    // Each run calls its operation once; after FailNth(2) the second run is the one to fail.
    const auto expectRun = [&](bool succeeds) {
      // Read anew for every run, so that a leak is reported for the run that caused it.
      const Outstanding before;
      const RunResult result = op.run(path_);
      EXPECT_EQ(result.succeeded, succeeds);
      EXPECT_TRUE(result.consistent);
      EXPECT_TRUE(Outstanding{} == before) << "the run left something allocated or open";
    };
    testing::ResetCounters();
    expectRun(true);
    // The count starts when FailNth is called, not at the last reset: one call has already been
    // made, yet the failure comes at the second call from here. It strikes once, and the run after
    // it succeeds again.
    testing::FailNth(op.operation, 2);
    expectRun(true);
    expectRun(false);
    expectRun(true);
    // One run before the injection and three after it. The call made to fail is counted like the
    // others.
    EXPECT_EQ(testing::CallCount(op.operation), 4u);

    testing::FailNth(op.operation, 1);
    testing::FailNth(op.operation, 0);  // turned off again
    expectRun(true);
    testing::FailNth(op.operation, 1);
    testing::ResetCounters();  // clears the injection with the counts
    EXPECT_EQ(testing::CallCount(op.operation), 0u);
    expectRun(true);
  }
}

TEST_F(FailureInjectionTest, CallsAreCountedPerOperation) {
  for (int i = 0; i < 3; ++i) ReleaseHeap(AllocateHeap(8, false));
  const FileHandle file = OpenFileForReading(path_.c_str());
  std::uint8_t byte = 0;
  std::uint32_t delivered = 0;
  // The results of both reads are ignored because only the calls are being counted. The second
  // read continues where the first ended, and that movement must not count as a seek.
  ReadFromFile(file, &byte, 1, &delivered);
  ReadFromFile(file, &byte, 1, &delivered);
  CloseFile(file);
  EXPECT_EQ(testing::CallCount(Operation::kHeapAllocate), 3u);
  EXPECT_EQ(testing::CallCount(Operation::kFileOpen), 1u);
  EXPECT_EQ(testing::CallCount(Operation::kFileRead), 2u);
  EXPECT_EQ(testing::CallCount(Operation::kFileSeek), 0u);
  EXPECT_EQ(testing::CallCount(Operation::kMovableAllocate), 0u);
  // kCount is not an operation: the controls ignore it.
  testing::FailNth(Operation::kCount, 1);
  EXPECT_EQ(testing::CallCount(Operation::kCount), 0u);
}

// ---- Registry ------------------------------------------------------------------------------------

using RegistryTest = PlatformTest;

TEST_F(RegistryTest, ValuesKeepTheirTypeAndSize) {
  struct Case {
    const char* name;
    ValueType type;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"CrcCheck", ValueType::kDword, {7, 0, 0, 0}},
      {"GetText", ValueType::kString, {'2', 0}},
      {"UseMmx", ValueType::kBinary, {1, 0}},
      {"PreviewFlag", ValueType::kBinary, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"PreviewScale", ValueType::kDword, {0x00, 0x01, 0x00, 0x80}},
      {"Empty", ValueType::kBinary, {}},
  };
  for (const Case& c : cases) {
    // Stored through the test controls because SetDwordValue writes DWORDs only, while these cases
    // also need strings and binary values of other sizes.
    testing::StoreValue(kKeyPath, c.name, c.type, c.bytes.data(),
                        static_cast<std::uint32_t>(c.bytes.size()));
  }
  const RegistryHandle key = OpenUserKeyForReading(kKeyPath);
  ASSERT_NE(key, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t data[16] = {};
    ValueType type = ValueType::kNone;
    // Not the size of any value in the table, so a query that leaves the size unset is caught, the
    // empty value included.
    std::uint32_t size = 99;
    ASSERT_TRUE(QueryValue(key, c.name, &type, data, sizeof data, &size));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), c.bytes);
    // Too small a buffer fails; so does a null one, unless the value is empty.
    if (!c.bytes.empty()) {
      // `size` still holds the value's true size from the query above, so the buffer is declared
      // exactly one byte too small.
      EXPECT_FALSE(QueryValue(key, c.name, &type, data, size - 1, &size));
    }
    // With room for 0 bytes only the empty value fits, so the query succeeds for that case alone.
    EXPECT_EQ(QueryValue(key, c.name, &type, nullptr, 0, &size), c.bytes.empty());
  }
  ValueType type = ValueType::kNone;
  std::uint32_t size = 0;
  std::uint8_t data[4];
  EXPECT_FALSE(QueryValue(key, "Missing", &type, data, sizeof data, &size));
  std::uint32_t value = 0;
  EXPECT_TRUE(testing::LoadDword(kKeyPath, "PreviewScale", &value));
  // The bytes 00 01 00 80 are read with the lowest first: 0x01 in the second byte gives 0x100 and
  // 0x80 in the last gives 0x80000000. The top bit must survive as part of an unsigned number.
  EXPECT_EQ(value, 0x80000100u);
  EXPECT_FALSE(testing::LoadDword(kKeyPath, "UseMmx", &value)) << "2-byte binary is no DWORD";
  EXPECT_FALSE(testing::LoadDword(kKeyPath, "GetText", &value)) << "a string is no DWORD";
  CloseKey(key);
}

TEST_F(RegistryTest, WritingCreatesTheKeyOnlyWhenAsked) {
  EXPECT_EQ(OpenUserKeyForReading(kKeyPath), 0u);
  EXPECT_EQ(OpenUserKeyForWriting(kKeyPath, false), 0u);
  // Neither of the refused opens may have created the key as a side effect.
  EXPECT_FALSE(testing::KeyExists(kKeyPath));

  const RegistryHandle key = OpenUserKeyForWriting(kKeyPath, true);
  ASSERT_NE(key, 0u);
  EXPECT_EQ(testing::OpenRegistryKeys(), 1u);
  EXPECT_TRUE(testing::KeyExists(kKeyPath));
  EXPECT_TRUE(testing::KeyExists("Software\\Quenmora")) << "keys above are created too";
  EXPECT_TRUE(SetDwordValue(key, "GetText", 0x20));
  EXPECT_TRUE(SetDwordValue(key, "GetText", 0x3F));  // replaces
  CloseKey(key);
  EXPECT_EQ(testing::OpenRegistryKeys(), 0u);

  std::uint32_t value = 0;
  ASSERT_TRUE(testing::LoadDword(kKeyPath, "GetText", &value));
  EXPECT_EQ(value, 0x3Fu);
  // Once the key exists, opening it for writing works without the permission to create it.
  const RegistryHandle again = OpenUserKeyForWriting(kKeyPath, false);
  EXPECT_NE(again, 0u);
  CloseKey(again);
}

TEST_F(RegistryTest, DwordWrittenIsReadBackAsFourLittleEndianBytes) {
  const RegistryHandle writer = OpenUserKeyForWriting(kKeyPath, true);
  ASSERT_TRUE(SetDwordValue(writer, "PreviewScale", 0x01020304));
  CloseKey(writer);
  const RegistryHandle reader = OpenUserKeyForReading(kKeyPath);
  // Twice the size of a DWORD, so that the size of 4 checked below comes from the value and not
  // from the room offered.
  std::uint8_t data[8] = {};
  ValueType type = ValueType::kNone;
  std::uint32_t size = 0;
  ASSERT_TRUE(QueryValue(reader, "PreviewScale", &type, data, sizeof data, &size));
  EXPECT_EQ(type, ValueType::kDword);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + size),
            (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01}));
  CloseKey(reader);
}

TEST_F(RegistryTest, NamesIgnoreCaseAsInWindows) {
  // Handed to StoreValue and read back by QueryValue as 4 raw bytes. The key path and the value
  // name both differ in case from the stored ones, so both lookups are tested.
  const std::uint32_t stored = 5;
  testing::StoreValue(kKeyPath, "PreviewFlag", ValueType::kDword, &stored, 4);
  const RegistryHandle key = OpenUserKeyForReading("SOFTWARE\\quenmora\\Susie\\PLUG-IN\\tavik");
  ASSERT_NE(key, 0u);
  std::uint32_t value = 0;
  ValueType type = ValueType::kNone;
  std::uint32_t size = 0;
  EXPECT_TRUE(QueryValue(key, "previewflag", &type, &value, sizeof value, &size));
  EXPECT_EQ(value, stored);
  CloseKey(key);
}

TEST_F(RegistryTest, ReadOnlyAndClosedKeysRefuse) {
  // The literal contains NUL bytes, so its length is passed explicitly; measured as a C string it
  // would be 1.
  testing::StoreValue(kKeyPath, "UseMmx", ValueType::kDword, "\1\0\0\0", 4);
  const RegistryHandle reader = OpenUserKeyForReading(kKeyPath);
  EXPECT_FALSE(SetDwordValue(reader, "UseMmx", 2)) << "opened for reading only";
  CloseKey(reader);
  std::uint32_t value = 0;
  ValueType type = ValueType::kNone;
  std::uint32_t size = 0;
  // Using a closed handle is refused with a result of false, whereas closing it a second time
  // stops the process.
  EXPECT_FALSE(QueryValue(reader, "UseMmx", &type, &value, sizeof value, &size));
  EXPECT_FALSE(SetDwordValue(reader, "UseMmx", 2));
  EXPECT_FALSE(SetDwordValue(0, "UseMmx", 2));
  // None of the three refused writes may have changed the stored 1. The value is read through the
  // test controls, which take the path and need no open handle.
  ASSERT_TRUE(testing::LoadDword(kKeyPath, "UseMmx", &value));
  EXPECT_EQ(value, 1u);
  CloseKey(0);  // ignored
}

// ---- MultiplyDivide ------------------------------------------------------------------------------

TEST(MultiplyDivideTest, RoundsHalvesAwayFromZeroAndRefusesOverflow) {
  // -1 in `expected` is also what MultiplyDivide returns when it refuses. A caller cannot tell the
  // two apart: -2 * 1 / 3 is -0.67 and properly rounds to -1.
  struct Case {
    std::int32_t number, numerator, denominator, expected;
  };
  // The sign of the exact quotient decides the direction: 5 * 1 / -2 is -2.5 and becomes -3. The
  // result range is symmetric, so INT32_MIN is refused even when divided by 1, while -INT32_MAX is
  // returned.
  const Case cases[] = {
      {3, 1, 2, 2},
      {-3, 1, 2, -2},
      {3, -1, 2, -2},
      {3, 1, -2, -2},
      {-3, -1, -2, -2},
      {5, 1, -2, -3},
      {1, 1, 3, 0},
      {2, 1, 3, 1},
      {-2, 1, 3, -1},
      {0, 5, -3, 0},
      {1, 1, 0, -1},
      {0, 0, 0, -1},
      // The 64-bit intermediate.
      {65536, 65536, 65536, 65536},
      {100000, 100000, 7, 1428571429},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {INT32_MAX, 2, 2, INT32_MAX},
      // Results outside -2147483647 to 2147483647.
      {100000, 100000, 3, -1},
      {INT32_MAX, 2, 1, -1},
      {INT32_MIN, 1, 1, -1},
      {INT32_MIN, -1, 1, -1},
      {INT32_MIN, 1, -1, -1},
      {-INT32_MAX, 1, 1, -INT32_MAX},
      {INT32_MAX, -1, 1, -INT32_MAX},
      // 2147483646.5 rounds into range, 2147483647.5 out of it (4294967295 = 65535 * 65537).
      {9241, 464773, 2, INT32_MAX},
      {65535, 65537, 2, -1},
      {65535, 65537, -2, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MultiplyDivide(c.number, c.numerator, c.denominator), c.expected)
        << c.number << " * " << c.numerator << " / " << c.denominator;
  }
}

// Small operands divide exactly in double precision, whose lround rounds halves away from zero.
TEST(MultiplyDivideTest, AgreesWithRoundedDivisionOnSmallOperands) {
  for (int number = -60; number <= 60; ++number) {
    for (int numerator = -9; numerator <= 9; ++numerator) {
      for (int denominator = -12; denominator <= 12; ++denominator) {
        // Division by zero has no rounded quotient to compare with; the table above covers its
        // result of -1.
        if (denominator == 0) continue;
        // The product is at most 60 * 9 = 540 and exact in a double, and so is a quotient that
        // ends in a half, such as 15 / 2 = 7.5. Only true halves therefore reach lround's rule for
        // ties.
        const long expected = std::lround(double(number) * numerator / denominator);
        ASSERT_EQ(MultiplyDivide(number, numerator, denominator), expected)
            << number << " * " << numerator << " / " << denominator;
      }
    }
  }
}

// ---- Names and libraries -------------------------------------------------------------------------

// The UTF-16 paths of the library functions, from and to the UTF-8 of these tests.
std::u16string Utf16(const std::string& utf8) { return fs::path(utf8).u16string(); }
// Given a char16_t buffer, the argument is built up to the first NUL, so the comparisons below
// also check that the library function ended its text.
std::string Utf8(const std::u16string& utf16) { return fs::path(utf16).string(); }

TEST(FullPathNameTest, MakesPathsAbsoluteAndFindsTheFileName) {
  // Relative paths are completed with the current directory, so the expected results are put
  // together from it at run time.
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string path;
    std::string full;
    std::string fileName;  // empty: no file-name part
  };
  const Case cases[] = {
      {"/opt/host/plugins/Tavik.spi", "/opt/host/plugins/Tavik.spi", "Tavik.spi"},
      {"Tavik.spi", cwd + "/Tavik.spi", "Tavik.spi"},
      {"plugins/Tavik.spi", cwd + "/plugins/Tavik.spi", "Tavik.spi"},
      {"/opt/host/plugins/", "/opt/host/plugins/", ""},
      {"/", "/", ""},
      // Outside every ANSI code page, one character beyond the basic plane (two UTF-16 units).
      {"/opt/\u753B\u50CF\U0001F600/Tavik.spi", "/opt/\u753B\u50CF\U0001F600/Tavik.spi", "Tavik.spi"},
      {"\u753B\u50CF/\u8868\u793A.spi", cwd + "/\u753B\u50CF/\u8868\u793A.spi", "\u8868\u793A.spi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::u16string path = Utf16(c.path), full = Utf16(c.full), fileNameWanted = Utf16(c.fileName);
    char16_t buffer[1003];
    char16_t* fileName = nullptr;
    // The result counts UTF-16 units without the closing NUL.
    ASSERT_EQ(FullPathName(path.c_str(), buffer, 1003, &fileName), full.size());
    EXPECT_EQ(Utf8(buffer), c.full);
    // A path that ends in a slash has no file name, and the pointer comes back null; this turns it
    // into the empty string used in the table.
    EXPECT_EQ(fileName == nullptr ? std::string() : Utf8(fileName), c.fileName);
    if (fileName != nullptr) {
      // The pointer leads into the caller's buffer and is no separate copy. For
      // "/opt/host/plugins/Tavik.spi", 27 units with a name of 9, it is buffer + 18.
      EXPECT_EQ(fileName, buffer + full.size() - fileNameWanted.size());
    }

    // One unit short of room for the NUL: the size needed comes back and nothing is written.
    std::u16string tight(full.size(), u'#');
    // The needed size includes the NUL, unlike the length returned on success. A caller can
    // therefore allocate exactly this many units and call again.
    EXPECT_EQ(FullPathName(path.c_str(), tight.data(), static_cast<std::uint32_t>(tight.size()), &fileName),
              full.size() + 1);
    EXPECT_EQ(tight, std::u16string(full.size(), u'#'));
  }
  char16_t buffer[16];
  // Starts out not null, so the check at the end shows that a failed call clears it.
  char16_t* fileName = buffer;
  EXPECT_EQ(FullPathName(u"", buffer, 16, &fileName), 0u);
  EXPECT_EQ(FullPathName(nullptr, buffer, 16, &fileName), 0u);
  EXPECT_EQ(fileName, nullptr);
}

TEST(ModuleFileNameTest, ReportsTheExecutableOrTheNameSetAndCutsLongNames) {
  // On Linux this link leads to the running executable, which gives the expected name without
  // using the backend.
  const std::string executable = fs::read_symlink("/proc/self/exe").string();
  char16_t buffer[1003];
  EXPECT_EQ(ModuleFileName(nullptr, buffer, 1003), Utf16(executable).size());
  EXPECT_EQ(Utf8(buffer), executable);

  testing::SetModuleFileName("/opt/host/Tavik.spi");
  EXPECT_EQ(ModuleFileName(nullptr, buffer, 1003), 19u);
  EXPECT_EQ(Utf8(buffer), "/opt/host/Tavik.spi");
  EXPECT_EQ(ModuleFileName(nullptr, buffer, 20), 19u) << "exactly room for the NUL";
  // The same number as the line above, where the name fitted. A cut shows only in that the result
  // equals the capacity: 19 of 19 here, 19 of 20 before.
  EXPECT_EQ(ModuleFileName(nullptr, buffer, 19), 19u) << "cut: the result is the capacity";
  EXPECT_EQ(Utf8(buffer), "/opt/host/Tavik.sp");
  EXPECT_EQ(ModuleFileName(nullptr, buffer, 5), 5u);
  // The NUL takes one of the five units, which leaves room for four characters.
  EXPECT_EQ(Utf8(buffer), "/opt");
  EXPECT_EQ(ModuleFileName(nullptr, buffer, 0), 0u);

  // Counted in UTF-16 units: the emoji takes two.
  testing::SetModuleFileName("/\u753B\U0001F600/T.spi");
  // 1 for the slash, 1 for the first character, 2 for the emoji, 1 for the second slash and 5 for
  // "T.spi" make 10.
  EXPECT_EQ(ModuleFileName(nullptr, buffer, 1003), 10u);
  EXPECT_EQ(Utf8(buffer), "/\u753B\U0001F600/T.spi");

  // A name the file system holds in bytes that are not UTF-8 has no UTF-16 form.
  for (const char* notUtf8 : {"/opt/\xC3", "/opt/\xC0\xAF", "/opt/\xED\xA0\x80", "/opt/\xF4\x90\x80\x80",
                              "/opt/\x80", "/opt/\xE7\x94"}) {
    testing::SetModuleFileName(notUtf8);
    // Each name begins with the valid text "/opt/", so a conversion that kept the readable part
    // would return more than 0. The name has to be refused as a whole.
    EXPECT_EQ(ModuleFileName(nullptr, buffer, 1003), 0u) << notUtf8;
  }
  testing::SetModuleFileName("");
  // An empty name counts as set and gives 0; it does not bring back the executable's own name.
  EXPECT_EQ(ModuleFileName(nullptr, buffer, 1003), 0u);
  // The name stays set after the test, so the real one is put back for the tests that follow.
  testing::SetModuleFileName(executable);
}

// zlib is linked into every test program, so its file is a real library to load.
std::string ZlibLibraryPath() {
  Dl_info info{};
  // dladdr reports which loaded file contains an address, here that of zlib's crc32. An empty
  // result means that none was found, and callers check for it before they use the path.
  if (dladdr(reinterpret_cast<void*>(&crc32), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

using LibraryTest = PlatformTest;

TEST_F(LibraryTest, LoadsByFullPathAndFindsExports) {
  const std::string path = ZlibLibraryPath();
  ASSERT_FALSE(path.empty());
  const LibraryHandle library = LoadLibraryFromPath(Utf16(path).c_str());
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(testing::LoadedLibraries(), 1u);
  EXPECT_NE(FindExport(library, "crc32"), nullptr);
  // A name the library does not export gives null, so a caller can probe for an optional function.
  EXPECT_EQ(FindExport(library, "SetTavik_Dialog_Show"), nullptr);
  EXPECT_EQ(FindExport(nullptr, "crc32"), nullptr);
  FreeLibraryHandle(library);
  FreeLibraryHandle(nullptr);
  EXPECT_EQ(LoadLibraryFromPath((fs::temp_directory_path() / "no-such-library.so").u16string().c_str()),
            nullptr);
}

TEST_F(LibraryTest, SafePlacesTakeBareNamesAndNeverTheCurrentDirectory) {
  const fs::path zlib = ZlibLibraryPath();
  ASSERT_FALSE(zlib.empty());
  const LibraryHandle system = LoadLibraryFromSafePlaces(zlib.filename().c_str());
  EXPECT_NE(system, nullptr) << "a bare name is found on the system's library path";
  FreeLibraryHandle(system);

  // The first name is the full path of a library that does load, so it is refused for its form and
  // not because the file is missing. Names with a directory part and the empty name do not pass.
  for (const std::string& name : {zlib.string(), "./" + zlib.filename().string(), std::string()}) {
    EXPECT_EQ(LoadLibraryFromSafePlaces(name.c_str()), nullptr) << name;
  }
  EXPECT_EQ(LoadLibraryFromSafePlaces(nullptr), nullptr);

  // A library placed in the current directory is not found by its bare name.
  std::string pattern = (fs::temp_directory_path() / "tavik-library-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path directory = pattern;
  // A file name of its own, so that finding it by its bare name could only come from the current
  // directory.
  const fs::path planted = directory / "libtavik-planted.so";
  fs::copy_file(zlib, planted);
  const fs::path previous = fs::current_path();
  // The current directory belongs to the whole process. The checks up to the restore are EXPECTs,
  // because a failing ASSERT would return at once and leave later tests in this directory.
  fs::current_path(directory);
  EXPECT_EQ(LoadLibraryFromSafePlaces(planted.filename().c_str()), nullptr);
  // Shows that the copy itself can be loaded, so the refusal above was due to where it lies.
  const LibraryHandle byPath = LoadLibraryFromPath(planted.u16string().c_str());
  EXPECT_NE(byPath, nullptr) << "the same file loads by its full path";
  FreeLibraryHandle(byPath);
  // Has to come before the directory is removed; otherwise the process would stand in a directory
  // that no longer exists, and later calls to current_path would fail.
  fs::current_path(previous);
  fs::remove_all(directory);
}

// ---- Threads -------------------------------------------------------------------------------------

using ThreadTest = PlatformTest;

// Decodes may run on several threads at once: handles stay unique and the counts exact.
TEST_F(ThreadTest, ConcurrentCallsKeepHandlesUniqueAndCountsExact) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  // Holds one list per thread, all created before the threads start. Each thread appends only to
  // its own list, so no lock is needed.
  std::vector<std::vector<BlockHandle>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t, &seen] {
      for (int round = 0; round < kRounds; ++round) {
        const BlockHandle block = AllocateMovable(static_cast<std::uint32_t>(16 + round), false);
        void* heap = AllocateHeap(32, true);
        auto* bytes = static_cast<std::uint8_t*>(LockMovable(block));
        bytes[0] = static_cast<std::uint8_t>(t);
        UnlockMovable(block);
        // All threads open and create the same key, so its creation, the writes and the handle
        // count are contended too.
        const RegistryHandle key = OpenUserKeyForWriting(kKeyPath, true);
        SetDwordValue(key, "UseMmx", static_cast<std::uint32_t>(round));
        CloseKey(key);
        ReleaseHeap(heap);
        FreeMovable(block);
        // The handle is recorded although its block is already freed: handles must be unique over
        // the whole run, not just among the blocks alive at one time.
        seen[t].push_back(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<BlockHandle> unique;
  for (const auto& handles : seen) unique.insert(handles.begin(), handles.end());
  // 4 threads with 500 rounds each give 2000 handles. A handle given out twice would make the set
  // smaller, and an increment lost between threads would make the call counts below fall short.
  EXPECT_EQ(unique.size(), std::size_t{kThreads * kRounds});
  EXPECT_EQ(testing::CallCount(Operation::kMovableAllocate), std::uint64_t{kThreads * kRounds});
  EXPECT_EQ(testing::CallCount(Operation::kRegistryOpen), std::uint64_t{kThreads * kRounds});
}

}  // namespace
}  // namespace tavik::platform
