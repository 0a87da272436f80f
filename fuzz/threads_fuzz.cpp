// Fuzz target, differential: several threads against one. Each input is decoded by GetPicture
// from memory with both inflate paths and from a file, once on one thread and once with every
// picture however small on three threads (uneven strips) and on eight; the result codes, both
// blocks byte for byte and every progress report (with the abort the settings tail asks for)
// must be the same. The input is a PNG followed by the settings tail of fuzz/fuzz_input.h.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "plugin/exports.h"
#include "plugin/settings.h"

namespace {

using namespace tavik;
using fuzz::Answer;

Answer Decode(const fuzz::FuzzInput& input, const char* source, std::int32_t length, std::uint32_t flags,
              std::uint32_t threads, InflatePath path) {
  return fuzz::DecodeForAnswer(GetPicture, input, source, length, flags, [=](PluginSettings& settings) {
    settings.Threads = threads;
    settings.InflatePath = static_cast<std::uint32_t>(path);
  });
}

void Compare(const fuzz::FuzzInput& input, const char* source, std::int32_t length, std::uint32_t flags,
             InflatePath path, const char* what) {
  const Answer alone = Decode(input, source, length, flags, kThreadsOne, path);
  for (const std::uint32_t threads : {3u, 8u}) {
    const Answer threaded = Decode(input, source, length, flags, threads | kThreadsEveryPicture, path);
    if (threaded == alone) continue;
    std::fprintf(stderr, "%s, %u threads: %d (%zu progress reports), one thread %d (%zu)%s\n", what, threads,
                 threaded.result, threaded.progress.size(), alone.result, alone.progress.size(),
                 threaded.result == alone.result ? ", with other bytes or reports" : "");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input;
  if (!fuzz::TakeFuzzInput(data, size, &input)) return 0;
  const char* source = fuzz::MemorySource(input);
  const std::int32_t length = fuzz::MemoryLength(input);
  Compare(input, source, length, fuzz::kMemoryInput, InflatePath::kWholeStreamFirst, "memory, whole stream first");
  Compare(input, source, length, fuzz::kMemoryInput, InflatePath::kStreamingOnly, "memory, streaming");
  const std::string path = fuzz::WriteInputFile(input);
  if (!path.empty()) {
    Compare(input, path.c_str(), static_cast<std::int32_t>(input.fileOffset), fuzz::kFileInput,
            InflatePath::kWholeStreamFirst, "file");
    fuzz::RemoveInputFile(path);
  }
  fuzz::RequireNothingLeft();
  return 0;
}
