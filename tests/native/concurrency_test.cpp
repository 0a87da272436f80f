// Requests from many threads at once: eight threads decode, preview, describe and recognise
// different pictures at the same time, from memory and from files, while the settings stay as
// they were set before the threads began, or while another thread replaces them. Every answer
// must be, byte for byte, the one the same call gave on a single thread (under one whole record
// of settings), and nothing may be left allocated or open afterwards. Built with
// ThreadSanitizer, the test also shows that the requests share no state but the settings store,
// the heap and the native backend's tables.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/pictures.h"
#include "tests/support/decode_harness.h"
#include "tests/support/libpng_oracle.h"
#include "tests/support/plugin_fixtures.h"
#include "tests/support/png_builder.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/request_calls.h"

namespace tavik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kThreads = 8;
constexpr int kRounds = 3;
// Junk before the PNG in every picture's file, so that file requests seek to an offset.
constexpr std::uint32_t kFileOffset = 37;
constexpr std::int32_t kUserData = 0x7A11;

// ---- The pictures ----------------------------------------------------------------------------

struct Picture {
  std::string name;
  Bytes png;
  bool decodes;  // false: a damaged picture, whose result code must still be the same
  bool hasText;  // GetPictureInfo hands over a text block
};

// tEXt and zTXt chunks of two nodes each, oFFs and pHYs before the image data, the image data
// cut into chunks of 97 bytes.
Bytes WithTextAndChunks(const RawImage& image, bool interlaced) {
  PngBuilder builder(image, interlaced);
  builder.SetOffsets(12, 34, 0)
      .SetPhys(2835, 5670, 1)
      .InsertBeforeImageData("tEXt", TextData("Title", "Eight threads at once"))
      .InsertBeforeImageData("zTXt", CompressedTextData("Comment", std::string(300, 'z') + " and the rest"))
      .InsertAfterImageData("tEXt", TextData("Author", "the concurrency test"))
      .InsertAfterImageData("zTXt", CompressedTextData("Description", "decoded on every thread alike"))
      .SplitImageDataEvery(97);
  return builder.Build();
}

std::vector<Picture> Pictures() {
  std::vector<Picture> pictures;
  const std::string suite = PicturesDir() + "/pngsuite/";
  // Every colour type, sequential and interlaced, sub-byte and 16-bit.
  for (const char* file : {"basn0g01.png", "basn0g16.png", "basn2c08.png", "basn3p02.png", "basn4a16.png",
                           "basn6a08.png", "ibasn0g08.png", "ibasn2c16.png", "ibasn3p08.png",
                           "ibasn4a08.png", "ibasn6a16.png", "interlaced/ibasn0g02.png",
                           "interlaced/ibasn3p04.png"}) {
    std::vector<std::uint8_t> bytes = ReadWholeFile(suite + file);
    if (bytes.empty()) ADD_FAILURE() << "cannot read the test picture " << suite + file;
    pictures.push_back({file, std::move(bytes), true, false});
  }
  // Larger ones, which previews reduce, and pictures with text.
  pictures.push_back({"RGB 8-bit 301 x 203 with text",
                      WithTextAndChunks(MakeRawImage(301, 203, 8, kRgb, 1), false), true, true});
  pictures.push_back({"interlaced palette 4-bit 257 x 131 with text",
                      WithTextAndChunks(MakeRawImage(257, 131, 4, kPalette, 2), true), true, true});
  pictures.push_back({"interlaced grey 2-bit 199 x 97",
                      MakePng(MakeRawImage(199, 97, 2, kGrey, 3), true), true, false});
  pictures.push_back({"interlaced RGBA 16-bit 111 x 67",
                      MakePng(MakeRawImage(111, 67, 16, kRgba, 4), true), true, false});
  pictures.push_back({"grey and alpha 8-bit 640 x 5",
                      MakePng(MakeRawImage(640, 5, 8, kGreyAlpha, 5), false), true, false});
  // Transparency from tRNS, and a colour space.
  PngBuilder palette(MakeRawImage(97, 41, 8, kPalette, 7), true);
  palette.InsertBeforeImageData("tRNS", {0, 40, 80, 120, 160, 200, 240});
  pictures.push_back({"interlaced palette 8-bit 97 x 41 with tRNS", palette.Build(), true, false});
  PngBuilder calibrated(MakeRawImage(83, 29, 16, kRgb, 8));
  std::vector<std::uint8_t> gamma;
  AppendBigEndian32(gamma, 45455);
  calibrated.Insert(1, "gAMA", gamma).InsertBeforeImageData("tRNS", {0, 1, 0, 2, 0, 3});
  pictures.push_back({"RGB 16-bit 83 x 29 with gAMA and tRNS", calibrated.Build(), true, false});
  // Failures on every thread at once: truncated image data, and a damaged CRC in it.
  const RawImage truncated = MakeRawImage(90, 70, 8, kRgb, 6);
  pictures.push_back({"interlaced RGB 8-bit 90 x 70 cut in its image data",
                      PngBuilder(truncated, true).TruncateTo(2000).Build(), false, false});
  PngBuilder damaged(MakeRawImage(70, 90, 16, kGrey, 7), false);
  damaged.SplitImageDataEvery(500).CorruptCrc(damaged.IdatIndices()[2]);
  pictures.push_back({"grey 16-bit 70 x 90 with a damaged image data CRC", damaged.Build(), false, false});
  return pictures;
}

// ---- The calls -------------------------------------------------------------------------------

// Everything a host sees of one call.
struct Outcome {
  std::int32_t result = 0;
  Bytes infoBlock, pixelBlock;  // GetPicture and GetPreview
  Bytes record, textBlock;      // GetPictureInfo: the record with its handle zeroed
  std::vector<ProgressReport> progress;
  bool operator==(const Outcome&) const = default;
};

// One picture as the requests see it: its bytes in memory and in a file behind kFileOffset bytes.
struct Source {
  const Picture* picture;
  std::unique_ptr<TempFile> file;

  const char* memory() const { return reinterpret_cast<const char*>(picture->png.data()); }
  std::int32_t size() const { return static_cast<std::int32_t>(picture->png.size()); }
};

Source MakeSource(const Picture& picture) {
  Bytes file(kFileOffset, 0xA5);
  file.insert(file.end(), picture.png.begin(), picture.png.end());
  return {&picture, std::make_unique<TempFile>(file)};
}

Outcome Decode(const Source& source, bool preview, bool fromFile) {
  Outcome outcome;
  ProgressLog progress;
  const RecordingProgress recording(progress);
  auto* call = preview ? &GetPreview : &GetPicture;
  platform::BlockHandle infoSlot = 0, bitsSlot = 0;
  outcome.result = fromFile ? call(source.file->path().c_str(), kFileOffset,
                                   static_cast<std::uint32_t>(InputKind::kFile), &infoSlot, &bitsSlot,
                                   &RecordProgress, kUserData)
                            : call(source.memory(), source.size(), static_cast<std::uint32_t>(InputKind::kMemory),
                                   &infoSlot, &bitsSlot, &RecordProgress, kUserData);
  outcome.progress = std::move(progress.reports);
  outcome.infoBlock = TakeBlock(infoSlot);
  outcome.pixelBlock = TakeBlock(bitsSlot);
  return outcome;
}

Outcome Describe(const Source& source, bool fromFile) {
  Outcome outcome;
  PictureInfo info;
  std::memset(&info, 0, sizeof info);
  outcome.result = fromFile ? GetPictureInfo(source.file->path().c_str(), kFileOffset,
                                             static_cast<std::uint32_t>(InputKind::kFile), &info)
                            : GetPictureInfo(source.memory(), source.size(),
                                             static_cast<std::uint32_t>(InputKind::kMemory), &info);
  outcome.textBlock = TakeBlock(info.textHandle);
  info.textHandle = 0;  // a handle differs from call to call; its block's bytes may not
  const auto* record = reinterpret_cast<const std::uint8_t*>(&info);
  outcome.record.assign(record, record + sizeof info);
  return outcome;
}

Outcome Recognise(const Source& source, bool fromFile) {
  Outcome outcome;
  if (!fromFile) {
    outcome.result = IsSupported("picture.png", reinterpret_cast<std::uintptr_t>(source.memory()));
    return outcome;
  }
  // The host opens the file and hands over the handle, positioned at the PNG.
  const platform::FileHandle file = platform::OpenFileForReading(source.file->path().c_str());
  if (file == platform::kInvalidFile ||
      platform::SeekFile(file, kFileOffset, platform::SeekFrom::kStart) != kFileOffset) {
    outcome.result = -1;
  } else {
    outcome.result = IsSupported(source.file->path().c_str(), static_cast<std::uintptr_t>(file));
  }
  platform::CloseFile(file);
  return outcome;
}

Outcome RunCall(const Source& source, Call call) {
  switch (call) {
    case Call::kPictureFromMemory: return Decode(source, false, false);
    case Call::kPictureFromFile: return Decode(source, false, true);
    case Call::kPreviewFromMemory: return Decode(source, true, false);
    case Call::kPreviewFromFile: return Decode(source, true, true);
    case Call::kInfoFromMemory: return Describe(source, false);
    case Call::kInfoFromFile: return Describe(source, true);
    case Call::kSupportedFromMemory: return Recognise(source, false);
    case Call::kSupportedFromFile: return Recognise(source, true);
    case Call::kSettingsDialog: return {ConfigurationDlg(nullptr, 1)};
  }
  return {};
}

// ---- The test --------------------------------------------------------------------------------

struct Job {
  const Source* source;
  Call call;
  // The answers a thread may give: the single-threaded answer (twice, with fixed settings), or
  // the single-threaded answers under each of two settings records.
  std::array<Outcome, 2> accepted;
};

std::string JobName(const Job& job) { return job.source->picture->name + ", " + CallName(job.call); }

// What the single-threaded answers must show, so that the threads are compared with answers
// worth having: decodes that match libpng, text where the picture has some, failures where it is
// damaged (what else a damaged picture gives, e.g. a preview that checks no CRC, is only
// compared between the threads).
void CheckSingleThreadedAnswer(const Job& job) {
  const Picture& picture = *job.source->picture;
  const Outcome& expected = job.accepted[0];
  const std::string what = JobName(job);
  if (!picture.decodes) {
    if (DecodesWholePicture(job.call)) {
      EXPECT_NE(SPI_OK, expected.result) << what;
    }
    return;
  }
  switch (job.call) {
    case Call::kPictureFromMemory:
    case Call::kPictureFromFile: {
      // The oracle in the forms the published settings ask for.
      const PluginSettings settings = TakeSettings();
      OracleOptions options;
      options.transparency = static_cast<OracleTransparency>(settings.Transparency);
      options.background = settings.Background;
      options.v5Header = settings.ColorSpace != 0;
      DibPicture oracle;
      ASSERT_TRUE(DecodeWithLibpng(picture.png, &oracle, options)) << what;
      ASSERT_EQ(SPI_OK, expected.result) << what;
      ASSERT_GE(expected.infoBlock.size(), static_cast<std::size_t>(oracle.headerSize) + 1024) << what;
      ASSERT_GE(expected.pixelBlock.size(), static_cast<std::size_t>(oracle.stride) * oracle.height) << what;
      EXPECT_TRUE(SameDib(oracle, expected.infoBlock.data(), expected.pixelBlock.data())) << what;
      return;
    }
    case Call::kPreviewFromMemory:
    case Call::kPreviewFromFile:
      EXPECT_EQ(SPI_OK, expected.result) << what;
      return;
    case Call::kInfoFromMemory:
    case Call::kInfoFromFile:
      EXPECT_EQ(SPI_OK, expected.result) << what;
      EXPECT_EQ(picture.hasText, !expected.textBlock.empty()) << what;
      return;
    case Call::kSupportedFromMemory:
    case Call::kSupportedFromFile:
      EXPECT_NE(0, expected.result) << what;
      return;
    case Call::kSettingsDialog:
      // No dialog library is found: the registry receives the settings, which stay as they are.
      EXPECT_EQ(SPI_NOT_IMPLEMENTED, expected.result) << what;
      return;
  }
}

// Every thread runs every job each round, starting at its own place in the list, so that the
// threads run different calls on different pictures at the same moment; in the last round they
// all start together and meet on the same calls.
std::vector<std::string> RunThread(const std::vector<Job>& jobs, int thread, std::latch& start) {
  std::vector<std::string> mismatches;
  start.arrive_and_wait();
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t first = round == kRounds - 1 ? 0 : (thread * jobs.size() / kThreads + round) % jobs.size();
    for (std::size_t step = 0; step < jobs.size(); ++step) {
      const Job& job = jobs[(first + step) % jobs.size()];
      const Outcome answer = RunCall(*job.source, job.call);
      if (!(answer == job.accepted[0]) && !(answer == job.accepted[1])) {
        mismatches.push_back(JobName(job) + " differs on thread " + std::to_string(thread) + " in round " +
                             std::to_string(round));
      }
    }
  }
  return mismatches;
}

// Runs every job on kThreads threads at once and reports each thread's mismatches.
void RunThreads(const std::vector<Job>& jobs) {
  std::array<std::vector<std::string>, kThreads> mismatches;
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&, thread] { mismatches[thread] = RunThread(jobs, thread, start); });
    }
  }
  for (const std::vector<std::string>& thread : mismatches) {
    for (const std::string& mismatch : thread) ADD_FAILURE() << mismatch;
  }
}

// The routine family and the output forms of a run.
struct Family {
  std::uint32_t useMmx, transparency, colourSpace;
  std::uint32_t threads = kThreadsAutomatic;  // with kThreadsEveryPicture: each request on its own threads
};

class ConcurrentRequests : public ::testing::TestWithParam<Family> {};

TEST_P(ConcurrentRequests, EveryThreadGetsTheSingleThreadedAnswer) {
  // Fixed before the threads start: CRCs checked except for previews, all text, and previews of
  // interlaced pictures reduced until the larger side is below 64 pixels.
  PluginSettings settings = kDefaultSettings;
  settings.PreviewScale = 64;
  settings.CrcCheck = 3;
  settings.GetText = 1;
  settings.UseMmx = GetParam().useMmx;
  settings.Transparency = GetParam().transparency;
  settings.ColorSpace = GetParam().colourSpace;
  settings.Threads = GetParam().threads;
  const ScopedSettings scoped(settings);

  const std::vector<Picture> pictures = Pictures();
  std::vector<Source> sources;
  for (const Picture& picture : pictures) {
    ASSERT_GE(picture.png.size(), 64u) << picture.name;
    sources.push_back(MakeSource(picture));
  }
  std::vector<Job> jobs;
  for (const Source& source : sources) {
    for (const Call call : kCalls) {
      const Outcome expected = RunCall(source, call);
      jobs.push_back({&source, call, {expected, expected}});
    }
  }
  for (const Job& job : jobs) CheckSingleThreadedAnswer(job);
  ASSERT_TRUE(NothingOutstanding());

  RunThreads(jobs);
  EXPECT_TRUE(NothingOutstanding());
  const PluginSettings after = TakeSettings();
  EXPECT_EQ(0, std::memcmp(&settings, &after, sizeof settings)) << "the settings changed";
}

INSTANTIATE_TEST_SUITE_P(EveryFamilyAndForm, ConcurrentRequests,
                         ::testing::Values(Family{0, 0, 0}, Family{1, 0, 0}, Family{2, 0, 0}, Family{3, 0, 0},
                                           Family{1, 1, 1}, Family{2, 2, 0}, Family{3, 2, 1},
                                           Family{1, 0, 0, kThreadsEveryPicture | 4},
                                           Family{2, 2, 1, kThreadsEveryPicture | 3},
                                           Family{3, 1, 0, kThreadsEveryPicture | 8}),
                         [](const ::testing::TestParamInfo<Family>& info) {
                           return "UseMmx" + std::to_string(info.param.useMmx) + "Transparency" +
                                  std::to_string(info.param.transparency) + "ColorSpace" +
                                  std::to_string(info.param.colourSpace) +
                                  (info.param.threads == 0 ? "" : "Threads" + std::to_string(info.param.threads & 0xFF));
                         });

// ---- Settings accepted while requests run ------------------------------------------------------

// Two records that answer differently: which text and information is reported, the size of an
// interlaced preview, whether a damaged CRC stops a decode, the routine family.
PluginSettings FirstRecord() {
  PluginSettings settings = kDefaultSettings;
  settings.PreviewScale = 64;
  settings.CrcCheck = 3;
  settings.GetText = 1;
  return settings;
}
PluginSettings SecondRecord() {
  PluginSettings settings = kDefaultSettings;
  settings.CrcCheck = 0;
  settings.GetText = 2;
  settings.UseMmx = 3;
  settings.PreviewFlag = 3;
  settings.Transparency = 2;
  settings.ColorSpace = 1;
  return settings;
}

// A viewer that prefetches the next picture while the user accepts the settings dialog: one
// thread publishes the two records in turn, through the store that ConfigurationDlg uses, while
// eight threads decode, preview, describe and recognise. A request takes the settings once, so
// every answer is the single-threaded answer under one record or the other, never a mix; under
// ThreadSanitizer the store shows no data race.
TEST(ConcurrentSettings, EveryAnswerBelongsToOneWholeRecord) {
  const ScopedSettings scoped(kDefaultSettings);
  const PluginSettings records[2] = {FirstRecord(), SecondRecord()};
  const std::vector<Picture> pictures = Pictures();
  std::vector<Source> sources;
  for (const Picture& picture : pictures) sources.push_back(MakeSource(picture));
  std::vector<Job> jobs;
  for (const Source& source : sources) {
    for (const Call call : kCalls) {
      if (call != Call::kSettingsDialog) jobs.push_back({&source, call, {}});  // it writes the settings
    }
  }
  for (std::size_t record = 0; record < 2; ++record) {
    PublishSettings(records[record]);
    for (Job& job : jobs) job.accepted[record] = RunCall(*job.source, job.call);
  }
  std::size_t differing = 0;
  for (const Job& job : jobs) differing += job.accepted[0] == job.accepted[1] ? 0 : 1;
  ASSERT_GE(differing, jobs.size() / 4) << "the records must tell the answers apart";

  std::atomic<bool> requestsDone{false};
  std::atomic<std::uint64_t> published{0};
  {
    std::jthread publisher([&] {
      for (std::uint64_t n = 0; !requestsDone.load(); ++n) {
        PublishSettings(records[n % 2]);
        published.store(n + 1);
        std::this_thread::yield();
      }
    });
    RunThreads(jobs);
    requestsDone.store(true);
  }
  EXPECT_GT(published.load(), 2u) << "the records were replaced while the requests ran";
  EXPECT_TRUE(NothingOutstanding());
}

}  // namespace
}  // namespace tavik::test
