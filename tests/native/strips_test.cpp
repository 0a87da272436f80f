// Decodes on several threads (decode/strips.cpp) against the one-thread drivers: the same code,
// blocks and progress reports for every test picture and generated pictures of every format,
// filter mix and output form, every routine family, both inflate paths, memory and file; the
// abort at every report; every failing allocation, read, seek, thread start and wake-up signal.
// Small pictures take the threads through the Threads setting's bit for every picture.
#include <sched.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/drivers.h"
#include "platform/posix/test_controls.h"
#include "plugin/settings.h"
#include "tests/support/decode_harness.h"
#include "tests/support/failure_sweep.h"
#include "tests/support/libpng_oracle.h"
#include "tests/support/pictures.h"
#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace controls = platform::testing;

struct Settings {
  std::uint32_t threads;
  std::uint32_t useMmx;
  std::uint32_t transparency;
  InflatePath path;
};

PluginSettings SettingsOf(const Settings& run) {
  PluginSettings settings = kDefaultSettings;
  settings.Threads = run.threads | kThreadsEveryPicture;  // however small the picture
  settings.UseMmx = run.useMmx;
  settings.Transparency = run.transparency;
  settings.Background = 0x00336699;
  settings.InflatePath = static_cast<std::uint32_t>(run.path);
  return settings;
}

std::string Describe(const Settings& run, bool fromFile) {
  return "Threads " + std::to_string(run.threads) + ", UseMmx " + std::to_string(run.useMmx) + ", Transparency " +
         std::to_string(run.transparency) + ", " + NameOf(run.path) + (fromFile ? ", file" : ", memory");
}

DecodeRequest RequestOf(bool fromFile, std::size_t stopAt = 0) {
  DecodeRequest request;
  request.fromFile = fromFile;
  request.fileOffset = fromFile ? 5 : 0;
  request.stopAtReport = stopAt;
  return request;
}

TavikDecode Decode(const Bytes& png, const Settings& run, bool fromFile, std::size_t stopAt = 0) {
  const ScopedSettings settings(SettingsOf(run));
  return DecodeWithTavik(png, RequestOf(fromFile, stopAt));
}

// Where two blocks first differ, for the failure message.
std::string FirstDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " and " + std::to_string(b[i]);
  }
  return "none";
}

void ExpectSame(const TavikDecode& threaded, const TavikDecode& alone, const std::string& what) {
  EXPECT_EQ(threaded.result, alone.result) << what;
  EXPECT_TRUE(threaded.info == alone.info) << what << ": information blocks differ at " << FirstDifference(threaded.info, alone.info);
  EXPECT_TRUE(threaded.bits == alone.bits) << what << ": pixel blocks differ at " << FirstDifference(threaded.bits, alone.bits);
  EXPECT_EQ(threaded.progress, alone.progress) << what;
}

// `png` on 2, 3 and 8 threads against one, with the run's other settings.
void ExpectAsOneThread(const Bytes& png, Settings run, const std::string& what) {
  for (const bool fromFile : {false, true}) {
    run.threads = 1;
    const TavikDecode alone = Decode(png, run, fromFile);
    for (const std::uint32_t threads : {2u, 3u, 8u}) {
      run.threads = threads;
      ExpectSame(Decode(png, run, fromFile), alone, what + ", " + Describe(run, fromFile));
    }
  }
}

TEST(Strips, EveryTestPictureDecodesAsOnOneThread) {
  for (const std::string& file : PngFilesIn(PicturesDir())) {
    const Bytes png = ReadWholeFile(file);
    for (const std::uint32_t transparency : {0u, 2u}) {
      for (const InflatePath path : kBothInflatePaths) ExpectAsOneThread(png, {1, 3, transparency, path}, file);
    }
  }
}

// Widths that leave the last strip a partial byte, and filter mixes of rows that wait for their
// left neighbour (Sub, Average, Paeth, and 5 to 255 read as Paeth) and rows that do not.
TEST(Strips, EveryFormatFilterMixAndFormDecodesAsOnOneThread) {
  const std::vector<std::vector<std::uint8_t>> mixes = {{0, 1, 2, 3, 4}, {4}, {2, 2, 0, 3}, {1, 255, 7, 2}};
  for (const PngFormat& format : kPngFormats) {
    for (const std::uint32_t width : {130u, 203u}) {
      for (std::size_t mix = 0; mix < mixes.size(); ++mix) {
        const RawImage image = MakeRawImage(width, 11, format.bitDepth, format.colourType, width + static_cast<std::uint32_t>(mix));
        PngBuilder builder(image, false, FilterCycle(mixes[mix]));
        if (format.colourType == kPalette) builder.InsertBeforeImageData("tRNS", {0, 80, 160, 240});
        const Bytes png = builder.Build();
        const std::string what = "colour type " + std::to_string(format.colourType) + ", " +
                                 std::to_string(format.bitDepth) + " bits, width " + std::to_string(width) +
                                 ", mix " + std::to_string(mix);
        for (const std::uint32_t useMmx : {0u, 1u}) {
          for (const std::uint32_t transparency : {0u, 1u, 2u}) {
            for (const InflatePath path : kBothInflatePaths) ExpectAsOneThread(png, {1, useMmx, transparency, path}, what);
          }
        }
      }
    }
  }
}

// Several hundred rows filtered None, Sub, Up, Average and Paeth in turn wrap the streaming
// path's ring (at most 64 rows) several times, so that every slot is filled again while the
// strips still unfilter the rows just before it. On 2, 3 and 8 threads as on one, and as libpng
// decodes them, in the kept and the converting forms, by both inflate paths.
TEST(Strips, RowsThatWrapTheRingDecodeAsOnOneThreadAndAsLibpng) {
  constexpr std::uint32_t kRows = 450;  // seven times round a ring of 64
  for (const PngFormat format : {PngFormat{kRgb, 8}, PngFormat{kRgba, 16}, PngFormat{kGrey, 2}, PngFormat{kPalette, 8}}) {
    const RawImage image = MakeRawImage(203, kRows, format.bitDepth, format.colourType, 21);
    const Bytes png = PngBuilder(image, false, FilterCycle({0, 1, 2, 3, 4})).Build();
    for (const std::uint32_t transparency : {0u, 2u}) {
      const std::string what = "colour type " + std::to_string(format.colourType) + ", " +
                               std::to_string(format.bitDepth) + " bits, Transparency " + std::to_string(transparency);
      OracleOptions oracle;
      oracle.transparency = static_cast<OracleTransparency>(transparency);
      oracle.v5Header = transparency == 2 && format.colourType == kRgba;
      DibPicture expected;
      ASSERT_TRUE(DecodeWithLibpng(png, &expected, oracle)) << what;
      for (const std::uint32_t useMmx : {0u, 1u}) {
        for (const InflatePath path : kBothInflatePaths) {
          const Settings run{1, useMmx, transparency, path};
          EXPECT_TRUE(SameDib(expected, Decode(png, run, false))) << what << ", " << Describe(run, false);
          ExpectAsOneThread(png, run, what);
        }
      }
    }
  }
}

// The image data damaged or cut at every point: the threads give the one thread's code, after
// the same progress reports, and nothing is left.
TEST(Strips, DamagedDataGivesTheOneThreadsAnswer) {
  const RawImage image = MakeRawImage(150, 23, 8, kRgb, 5);
  const Bytes stream = PngBuilder(image).ImageData();
  for (std::size_t cut = 0; cut <= stream.size(); cut += 37) {
    for (const bool damage : {false, true}) {
      Bytes data(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
      if (damage && cut < stream.size()) {
        data = stream;
        data[cut] ^= 0x5A;
      }
      PngBuilder builder(image);
      builder.SetImageData(data, {data.size() / 3});
      const Bytes png = builder.Build();
      const std::string what = std::string(damage ? "damaged" : "cut") + " at " + std::to_string(cut);
      for (const InflatePath path : kBothInflatePaths) {
        const ResourceBaseline baseline;
        ExpectAsOneThread(png, {1, 3, 0, path}, what);
        EXPECT_TRUE(baseline.Unchanged()) << what;
      }
    }
  }
}

// An abort at every report stops the threads at that report, as the one thread stops.
TEST(Strips, AnAbortAtEveryReportStopsThere) {
  const Bytes png = MakePng(MakeRawImage(300, 150, 8, kRgba, 9));
  for (const InflatePath path : kBothInflatePaths) {
    for (const bool fromFile : {false, true}) {
      const Settings one{1, 3, 2, path};
      const std::size_t reports = Decode(png, one, fromFile).progress.size();
      ASSERT_GT(reports, 100u);
      for (std::size_t stopAt = 1; stopAt <= reports; ++stopAt) {
        const ResourceBaseline baseline;
        const TavikDecode alone = Decode(png, one, fromFile, stopAt);
        const TavikDecode threaded = Decode(png, {4, 3, 2, path}, fromFile, stopAt);
        ExpectSame(threaded, alone, "stop at report " + std::to_string(stopAt) + ", " + NameOf(path));
        EXPECT_TRUE(baseline.Unchanged());
      }
    }
  }
}

// Every failing allocation, lock, open, seek, read, thread start and wake-up signal: its code
// and nothing left, or (a failure inside the whole-stream path, a thread that does not start, a
// thread without a signal, which then yields instead of sleeping) the clean bitmap.
TEST(Strips, EveryFailureGivesACodeOrTheCleanBitmapAndLeavesNothing) {
  const Bytes png = MakePng(MakeRawImage(260, 40, 16, kRgb, 3));
  for (const InflatePath path : kBothInflatePaths) {
    for (const bool fromFile : {false, true}) {
      const Settings run{4, 1, 0, path};
      SCOPED_TRACE(Describe(run, fromFile));
      const ScopedSettings settings(SettingsOf(run));
      const TavikDecode clean = SweepDecode(png, RequestOf(fromFile));
      for (const controls::Operation operation : {controls::Operation::kThreadStart, controls::Operation::kWakeSignalCreate}) {
        EXPECT_GT(clean.calls[static_cast<std::size_t>(operation)], 0u) << NameOf(operation) << " never failed";
      }
    }
  }
}

// A 1000-row RGB 8 picture of the width given, filtered with every filter in turn, its image data
// compressed at `level` (0: stored blocks).
Bytes ThresholdPicture(std::uint32_t width, int level) {
  return PngBuilder(MakeRawImage(width, 1000, 8, kRgb, 4), false, FilterCycle({0, 1, 2, 3, 4}), level).Build();
}

// Decodes `png` with `settings`, expects it to start threads or not, and to give the bitmap of
// one thread.
void ExpectThreadsTaken(const Bytes& png, const PluginSettings& settings, bool takesThreads, const char* what) {
  const ScopedSettings scoped(settings);
  const std::uint64_t before = controls::CallCount(controls::Operation::kThreadStart);
  const TavikDecode decoded = DecodeWithTavik(png, DecodeRequest{});
  EXPECT_EQ(controls::CallCount(controls::Operation::kThreadStart) > before, takesThreads);
  SetSetting(&PluginSettings::Threads, kThreadsOne);
  ExpectSame(decoded, DecodeWithTavik(png, DecodeRequest{}), what);
}

// Without the setting's bit for every picture, a picture takes threads from 3 MiB of filtered
// rows, on either inflate path (stored blocks, longer than the rows, take the streaming path);
// the bit puts smaller ones on threads too. Each decode gives the bitmap of one thread.
TEST(Strips, ThreadsFromThreeMebibytesOfRowsOnEitherPath) {
  struct Picture {
    std::uint32_t width;
    int level;  // 0: stored blocks
    std::uint32_t threads;
    bool takesThreads;
    const char* what;
  };
  // 1000 x 1000 RGB 8: 3,001,000 bytes of rows, just below 3 MiB; 1100 x 1000 just above.
  for (const Picture& picture : {Picture{1000, 6, 4, false, "below 3 MiB"},
                                 Picture{1100, 6, 4, true, "above 3 MiB"},
                                 Picture{1000, 0, 4, false, "below 3 MiB, stored"},
                                 Picture{1100, 0, 4, true, "above 3 MiB, stored"},
                                 Picture{1000, 0, 4 | kThreadsEveryPicture, true, "below 3 MiB, stored, every picture"}}) {
    SCOPED_TRACE(picture.what);
    PluginSettings settings = kDefaultSettings;
    settings.Threads = picture.threads;
    ExpectThreadsTaken(ThresholdPicture(picture.width, picture.level), settings, picture.takesThreads, picture.what);
  }
}

// The process held to two processors: the automatic choice puts a picture the whole stream
// inflates on both, and leaves one to the inflating thread where the streaming path decodes it
// (stored blocks, or InflatePath 1), which then runs on one thread.
TEST(Strips, TheAutomaticThreadsLeaveTheInflatingThreadAProcessor) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two processors";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, &two);
    ++kept;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  struct Case {
    int level;  // 0: stored blocks
    InflatePath path;
    bool takesThreads;
    const char* what;
  };
  for (const Case& c : {Case{6, InflatePath::kWholeStreamFirst, true, "the whole stream"},
                        Case{0, InflatePath::kWholeStreamFirst, false, "stored blocks"},
                        Case{6, InflatePath::kStreamingOnly, false, "InflatePath 1"}}) {
    SCOPED_TRACE(c.what);
    PluginSettings settings = kDefaultSettings;
    settings.InflatePath = static_cast<std::uint32_t>(c.path);
    ExpectThreadsTaken(ThresholdPicture(1100, c.level), settings, c.takesThreads, c.what);
  }
  EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
}  // namespace tavik::test

namespace tavik::test {
namespace {

// Rows wider than the streaming path's ring holds four of (1.2 MB here) stay on one thread: their
// ring would cost several rows beside the one thread's memory, and where a process cannot give
// that (the requests limited to 4 MiB, which one thread's blocks fit), more threads would refuse
// a picture that one thread decodes.
TEST(Strips, RowsTooWideForTheRingDecodeAsOnOneThreadInOneThreadsMemory) {
  const Bytes png = MakePng(MakeRawImage(200000, 3, 16, kRgb, 7));
  controls::LimitRequests(std::uint64_t{4} << 20);
  for (const std::uint32_t useMmx : {1u, 3u}) {
    for (const std::uint32_t transparency : {0u, 2u}) {
      for (const InflatePath path : kBothInflatePaths) {
        const ResourceBaseline baseline;
        ExpectAsOneThread(png, {1, useMmx, transparency, path}, "200000 x 3 RGB 16");
        EXPECT_TRUE(baseline.Unchanged());
      }
    }
  }
  controls::LimitRequests(0);
  EXPECT_EQ(Decode(png, {1, 1, 0, InflatePath::kStreamingOnly}, false).result, 0);
}

}  // namespace
}  // namespace tavik::test
