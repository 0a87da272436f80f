// The cache of transforms (colour/transform_cache.h): one transform per key, shared; bounded,
// the least recently used one given up first and never one a lease holds; memory failures give
// an answer and leave nothing once the cache is emptied; and many threads at once, over more
// keys than it holds, each get the single-threaded bytes (this file runs under
// ThreadSanitizer too: label concurrency).
#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "colour/spaces.h"
#include "colour/transform.h"
#include "colour/transform_cache.h"
#include "platform/posix/test_controls.h"
#include "tests/support/colour_fixtures.h"

namespace tavik::test {
namespace {

namespace controls = platform::testing;
using colour::SampleLayout;
using colour::Source;
using colour::TransformLease;
using colour::TransformResult;
using Bytes = std::vector<std::uint8_t>;

class ColourCache : public ::testing::Test {
 protected:
  void SetUp() override {
    controls::ResetCounters();
    ASSERT_EQ(colour::EmptyTransformCache(), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(colour::EmptyTransformCache(), 0u) << "every lease returned";
    EXPECT_EQ(controls::OutstandingHeapBlocks(), 0u);
    controls::ResetCounters();
  }
};

// Keys that differ by their gamma alone.
Source GammaSource(std::uint32_t gamma) {
  Source source;
  source.kind = colour::SourceKind::kGamma;
  source.gammaTimes100000 = gamma;
  return source;
}

TransformLease Acquire(const Source& source, SampleLayout layout = SampleLayout::kRgb8) {
  TransformLease lease;
  EXPECT_EQ(colour::AcquireTransform(source, colour::Target{}, colour::kIntentPerceptual, layout, lease),
            TransformResult::kConverts);
  return lease;
}

Bytes ConvertWith(const TransformLease& lease, const Bytes& pixels) {
  Bytes out(pixels.size());
  const colour::ColourRows rows = colour::RowsOf(*lease.transform, SampleLayout::kRgb8, {}, false);
  colour::ConvertRow(rows, out.data(), pixels.data(), static_cast<std::int32_t>(pixels.size() / 3), 3);
  return out;
}

Bytes SomePixels() {
  Bytes pixels(3 * 500);
  std::mt19937 random(5);
  for (std::uint8_t& b : pixels) b = static_cast<std::uint8_t>(random());
  return pixels;
}

TEST_F(ColourCache, OneKeyIsBuiltOnceAndShared) {
  // The key's bytes are compared, not their address: a copy finds the same transform.
  const ProfileBytes p3 = DisplayP3Profile();
  const ProfileBytes copy = p3;
  TransformLease first = Acquire(ProfileSourceOf(p3)), second = Acquire(ProfileSourceOf(copy));
  EXPECT_EQ(first.transform, second.transform);
  EXPECT_NE(first.entry, nullptr);
  // Another layout, another profile, another gamma: other transforms.
  TransformLease rgba = Acquire(ProfileSourceOf(p3), SampleLayout::kRgba8);
  const ProfileBytes v2 = DisplayP3Profile(2.1);
  TransformLease other = Acquire(ProfileSourceOf(v2));
  TransformLease gamma = Acquire(GammaSource(55556)), gamma2 = Acquire(GammaSource(55555));
  for (const TransformLease* lease : {&rgba, &other, &gamma, &gamma2}) EXPECT_NE(lease->transform, first.transform);
  EXPECT_NE(gamma.transform, gamma2.transform);
  EXPECT_EQ(colour::CachedTransforms(), 5u);
  for (TransformLease* lease : {&first, &second, &rgba, &other, &gamma, &gamma2}) colour::ReturnTransform(*lease);
  EXPECT_EQ(first.transform, nullptr);
  EXPECT_EQ(colour::CachedTransforms(), 5u) << "kept for the next request";
}

TEST_F(ColourCache, TheLeastRecentlyUsedIsGivenUpAndHeldOnesNever) {
  std::vector<TransformLease> held;
  for (std::uint32_t i = 0; i < colour::kCachedTransforms; ++i) held.push_back(Acquire(GammaSource(50000 + i)));
  EXPECT_EQ(colour::CachedTransforms(), colour::kCachedTransforms);
  // Every slot is held: the next key's transform is the lease's own, and the others stay.
  const Bytes pixels = SomePixels();
  std::vector<Bytes> before;
  for (const TransformLease& lease : held) before.push_back(ConvertWith(lease, pixels));
  TransformLease extra = Acquire(GammaSource(60000));
  EXPECT_EQ(extra.entry, nullptr);
  EXPECT_EQ(colour::CachedTransforms(), colour::kCachedTransforms);
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(ConvertWith(held[i], pixels), before[i]);
  colour::ReturnTransform(extra);
  // Returned, and the first used again last: the second is the one to go.
  for (TransformLease& lease : held) colour::ReturnTransform(lease);
  TransformLease again = Acquire(GammaSource(50000));
  colour::ReturnTransform(again);
  TransformLease newcomer = Acquire(GammaSource(61000));
  EXPECT_NE(newcomer.entry, nullptr);
  colour::ReturnTransform(newcomer);
  EXPECT_EQ(colour::CachedTransforms(), colour::kCachedTransforms);
  controls::ResetCounters();
  TransformLease first = Acquire(GammaSource(50000));
  EXPECT_EQ(controls::CallCount(controls::Operation::kHeapAllocate), 0u) << "still cached";
  TransformLease second = Acquire(GammaSource(50001));
  EXPECT_GT(controls::CallCount(controls::Operation::kHeapAllocate), 0u) << "given up, built again";
  colour::ReturnTransform(first);
  colour::ReturnTransform(second);
}

TEST_F(ColourCache, NoTransformAndNoMemoryAreAnswersThatLeaveNothing) {
  TransformLease lease;
  EXPECT_EQ(colour::AcquireTransform(Source{}, colour::Target{}, colour::kIntentPerceptual, SampleLayout::kRgb8, lease),
            TransformResult::kNoTransform);
  EXPECT_EQ(lease.transform, nullptr);
  const ProfileBytes p3 = DisplayP3Profile();
  const Bytes pixels = SomePixels();
  Bytes clean;
  {
    TransformLease reference = Acquire(ProfileSourceOf(p3));
    clean = ConvertWith(reference, pixels);
    colour::ReturnTransform(reference);
  }
  for (std::uint64_t nth = 1;; ++nth) {
    ASSERT_EQ(colour::EmptyTransformCache(), 0u);
    controls::ResetCounters();
    controls::FailNth(controls::Operation::kHeapAllocate, nth);
    TransformLease attempt;
    const TransformResult result =
        colour::AcquireTransform(ProfileSourceOf(p3), colour::Target{}, colour::kIntentPerceptual, SampleLayout::kRgb8, attempt);
    const bool reached = controls::CallCount(controls::Operation::kHeapAllocate) >= nth;
    controls::FailNth(controls::Operation::kHeapAllocate, 0);
    if (result == TransformResult::kConverts) {
      EXPECT_EQ(ConvertWith(attempt, pixels), clean) << nth;  // cached or the lease's own
    } else {
      EXPECT_EQ(result, TransformResult::kNoMemory) << nth;
      EXPECT_EQ(attempt.transform, nullptr);
    }
    colour::ReturnTransform(attempt);
    EXPECT_EQ(colour::EmptyTransformCache(), 0u);
    EXPECT_EQ(controls::OutstandingHeapBlocks(), 0u) << nth;
    if (!reached) break;
  }
}

// Eight threads over twelve keys, more than the cache holds, so that entries are built, shared
// and given up while others use them.
TEST_F(ColourCache, ManyThreadsGetTheSingleThreadedBytes) {
  constexpr int kKeys = 12, kThreads = 8, kRounds = 60;
  const Bytes pixels = SomePixels();
  std::vector<Bytes> expected;
  for (int k = 0; k < kKeys; ++k) {
    const colour::Transform* transform = nullptr;
    ASSERT_EQ(colour::BuildTransform(GammaSource(40000 + 1000 * static_cast<std::uint32_t>(k)), colour::Target{},
                                     colour::kIntentPerceptual, SampleLayout::kRgb8, &transform),
              TransformResult::kConverts);
    TransformLease own{transform, nullptr};
    expected.push_back(ConvertWith(own, pixels));
    colour::ReturnTransform(own);
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<std::uint32_t>(t));
      for (int round = 0; round < kRounds; ++round) {
        const int k = static_cast<int>(random() % kKeys);
        TransformLease lease;
        if (colour::AcquireTransform(GammaSource(40000 + 1000 * static_cast<std::uint32_t>(k)), colour::Target{},
                                     colour::kIntentPerceptual, SampleLayout::kRgb8, lease) != TransformResult::kConverts ||
            ConvertWith(lease, pixels) != expected[static_cast<std::size_t>(k)]) {
          ++mismatches;
        }
        colour::ReturnTransform(lease);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(colour::CachedTransforms(), colour::kCachedTransforms);
}

}  // namespace
}  // namespace tavik::test
