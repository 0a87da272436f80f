// The module heap, the string copies, and zlib's allocation over the module heap.
#include "plugin/helpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/memory.h"
#include "core/zlib_inflate.h"
#include "platform/posix/test_controls.h"
#include "tests/support/plugin_fixtures.h"

namespace tavik {
namespace {

namespace controls = platform::testing;

// Resetting the counters before a test makes its call counts start at zero, which the overflow
// test relies on when it expects no heap call. The check in TearDown makes a forgotten release
// fail the test that caused it, so test bodies need no cleanup check of their own.
class HelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { controls::ResetCounters(); }
  void TearDown() override {
    controls::ResetCounters();
    EXPECT_TRUE(test::NothingOutstanding());
  }
};

// ---- Strings ------------------------------------------------------------------------------------------

TEST_F(HelpersTest, CopyStringCopiesTheTerminatorAndNothingAfterIt) {
  // The buffer is four bytes larger than the text and filled with '#'. For "x" the copy must leave
  // 'x', NUL, '#', '#', '#', so the byte at size + 1 shows a write past the terminator.
  for (const std::string& text : std::vector<std::string>{"", "x", "Kestrune.DLL", std::string(300, 'q')}) {
    std::vector<char> buffer(text.size() + 4, '#');
    EXPECT_EQ(CopyString(buffer.data(), text.c_str()), buffer.data());
    EXPECT_STREQ(buffer.data(), text.c_str());
    EXPECT_EQ(buffer[text.size() + 1], '#') << "byte after the terminator written";
  }
}

// `length` counts the room in the destination with its NUL, while `expected` counts the characters
// stored without it. With a length of 1 or more that gives the smaller of the text's size and
// length - 1; at 0 or below nothing is stored, not even a NUL.
struct InfoTextCase {
  const char* source;
  std::int32_t length;
  std::int32_t expected;
  const char* stored;  // null: nothing may be written
};

// "PNG FILE" has 8 characters, so length 9 just holds it and length 8 cuts it to 7. The smallest
// 32-bit value is there because length - 1 would overflow on it. A null source behaves as an empty
// text: it still stores the NUL if there is room for one.
const InfoTextCase kInfoTextCases[] = {
    {"PNG FILE", 9, 8, "PNG FILE"},
    {"PNG FILE", 8, 7, "PNG FIL"},
    {"PNG FILE", 64, 8, "PNG FILE"},
    {"PNG FILE", 2, 1, "P"},
    {"PNG FILE", 1, 0, ""},
    {"PNG FILE", 0, 0, nullptr},
    {"PNG FILE", -1, 0, nullptr},
    {"PNG FILE", std::numeric_limits<std::int32_t>::min(), 0, nullptr},
    {"", 10, 0, ""},
    {nullptr, 10, 0, ""},
    {nullptr, 1, 0, ""},
    {nullptr, 0, 0, nullptr},
};

TEST_F(HelpersTest, CopyInfoText) {
  for (const InfoTextCase& c : kInfoTextCases) {
    const std::string what = std::string(c.source ? c.source : "(null)") + ", length " +
                             std::to_string(c.length);
    std::array<char, 80> buffer;
    buffer.fill('#');
    EXPECT_EQ(CopyInfoText(buffer.data(), c.source, c.length), c.expected) << what;
    // A null `stored` differs from an empty one: here the first byte must still be the filler,
    // whereas "" requires a NUL in its place.
    if (c.stored == nullptr) {
      EXPECT_EQ(buffer[0], '#') << what;
      continue;
    }
    EXPECT_STREQ(buffer.data(), c.stored) << what;
    EXPECT_EQ(buffer[std::strlen(c.stored) + 1], '#') << what << ": written past the NUL";
  }
}

// GetPluginInfoW's form: the same texts as UTF-16, the length counted in characters.
TEST_F(HelpersTest, CopyInfoTextAsUtf16) {
  for (const InfoTextCase& c : kInfoTextCases) {
    const std::string what = std::string(c.source ? c.source : "(null)") + ", length " +
                             std::to_string(c.length);
    std::array<char16_t, 80> buffer;
    buffer.fill(u'#');
    EXPECT_EQ(CopyInfoText(buffer.data(), c.source, c.length), c.expected) << what;
    if (c.stored == nullptr) {
      EXPECT_EQ(buffer[0], u'#') << what;
      continue;
    }
    const std::size_t stored = std::strlen(c.stored);
    // The expected text is built by widening one char to one char16_t, which holds because the
    // table's texts are plain ASCII.
    EXPECT_EQ(std::u16string(buffer.data()), std::u16string(c.stored, c.stored + stored)) << what;
    EXPECT_EQ(buffer[stored + 1], u'#') << what << ": written past the NUL";
  }
}

TEST_F(HelpersTest, CopyInfoTextIntoNoBuffer) {
  // The casts choose between the char and char16_t overloads, which a bare nullptr could not do.
  // The length of 5 would have room for the text, so the 0 comes from the missing buffer alone.
  EXPECT_EQ(CopyInfoText(static_cast<char*>(nullptr), "00IN", 5), 0);
  EXPECT_EQ(CopyInfoText(static_cast<char*>(nullptr), nullptr, 5), 0);
  EXPECT_EQ(CopyInfoText(static_cast<char16_t*>(nullptr), "00IN", 5), 0);
}

// ---- Module heap ------------------------------------------------------------------------------------

TEST_F(HelpersTest, HeapBlocksComeFromTheModuleHeapAndGoBack) {
  void* block = HeapAllocate(1000);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x77, 1000);  // the whole block is usable
  void* zeroed = HeapAllocateZeroed(250, 4);
  ASSERT_NE(zeroed, nullptr);
  const auto* bytes = static_cast<const std::uint8_t*>(zeroed);
  EXPECT_TRUE(std::all_of(bytes, bytes + 1000, [](std::uint8_t b) { return b == 0; }));
  // Both kinds of allocation count as one block each, so the zeroed one comes from the same heap.
  // The null release further down must leave the count right as well.
  EXPECT_EQ(controls::OutstandingHeapBlocks(), 2u);
  HeapRelease(block);
  HeapRelease(zeroed);
  HeapRelease(nullptr);
  EXPECT_EQ(controls::OutstandingHeapBlocks(), 0u);
}

// The failure is armed once for each function, since HeapAllocateZeroed has to pass the null on
// instead of clearing memory through it.
TEST_F(HelpersTest, FailedHeapAllocationsGiveNull) {
  controls::FailNth(controls::Operation::kHeapAllocate, 1);
  EXPECT_EQ(HeapAllocate(16), nullptr);
  controls::FailNth(controls::Operation::kHeapAllocate, 1);
  EXPECT_EQ(HeapAllocateZeroed(4, 4), nullptr);
}

TEST_F(HelpersTest, ZeroedAllocationWhoseSizeOverflowsIsRefusedWithoutAsking) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Each product wraps to a tiny number: (kMax / 2 + 1) * 2 and the square of the half-width power
  // of two give 0, kMax * kMax gives 1. An unchecked multiplication would ask the heap for that
  // and return a block far too small.
  const std::pair<std::size_t, std::size_t> overflowing[] = {
      {kMax / 2 + 1, 2}, {2, kMax / 2 + 1}, {kMax, kMax}, {std::size_t{1} << (4 * sizeof(std::size_t)),
                                                            std::size_t{1} << (4 * sizeof(std::size_t))}};
  for (const auto& [count, size] : overflowing) {
    EXPECT_EQ(HeapAllocateZeroed(count, size), nullptr) << count << " x " << size;
  }
  EXPECT_EQ(controls::CallCount(controls::Operation::kHeapAllocate), 0u)
      << "a wrapped product reached the heap";
}

// ---- zlib over the module heap ------------------------------------------------------------------------

std::vector<std::uint8_t> Deflated(const std::vector<std::uint8_t>& data) {
  // compressBound gives the worst-case size, and compress then lowers `size` to what it wrote.
  // compress sets up its own stream with zlib's default allocator, so packing the input does not
  // disturb the module heap's counts.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> packed(size);
  EXPECT_EQ(compress(packed.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
  packed.resize(size);
  return packed;
}

// Inflates `packed` into `out` with the module heap hooks, the way the decoders set up their
// streams. Returns the last zlib code.
int InflateWithModuleHeap(const std::vector<std::uint8_t>& packed, std::vector<std::uint8_t>& out,
                          bool* heapUsedWhileOpen) {
  z_stream stream{};
  // The hooks must be in place before the stream is started, because zlib allocates its state
  // during initialisation.
  UseModuleHeap(stream);
  int code = StartInflateStream(stream);
  // If the start fails there is no stream to end, and *heapUsedWhileOpen keeps the value the
  // caller gave it.
  if (code != Z_OK) return code;
  stream.next_in = const_cast<Bytef*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // One call is enough, as all the input is present and `out` has room for the whole result. The
  // heap has to be sampled between this call and inflateEnd, which gives the blocks back.
  code = inflate(&stream, Z_NO_FLUSH);
  *heapUsedWhileOpen = controls::OutstandingHeapBlocks() > 0;
  inflateEnd(&stream);
  return code;
}

TEST_F(HelpersTest, ZlibStreamsTakeTheirMemoryFromTheModuleHeap) {
  std::vector<std::uint8_t> data(200000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * i) >> 7);
  const std::vector<std::uint8_t> packed = Deflated(data);
  std::vector<std::uint8_t> out(data.size());
  bool heapUsed = false;
  EXPECT_EQ(InflateWithModuleHeap(packed, out, &heapUsed), Z_STREAM_END);
  EXPECT_TRUE(heapUsed);
  EXPECT_EQ(out, data);
  EXPECT_EQ(controls::OutstandingHeapBlocks(), 0u);
}

TEST_F(HelpersTest, EveryFailedZlibAllocationEndsCleanly) {
  std::vector<std::uint8_t> data(70000, 3);
  const std::vector<std::uint8_t> packed = Deflated(data);
  std::vector<std::uint8_t> out(data.size());
  // The loop finds the number of allocations by itself. If a sound run makes two, rounds 1 and 2
  // fail one each, and round 3 makes fewer calls than `nth`, so it decodes whole and ends the
  // loop.
  for (std::uint64_t nth = 1;; ++nth) {
    controls::ResetCounters();
    controls::FailNth(controls::Operation::kHeapAllocate, nth);
    bool heapUsed = false;
    const int code = InflateWithModuleHeap(packed, out, &heapUsed);
    // This is checked before the result code, so it covers failures at the start of the stream,
    // failures inside inflate and the final sound run alike.
    EXPECT_EQ(controls::OutstandingHeapBlocks(), 0u) << "allocation " << nth;
    if (controls::CallCount(controls::Operation::kHeapAllocate) < nth) {
      EXPECT_EQ(code, Z_STREAM_END);  // every allocation was made: none failed
      break;
    }
    EXPECT_EQ(code, Z_MEM_ERROR) << "allocation " << nth;
  }
}

}  // namespace
}  // namespace tavik
