// tavik-bench.exe: times the real Tavik.spi, loaded as a viewer loads it, on the benchmark
// pictures, so that the cost of the 32-bit target shows beside the native figures.
//   tavik-bench.exe [--runs N] [--csv FILE] --plugin USEMMX[:TRANSPARENCY[:THREADS]][=NAME] PATH
//                   [--plugin ...]... PICTURE...
// The plug-in reads its settings once, when it is loaded; so each UseMmx value (and Transparency
// and Threads value, 0 when not given) gets a copy of Tavik.spi of its own (PATH), loaded (with
// LoadLibraryA, as a viewer loads it) after the values have been stored in the registry, and the
// copies are then timed in turn as the native benchmark times its forms, with the peak of the
// process's private memory during one decode of each. A form is named as the native benchmark
// names its forms, or NAME (two builds of the plug-in in one run, say).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "plugin/spi_types.h"

namespace tavik::bench {
namespace {

using GetPictureFunction = decltype(&::GetPicture);

// The settings a copy of the plug-in is loaded with.
struct Form {
  std::uint32_t useMmx;
  std::uint32_t transparency;
  std::uint32_t threads;
};

bool StoreSettings(const Form& form) {
  const platform::RegistryHandle key = platform::OpenUserKeyForWriting(kSettingsKeyPath, true);
  if (key == 0) return false;
  const bool stored = platform::SetDwordValue(key, "UseMmx", form.useMmx) &&
                      platform::SetDwordValue(key, "PreviewFlag", 0) &&
                      platform::SetDwordValue(key, "Transparency", form.transparency) &&
                      platform::SetDwordValue(key, "Threads", form.threads);
  platform::CloseKey(key);
  return stored;
}

// Loads the copy of the plug-in at `path` with the form's settings; null GetPicture on failure.
GetPictureFunction LoadPlugin(const Form& form, const std::string& path) {
  char full[1024];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full || !StoreSettings(form)) return nullptr;
  const platform::LibraryHandle library = LoadLibraryA(full);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<GetPictureFunction>(platform::FindExport(library, "GetPicture"));
}

std::int32_t DecodeWith(GetPictureFunction getPicture, const Picture& picture, ProgressCallback progress = nullptr) {
  platform::BlockHandle info = 0, bits = 0;
  const std::int32_t result = getPicture(reinterpret_cast<const char*>(picture.bytes.data()),
                                         static_cast<std::int32_t>(picture.bytes.size()),
                                         static_cast<std::uint32_t>(InputKind::kMemory), &info, &bits, progress, 0);
  platform::FreeMovable(info);
  platform::FreeMovable(bits);
  return result;
}

// The peak of the process's private memory during one run beyond what it held before, from the
// system's count (PagefileUsage), looked at every millisecond by a thread of its own: the blocks
// of a decode are the plug-in's own heap and movable blocks, which the benchmark cannot wrap.
struct CommitWatch {
  volatile LONG stop = 0;
  SIZE_T peak = 0;
};

SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PagefileUsage : 0;
}

DWORD WINAPI WatchCommit(LPVOID parameter) {
  auto& watch = *static_cast<CommitWatch*>(parameter);
  while (InterlockedCompareExchange(&watch.stop, 0, 0) == 0) {
    const SIZE_T now = PrivateBytes();
    if (now > watch.peak) watch.peak = now;
    Sleep(1);
  }
  return 0;
}

std::int64_t MeasureCommitPeak(const std::function<void()>& run) {
  const SIZE_T before = PrivateBytes();
  CommitWatch watch;
  watch.peak = before;
  const HANDLE thread = CreateThread(nullptr, 0, WatchCommit, &watch, 0, nullptr);
  if (thread == nullptr) return -1;
  run();
  InterlockedExchange(&watch.stop, 1);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return static_cast<std::int64_t>(watch.peak - before);
}

}  // namespace
}  // namespace tavik::bench

int main(int argc, char** argv) {
  using namespace tavik::bench;
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "tavik-bench: %s\n", error.c_str());
    return 2;
  }
  std::vector<Decoder> decoders;
  bool threadForms = false;  // the large pictures' forms: their abort latency too
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < options.rest.size(); ++i) {
    if (options.rest[i] == "--plugin" && i + 2 < options.rest.size()) {
      char* rest = nullptr;
      Form form{static_cast<std::uint32_t>(std::strtoul(options.rest[i + 1].c_str(), &rest, 0)), 0, 0};
      if (*rest == ':') form.transparency = static_cast<std::uint32_t>(std::strtoul(rest + 1, &rest, 0));
      if (*rest == ':') form.threads = static_cast<std::uint32_t>(std::strtoul(rest + 1, &rest, 0));
      const std::string givenName = *rest == '=' ? std::string(rest + 1) : std::string();
      const GetPictureFunction getPicture = LoadPlugin(form, options.rest[i + 2]);
      if (getPicture == nullptr) {
        std::fprintf(stderr, "tavik-bench: cannot load %s\n", options.rest[i + 2].c_str());
        return 1;
      }
      // Named as the native benchmark names its forms, so that the report compares them alike.
      const char* kFormNames[] = {"tavik-spi-mmx", "tavik-over-spi-mmx", "tavik-bgra-spi-mmx"};
      const std::string name = !givenName.empty() ? givenName
                               : form.threads != 0 ? "tavik-spi-threads" + std::to_string(form.threads)
                                                   : kFormNames[form.transparency % 3] + std::to_string(form.useMmx);
      decoders.push_back({name, [getPicture](const Picture& p) { return DecodeWith(getPicture, p) == 0; },
                          form.transparency == 0, false,
                          [getPicture](const Picture& p, tavik::ProgressCallback progress) {
                            return DecodeWith(getPicture, p, progress);
                          }});
      threadForms = threadForms || form.threads != 0;
      i += 2;
    } else {
      paths.push_back(options.rest[i]);
    }
  }
  if (decoders.empty() || paths.empty()) {
    std::fprintf(stderr, "usage: tavik-bench.exe [--runs N] [--csv FILE] --plugin USEMMX PATH... PICTURE...\n");
    return 2;
  }
  std::vector<Result> all;
  for (const std::string& path : paths) {
    Picture picture;
    if (!LoadPicture(path, &picture)) return 1;
    const std::vector<Result> results = TimePicture(picture, decoders, options.runs, MeasureCommitPeak);
    PrintPictureTable(picture, results);
    if (threadForms) PrintAbortLatencies(picture, decoders, options.runs);
    std::fflush(stdout);
    all.insert(all.end(), results.begin(), results.end());
  }
  if (!options.csvPath.empty() && !WriteCsv(options.csvPath, all)) {
    std::fprintf(stderr, "tavik-bench: cannot write %s\n", options.csvPath.c_str());
    return 1;
  }
  return 0;
}
