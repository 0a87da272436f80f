// Requests from many threads at once through the real DLL: eight threads made with CreateThread
// decode, preview, describe and recognise different pictures at the same time, from memory and
// from files, with each routine family (UseMmx 0 to 3, set in the registry before the plug-in is
// loaded), two of them with each request on four threads of its own, and again while a ninth
// thread accepts the settings dialog over and over. Every answer must be the one the same call
// gave on a single thread: the result code, the bitmap information block, every pixel, the
// picture information record, the text and the progress reports. Afterwards no handle may be
// left open and no block left on the process heap.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tavik_version.h"
#include "tests/support/request_calls.h"
#include "tests/wine/png_fixtures.h"
#include "tests/wine/toggle_dialog/toggle_records.h"
#include "tests/wine/wine_host.h"

using namespace tavik::wine_test;
using tavik::test::Call;
using tavik::test::CallName;
using tavik::test::DecodesWholePicture;
using tavik::test::kCalls;
using BlockHandle = tavik::platform::BlockHandle;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3;
constexpr std::int32_t kOk = 0, kNotImplemented = -1;
constexpr std::uint32_t kFileInput = 0, kMemoryInput = 1;
// Junk before the PNG in every picture's file, so that file requests seek to an offset.
constexpr std::int32_t kFileOffset = 37;

// ---- The pictures ----------------------------------------------------------------------------

enum class Damage { kNone, kImageDataCrc, kCutInImageData };

struct PictureRecipe {
  const char* name;
  IhdrFields ihdr;
  bool withText;  // oFFs, pHYs, tEXt and zTXt before the image data
  Damage damage;
};

// Every format family, sequential and interlaced, sub-byte and 16-bit; the larger ones are
// reduced by the previews (PreviewScale 64), the damaged ones fail on every thread alike.
constexpr PictureRecipe kPictures[] = {
    {"RGB 8-bit 301 x 203 with text", {301, 203, 8, 2, 0, 0, 0}, true, Damage::kNone},
    {"interlaced palette 4-bit 257 x 131 with text", {257, 131, 4, 3, 0, 0, 1}, true, Damage::kNone},
    {"interlaced grey 2-bit 199 x 97", {199, 97, 2, 0, 0, 0, 1}, false, Damage::kNone},
    {"interlaced RGBA 16-bit 111 x 67", {111, 67, 16, 6, 0, 0, 1}, false, Damage::kNone},
    {"interlaced RGB 16-bit 33 x 33", {33, 33, 16, 2, 0, 0, 1}, false, Damage::kNone},
    {"interlaced grey 1-bit 71 x 70", {71, 70, 1, 0, 0, 0, 1}, false, Damage::kNone},
    {"grey and alpha 8-bit 640 x 5", {640, 5, 8, 4, 0, 0, 0}, false, Damage::kNone},
    {"grey 1-bit 64 x 64", {64, 64, 1, 0, 0, 0, 0}, false, Damage::kNone},
    {"palette 8-bit 50 x 40 with text", {50, 40, 8, 3, 0, 0, 0}, true, Damage::kNone},
    {"grey 16-bit 17 x 300", {17, 300, 16, 0, 0, 0, 0}, false, Damage::kNone},
    {"grey 16-bit 70 x 90 with a damaged image data CRC", {70, 90, 16, 0, 0, 0, 0}, false, Damage::kImageDataCrc},
    {"interlaced RGB 8-bit 90 x 70 cut in its image data", {90, 70, 8, 2, 0, 0, 1}, false, Damage::kCutInImageData},
};

// The five filter types in turn over the tests' deterministic content; with text, the
// information chunks before the image data.
Bytes EncodePicture(const PictureRecipe& recipe, std::uint32_t seed) {
  const IhdrFields& ihdr = recipe.ihdr;
  tavik::test::PngBuilder builder(
      tavik::test::MakeRawImage(ihdr.width, ihdr.height, ihdr.bitDepth, ihdr.colourType, seed), ihdr.interlace == 1);
  if (recipe.withText) {
    builder.SetOffsets(12, 34, 0)
        .SetPhys(2835, 5670, 1)
        .InsertBeforeImageData("tEXt", tavik::test::TextData("Title", "Eight threads at once"))
        .InsertBeforeImageData("zTXt", tavik::test::CompressedTextData(
                                           "Comment", std::string(300, 'z') + " decoded on every thread alike"));
  }
  if (recipe.damage == Damage::kImageDataCrc) builder.CorruptCrc(builder.IdatIndices().back());
  Bytes png = builder.Build();
  if (recipe.damage == Damage::kCutInImageData) png.resize(png.size() / 2);
  return png;
}

// ---- The calls -------------------------------------------------------------------------------

// Everything a host can rely on of one call.
struct Outcome {
  std::int32_t result = 0;
  Bytes infoBlock;  // GetPicture and GetPreview: the whole (zero-filled) information block
  Bytes pixels;     // and the whole pixel block: rows, padding and spare bytes are all defined
  Bytes record;     // GetPictureInfo: the 26-byte record with its handle zeroed
  std::string text;  // and the text block's string
  std::vector<std::pair<int, int>> progress;  // done, total
  // Every report carried the caller's user data: a thread's number, or kThreads for the
  // single-threaded answers, so that a report meant for another thread shows.
  bool progressCarriedTheCaller = true;
  bool operator==(const Outcome&) const = default;
};

HLOCAL AsLocal(BlockHandle block) { return reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(block)); }

struct Source {
  const PictureRecipe* recipe;
  Bytes png;
  std::string fileName;  // the PNG behind kFileOffset bytes of junk
};

struct Job {
  const Source* source;
  Call call;
  // The answers a thread may give: the single-threaded answer (twice, with fixed settings), or
  // the single-threaded answers under each of two settings records.
  std::array<Outcome, 2> accepted;
};

Outcome Decode(const LoadedPlugin& plugin, const Source& source, bool preview, bool fromFile, std::int32_t caller) {
  Outcome outcome;
  ProgressLog progress;
  const RecordingProgress recording(progress);
  const auto call = preview ? plugin.GetPreview : plugin.GetPicture;
  BlockHandle info = 0, bits = 0;
  outcome.result = fromFile ? call(source.fileName.c_str(), kFileOffset, kFileInput, &info, &bits,
                                   &RecordProgress, caller)
                            : call(reinterpret_cast<const char*>(source.png.data()),
                                   static_cast<std::int32_t>(source.png.size()), kMemoryInput, &info, &bits,
                                   &RecordProgress, caller);
  outcome.progress = progress.Steps();
  outcome.progressCarriedTheCaller = progress.AllCarried(caller);
  if (info != 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(LocalLock(AsLocal(info)));
    if (bytes != nullptr) outcome.infoBlock.assign(bytes, bytes + LocalSize(AsLocal(info)));
    LocalUnlock(AsLocal(info));
    LocalFree(AsLocal(info));
  }
  if (bits != 0) {
    const auto* rows = static_cast<const std::uint8_t*>(LocalLock(AsLocal(bits)));
    if (rows != nullptr) outcome.pixels.assign(rows, rows + LocalSize(AsLocal(bits)));
    LocalUnlock(AsLocal(bits));
    LocalFree(AsLocal(bits));
  }
  return outcome;
}

Outcome Describe(const LoadedPlugin& plugin, const Source& source, bool fromFile) {
  Outcome outcome;
  tavik::PictureInfo info;
  std::memset(&info, 0, sizeof info);
  outcome.result = fromFile ? plugin.GetPictureInfo(source.fileName.c_str(), kFileOffset, kFileInput, &info)
                            : plugin.GetPictureInfo(reinterpret_cast<const char*>(source.png.data()),
                                                    static_cast<std::int32_t>(source.png.size()), kMemoryInput,
                                                    &info);
  if (info.textHandle != 0) {
    const HLOCAL text = AsLocal(info.textHandle);
    const auto* characters = static_cast<const char*>(LocalLock(text));
    if (characters != nullptr) outcome.text.assign(characters, strnlen(characters, LocalSize(text)));
    LocalUnlock(text);
    LocalFree(text);
    info.textHandle = 0;  // a handle differs from call to call; its text may not
  }
  const auto* record = reinterpret_cast<const std::uint8_t*>(&info);
  outcome.record.assign(record, record + sizeof info);
  return outcome;
}

Outcome Recognise(const LoadedPlugin& plugin, const Source& source, bool fromFile) {
  Outcome outcome;
  if (!fromFile) {
    outcome.result = plugin.IsSupported("picture.png", reinterpret_cast<std::uintptr_t>(source.png.data()));
    return outcome;
  }
  // The host opens the file and hands over the handle, positioned at the PNG.
  const HANDLE file = CreateFileA(source.fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    outcome.result = -2;
    return outcome;
  }
  outcome.result = SetFilePointer(file, kFileOffset, nullptr, FILE_BEGIN) == static_cast<DWORD>(kFileOffset)
                       ? plugin.IsSupported(source.fileName.c_str(), reinterpret_cast<std::uintptr_t>(file))
                       : -2;
  CloseHandle(file);
  return outcome;
}

Outcome RunCall(const LoadedPlugin& plugin, const Source& source, Call call, std::int32_t caller) {
  switch (call) {
    case Call::kPictureFromMemory: return Decode(plugin, source, false, false, caller);
    case Call::kPictureFromFile: return Decode(plugin, source, false, true, caller);
    case Call::kPreviewFromMemory: return Decode(plugin, source, true, false, caller);
    case Call::kPreviewFromFile: return Decode(plugin, source, true, true, caller);
    case Call::kInfoFromMemory: return Describe(plugin, source, false);
    case Call::kInfoFromFile: return Describe(plugin, source, true);
    case Call::kSupportedFromMemory: return Recognise(plugin, source, false);
    case Call::kSupportedFromFile: return Recognise(plugin, source, true);
    case Call::kSettingsDialog: return {plugin.ConfigurationDlg(nullptr, 1)};
  }
  return {};
}

// What the single-threaded answers must show, so that the threads are compared with answers
// worth having: decodes and descriptions of sound pictures succeed, text where a picture has
// some, a failed GetPicture where it is damaged (what else a damaged picture gives, e.g. a
// preview that checks no CRC, is only compared between the threads).
void CheckSingleThreadedAnswer(const Job& job) {
  const PictureRecipe& recipe = *job.source->recipe;
  const Outcome& expected = job.accepted[0];
  Context context("%s, %s", recipe.name, CallName(job.call));
  if (recipe.damage != Damage::kNone) {
    if (DecodesWholePicture(job.call)) CHECK(expected.result != kOk);
    return;
  }
  switch (job.call) {
    case Call::kPictureFromMemory:
    case Call::kPictureFromFile:
    case Call::kPreviewFromMemory:
    case Call::kPreviewFromFile:
      CHECK_EQUAL(kOk, expected.result);
      CHECK(!expected.pixels.empty());
      CHECK(!expected.progress.empty());
      return;
    case Call::kInfoFromMemory:
    case Call::kInfoFromFile:
      CHECK_EQUAL(kOk, expected.result);
      CHECK_EQUAL(recipe.withText, !expected.text.empty());
      return;
    case Call::kSupportedFromMemory:
    case Call::kSupportedFromFile:
      CHECK(expected.result != 0);
      return;
    case Call::kSettingsDialog:
      // No dialog library beside the plug-in: the settings are stored as they stand.
      CHECK_EQUAL(kNotImplemented, expected.result);
      return;
  }
}

// One thread's share: every job each round, starting at its own place in the list, so that the
// threads run different calls on different pictures at the same moment; in the last round they
// all start together and meet on the same calls.
struct ThreadWork {
  const LoadedPlugin* plugin;
  const std::vector<Job>* jobs;
  HANDLE start;  // a manual-reset event that lets all threads go at once
  int thread;
  std::vector<std::string> mismatches;
};

DWORD WINAPI RunThread(void* parameter) {
  ThreadWork& work = *static_cast<ThreadWork*>(parameter);
  const std::vector<Job>& jobs = *work.jobs;
  WaitForSingleObject(work.start, INFINITE);
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t first = round == kRounds - 1 ? 0 : (work.thread * jobs.size() / kThreads + round) % jobs.size();
    for (std::size_t step = 0; step < jobs.size(); ++step) {
      const Job& job = jobs[(first + step) % jobs.size()];
      const Outcome answer = RunCall(*work.plugin, *job.source, job.call, work.thread);
      if (!(answer == job.accepted[0]) && !(answer == job.accepted[1])) {
        work.mismatches.push_back(std::string(job.source->recipe->name) + ", " + CallName(job.call) +
                                  " differs on thread " + std::to_string(work.thread) + " in round " +
                                  std::to_string(round));
      }
    }
  }
  return 0;
}

// Every picture encoded, and written behind kFileOffset bytes of junk into a file of `files`
// named after `prefix`.
std::vector<Source> MakeSources(const char* prefix, std::vector<std::unique_ptr<TempFile>>& files) {
  std::vector<Source> sources;
  std::uint32_t seed = 1;
  for (const PictureRecipe& recipe : kPictures) {
    sources.push_back({&recipe, EncodePicture(recipe, seed), {}});
    const std::string name = prefix + std::to_string(seed++) + ".png";
    files.push_back(std::make_unique<TempFile>(name.c_str(), AtOffset(kFileOffset, sources.back().png)));
    sources.back().fileName = files.back()->path();
  }
  return sources;
}

// Busy blocks of the process heap, where the plug-in's work buffers and movable blocks live.
std::size_t BusyProcessHeapBlocks() {
  const HANDLE heap = GetProcessHeap();
  std::size_t busy = 0;
  HeapLock(heap);
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) busy += (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 ? 1 : 0;
  HeapUnlock(heap);
  return busy;
}

// Runs every job on kThreads threads at once; false when the threads could not be made.
bool RunThreads(const LoadedPlugin& plugin, const std::vector<Job>& jobs) {
  const HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<ThreadWork> work(kThreads);
  std::vector<HANDLE> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    work[thread] = {&plugin, &jobs, start, thread, {}};
    const HANDLE handle = CreateThread(nullptr, 0, &RunThread, &work[thread], 0, nullptr);
    if (handle == nullptr) break;
    threads.push_back(handle);
  }
  SetEvent(start);
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (const HANDLE handle : threads) CloseHandle(handle);
  CloseHandle(start);
  for (const ThreadWork& thread : work) {
    for (const std::string& mismatch : thread.mismatches) Fail(__FILE__, __LINE__, "%s", mismatch.c_str());
  }
  return threads.size() == kThreads;
}

TEST_CASE(EveryThreadGetsTheSingleThreadedAnswer) {
  std::vector<std::unique_ptr<TempFile>> files;
  const std::vector<Source> sources = MakeSources("tavik-concurrency-", files);

  // Each routine family on one thread a request, then two of them with every picture however
  // small on four threads a request (Threads 0x104): 8 host threads of 4 each.
  const std::pair<DWORD, DWORD> forms[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 0x104}, {2, 0x104}};
  for (const auto& [useMmx, threads] : forms) {
    Context context("UseMmx %lu, Threads 0x%lx", useMmx, threads);
    // Fixed before the plug-in loads: CRCs checked except for previews, all text, and previews
    // of interlaced pictures reduced until the larger side is below 64 pixels.
    DeleteSettingsKey();
    StoreSettingsDword("UseMmx", useMmx);
    StoreSettingsDword("Threads", threads);
    StoreSettingsDword("CrcCheck", 3);
    StoreSettingsDword("GetText", 1);
    StoreSettingsDword("PreviewScale", 64);
    LoadedPlugin plugin;
    if (!plugin.ok()) return;

    std::vector<Job> jobs;
    for (const Source& source : sources) {
      for (const Call call : kCalls) {
        const Outcome expected = RunCall(plugin, source, call, kThreads);
        jobs.push_back({&source, call, {expected, expected}});
      }
    }
    for (const Job& job : jobs) CheckSingleThreadedAnswer(job);

    const DWORD handles = OpenHandleCount();
    const std::size_t heapBlocks = BusyProcessHeapBlocks();
    CHECK(RunThreads(plugin, jobs));
    CHECK_EQUAL(handles, OpenHandleCount());
    CHECK_EQUAL(heapBlocks, BusyProcessHeapBlocks());
  }
  DeleteSettingsKey();
}

// ---- Settings accepted while requests run -------------------------------------------------------

// The copy of the plug-in beside the toggling dialog stand-in: toggle\Tavik.spi in the folder of
// the plug-in under test.
std::string TogglePluginPath() {
  std::string path = PluginPath();
  path.resize(path.find_last_of('\\') + 1);
  return path + "toggle\\" TAVIK_PLUGIN_FILE_TEXT;
}

struct AcceptWork {
  const LoadedPlugin* plugin;
  volatile LONG stop;
  LONG accepted;
  LONG failed;
};

// The user accepting the settings dialog again and again: every call replaces the settings with
// the other record.
DWORD WINAPI AcceptSettings(void* parameter) {
  AcceptWork& work = *static_cast<AcceptWork*>(parameter);
  while (InterlockedCompareExchange(&work.stop, 0, 0) == 0) {
    if (work.plugin->ConfigurationDlg(nullptr, 1) == kOk) {
      ++work.accepted;
    } else {
      ++work.failed;
    }
  }
  return 0;
}

// A viewer that prefetches pictures while the user accepts the settings dialog: one thread
// accepts the two records in turn through ConfigurationDlg while eight threads decode, preview,
// describe and recognise. A request takes the settings once, so every answer is the
// single-threaded answer under one record or the other, never a mix.
TEST_CASE(EveryAnswerBelongsToOneWholeRecordWhileTheDialogIsAccepted) {
  std::vector<std::unique_ptr<TempFile>> files;
  const std::vector<Source> sources = MakeSources("tavik-settings-", files);

  DeleteSettingsKey();
  const std::string path = TogglePluginPath();
  LoadedPlugin plugin(path.c_str());
  if (!plugin.ok()) return;
  std::vector<Job> jobs;
  for (const Source& source : sources) {
    for (const Call call : kCalls) {
      if (call != Call::kSettingsDialog) jobs.push_back({&source, call, {}});  // it writes the settings
    }
  }
  // The defaults are neither record: the first acceptance brings the first one.
  for (std::size_t record = 0; record < 2; ++record) {
    CHECK_EQUAL(kOk, plugin.ConfigurationDlg(nullptr, 1));
    for (Job& job : jobs) job.accepted[record] = RunCall(plugin, *job.source, job.call, kThreads);
  }
  DWORD stored = 0;
  CHECK(ReadSettingsDword("UseMmx", &stored));
  CHECK_EQUAL(tavik::wine_test::kSecondRecord[tavik::WordIndex(tavik::SettingWord::kUseMmx)], stored);
  std::size_t differing = 0;
  for (const Job& job : jobs) differing += job.accepted[0] == job.accepted[1] ? 0 : 1;
  CHECK(differing >= jobs.size() / 4);

  AcceptWork accept{&plugin, 0, 0, 0};
  const HANDLE accepter = CreateThread(nullptr, 0, &AcceptSettings, &accept, 0, nullptr);
  CHECK(accepter != nullptr);
  CHECK(RunThreads(plugin, jobs));
  InterlockedExchange(&accept.stop, 1);
  if (accepter != nullptr) {
    WaitForSingleObject(accepter, INFINITE);
    CloseHandle(accepter);
  }
  CHECK(accept.accepted > 2);
  CHECK_EQUAL(0L, accept.failed);
  DeleteSettingsKey();
}

}  // namespace

int main(int argc, char** argv) {
  const int status = RunTestCases(argc, argv);
  DeleteSettingsKey();
  return status;
}
