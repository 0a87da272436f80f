// The wake-ups of the threads of one decode (decode/strips.cpp). A thread that waits spins a
// little, then sleeps on its wake-up signal, which the thread it waits for raises; a sleep also
// ends after a nap, as a safety net. Both halves are held here, on wide rows whose strips take
// long enough for the waiting threads to fall asleep:
//   - with sleeps that only a raise ends, every decode ends: a wait that no thread raises hangs
//     the decode (and the test fails by its time) instead of costing a nap per row;
//   - with every raise lost, every decode ends too: each wait looks again after its nap.
// Each time with the one thread's code, blocks and progress reports, and nothing left: whether
// every thread starts, or the inflating thread does not (the calling thread inflates), or no
// helper does; for a whole decode, a stop asked for halfway, and damaged image data.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/test_controls.h"
#include "plugin/settings.h"
#include "tests/support/decode_harness.h"
#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace controls = platform::testing;

constexpr std::uint32_t kThreads = 4;

// The wake-up signals behave as `mode` says for the lifetime of the object.
class ScopedWakeSignalMode {
 public:
  explicit ScopedWakeSignalMode(controls::WakeSignalMode mode) { controls::SetWakeSignalMode(mode); }
  ScopedWakeSignalMode(const ScopedWakeSignalMode&) = delete;
  ScopedWakeSignalMode& operator=(const ScopedWakeSignalMode&) = delete;
  ~ScopedWakeSignalMode() { controls::SetWakeSignalMode(controls::WakeSignalMode::kAsMade); }
};

// Which of the decode's threads start: the helpers are started first (calls 1 to 3 of
// StartThread), the inflating thread of the streaming path after them.
enum class Starts { kEveryThread, kNoInflatingThread, kNoHelper };
constexpr Starts kStarts[] = {Starts::kEveryThread, Starts::kNoInflatingThread, Starts::kNoHelper};
std::uint64_t FailingStart(Starts starts) {
  switch (starts) {
    case Starts::kEveryThread: return 0;
    case Starts::kNoInflatingThread: return kThreads;
    case Starts::kNoHelper: return 1;
  }
  return 0;
}
const char* Describe(Starts starts) {
  switch (starts) {
    case Starts::kEveryThread: return "every thread starts";
    case Starts::kNoInflatingThread: return "no inflating thread";
    case Starts::kNoHelper: return "no helper";
  }
  return "?";
}

TavikDecode Decode(const Bytes& png, std::uint32_t threads, InflatePath path, std::size_t stopAt) {
  PluginSettings settings = kDefaultSettings;
  settings.Threads = threads | kThreadsEveryPicture;
  settings.UseMmx = 1;
  settings.InflatePath = static_cast<std::uint32_t>(path);
  const ScopedSettings scoped(settings);
  DecodeRequest request;
  request.stopAtReport = stopAt;
  return DecodeWithTavik(png, request);
}

// Wide Paeth and Sub rows, each strip of a row waiting for the one to its left, between None
// and Up rows, which wait for nothing.
Bytes WidePicture() {
  const RawImage image = MakeRawImage(8000, 24, 16, kRgb, 11);
  return PngBuilder(image, false, FilterCycle({4, 1, 0, 4, 2})).Build();
}

// The picture's image data damaged two thirds of the way in.
Bytes DamagedPicture() {
  const RawImage image = MakeRawImage(8000, 24, 16, kRgb, 11);
  PngBuilder builder(image, false, FilterCycle({4, 1, 0, 4, 2}));
  Bytes stream = builder.ImageData();
  stream[stream.size() * 2 / 3] ^= 0x5A;
  builder.SetImageData(stream);
  return builder.Build();
}

TEST(StripsWakes, EveryWaitEndsWhetherRaisesComeOrNot) {
  struct Case {
    const char* what;
    Bytes png;
    std::size_t stopAt;  // 0: no stop
    bool succeeds;
  };
  const Case cases[] = {
      {"whole decode", WidePicture(), 0, true},
      {"stop at report 12", WidePicture(), 12, false},
      {"damaged data", DamagedPicture(), 0, false},
  };
  const controls::WakeSignalMode modes[] = {controls::WakeSignalMode::kSleepsUntilRaised,
                                            controls::WakeSignalMode::kRaisesLost};
  for (const Case& c : cases) {
    for (const InflatePath path : kBothInflatePaths) {
      const TavikDecode alone = Decode(c.png, 1, path, c.stopAt);
      ASSERT_EQ(alone.result == 0, c.succeeds) << c.what;
      for (const controls::WakeSignalMode mode : modes) {
        for (const Starts starts : kStarts) {
          SCOPED_TRACE(std::string(c.what) + ", " + NameOf(path) + ", " + Describe(starts) + ", " +
                       (mode == controls::WakeSignalMode::kRaisesLost ? "raises lost" : "sleeps until raised"));
          const ResourceBaseline baseline;
          TavikDecode threaded;
          {
            const ScopedWakeSignalMode scopedMode(mode);
            controls::ResetCounters();
            controls::FailNth(controls::Operation::kThreadStart, FailingStart(starts));
            threaded = Decode(c.png, kThreads, path, c.stopAt);
            controls::ResetCounters();
          }
          EXPECT_EQ(threaded.result, alone.result);
          EXPECT_TRUE(threaded.info == alone.info);
          EXPECT_TRUE(threaded.bits == alone.bits);
          EXPECT_EQ(threaded.progress, alone.progress);
          EXPECT_TRUE(baseline.Unchanged());
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavik::test
