// tavik-bench: decodes each picture from memory many times with Tavik (GetPicture, UseMmx 0 to 3,
// with the whole-stream path and with the streaming path alone, the transparency forms, and the
// 1/8 preview of interlaced pictures; with --threads, for large pictures, one thread against 2,
// 4 and 8 on both paths; with --decisions, each inflate path on one thread and on the automatic
// threads whatever the picture's size, beside the default), libpng, libspng, stb_image, and zlib
// and libdeflate alone, run by run in turn, and prints the medians, their ratios and the peak
// heap bytes of one decode. --only keeps the decoders named (a comma-separated list).
//   tavik-bench [--runs N] [--csv FILE] [--tavik-only] [--threads | --decisions] [--only NAMES] PICTURE...
// --write-pattern writes the large pattern picture of the tests (tests/support/large_png.h).
//   tavik-bench --write-pattern FILE WIDTH HEIGHT
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/heap_meter.h"
#include "bench/peers.h"
#include "tests/support/large_png.h"
#include "platform/platform.h"
#include "platform/posix/test_controls.h"
#include "plugin/exports.h"
#include "decode/decode_job.h"
#include "plugin/module.h"
#include "plugin/settings.h"
#include "plugin/spi_types.h"

namespace tavik::bench {
namespace {

// PreviewFlag 6: reduction code 5, one eighth of the picture.
constexpr std::uint32_t kEighthPreview = 6;

// The settings a Tavik decoder of the benchmark decodes with.
struct Form {
  std::uint32_t useMmx = 1;
  InflatePath path = InflatePath::kWholeStreamFirst;
  TransparencyMode transparency = TransparencyMode::kIgnore;
  std::uint32_t threads = kThreadsAutomatic;
  bool preview = false;
};

std::int32_t DecodeWithTavik(const Picture& picture, const Form& form, ProgressCallback progress = nullptr) {
  PluginSettings settings = TakeSettings();
  settings.InflatePath = static_cast<std::uint32_t>(form.path);
  settings.UseMmx = form.useMmx;
  settings.Transparency = static_cast<std::uint32_t>(form.transparency);
  settings.Threads = form.threads;
  settings.PreviewFlag = form.preview ? kEighthPreview : 0;
  PublishSettings(settings);
  const bool preview = form.preview;
  platform::BlockHandle info = 0, bits = 0;
  const auto* source = reinterpret_cast<const char*>(picture.bytes.data());
  const auto length = static_cast<std::int32_t>(picture.bytes.size());
  const auto memory = static_cast<std::uint32_t>(InputKind::kMemory);
  const std::int32_t result = preview ? GetPreview(source, length, memory, &info, &bits, progress, 0)
                                      : GetPicture(source, length, memory, &info, &bits, progress, 0);
  platform::FreeMovable(info);
  platform::FreeMovable(bits);
  return result;
}

Decoder TavikDecoder(std::string name, const Form& form, bool isTavikForm = false, bool onlyInterlaced = false) {
  return {std::move(name), [form](const Picture& p) { return DecodeWithTavik(p, form) == 0; }, isTavikForm,
          onlyInterlaced, [form](const Picture& p, ProgressCallback progress) { return DecodeWithTavik(p, form, progress); }};
}

// What the default path chooses between (--decisions): each inflate path on one thread and on
// the automatic threads, for every picture however small (Threads bit 8), beside the default
// path and threads; UseMmx 1 throughout.
void AddDecisionForms(std::vector<Decoder>& decoders) {
  for (const auto& [name, path] : {std::pair{"whole", InflatePath::kWholeStreamOnly},
                                   std::pair{"stream", InflatePath::kStreamingOnly}}) {
    decoders.push_back(TavikDecoder(std::string("tavik-") + name + "-1t", {.path = path, .threads = kThreadsOne}, true));
    decoders.push_back(TavikDecoder(std::string("tavik-") + name + "-threads", {.path = path, .threads = kThreadsEveryPicture}, true));
  }
  decoders.push_back(TavikDecoder("tavik-default", {}, true));
}

// The benchmark pictures: every routine family on both inflate paths, the transparency forms,
// the 1/8 preview. Large pictures (--threads): one thread against 2, 4 and 8, on both paths.
std::vector<Decoder> Decoders(bool tavikOnly, bool threads, bool decisions) {
  std::vector<Decoder> decoders;
  if (decisions) {
    AddDecisionForms(decoders);
  } else if (threads) {
    for (const auto& [prefix, path] : {std::pair{"tavik-threads", InflatePath::kWholeStreamFirst},
                                       std::pair{"tavik-stream-threads", InflatePath::kStreamingOnly}}) {
      for (const std::uint32_t count : {1u, 2u, 4u, 8u}) {
        decoders.push_back(TavikDecoder(prefix + std::to_string(count), {.path = path, .threads = count}, true));
      }
    }
  } else {
    // The whole-stream path where it applies (the default), then the streaming path alone.
    for (const auto& [prefix, path] : {std::pair{"tavik-mmx", InflatePath::kWholeStreamFirst},
                                       std::pair{"tavik-stream-mmx", InflatePath::kStreamingOnly}}) {
      for (std::uint32_t mode = 0; mode < 4; ++mode) {
        decoders.push_back(TavikDecoder(prefix + std::to_string(mode), {.useMmx = mode, .path = path}, true));
      }
    }
    // The transparency forms beside them: 32-bit B, G, R, A and pixels over the background, for
    // the pictures with an alpha channel or tRNS (the others keep their form).
    for (const auto& [prefix, transparency] : {std::pair{"tavik-bgra-mmx", TransparencyMode::kAlpha},
                                               std::pair{"tavik-over-mmx", TransparencyMode::kComposite}}) {
      for (std::uint32_t mode = 0; mode < 4; ++mode) {
        decoders.push_back(TavikDecoder(prefix + std::to_string(mode), {.useMmx = mode, .transparency = transparency}));
      }
    }
    decoders.push_back(TavikDecoder("tavik-preview8", {.preview = true}, false, true));
  }
  if (tavikOnly) return decoders;
  decoders.push_back({"libpng", DecodeWithLibpng});
  decoders.push_back({"spng", DecodeWithSpng});
  decoders.push_back({"stb_image", DecodeWithStb});
  decoders.push_back({"zlib-inflate-only", InflateOnly});
  decoders.push_back({"libdeflate-inflate-only", InflateOnlyWithLibdeflate});
  return decoders;
}

// The decoders whose names the comma-separated `names` lists, in their order of `decoders`.
std::vector<Decoder> OnlyThose(const std::vector<Decoder>& decoders, const std::string& names) {
  const std::string list = "," + names + ",";
  std::vector<Decoder> kept;
  for (const Decoder& decoder : decoders) {
    if (list.find("," + decoder.name + ",") != std::string::npos) kept.push_back(decoder);
  }
  return kept;
}

// About the largest block the Windows heap keeps within itself in a 32-bit process (1 MiB in a
// 64-bit one).
constexpr int kLargeBlockBytes = 512 * 1024;

}  // namespace
}  // namespace tavik::bench

int main(int argc, char** argv) {
  using namespace tavik::bench;
  // The native backend fills new movable blocks to expose reads of unset bytes in tests;
  // LocalAlloc does no such work, so neither does a measured decode.
  tavik::platform::testing::LeaveBlocksUnfilled();
  // Every decoder gets fresh pages for its large blocks, as the Windows heap gives them (a
  // block above 512 KiB is a VirtualAlloc of its own, its pages zeroed on first touch). glibc
  // would otherwise raise its mmap threshold after the first free and keep some decoders'
  // freed blocks for their next run but not others', by how many large blocks each holds:
  // one decoder would then be timed with page faults and the next without.
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "tavik-bench: %s\n", error.c_str());
    return 2;
  }
  if (options.rest.size() == 4 && options.rest[0] == "--write-pattern") {
    const auto side = [&](std::size_t i) { return static_cast<std::uint32_t>(std::strtoul(options.rest[i].c_str(), nullptr, 10)); };
    return tavik::test::WritePatternPng(options.rest[1], side(2), side(3)) ? 0 : 1;
  }
  bool tavikOnly = false;
  bool threads = false;
  bool decisions = false;
  std::string only;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < options.rest.size(); ++i) {
    const std::string& argument = options.rest[i];
    if (argument == "--tavik-only") {
      tavikOnly = true;
    } else if (argument == "--threads") {
      threads = true;
    } else if (argument == "--decisions") {
      decisions = true;
    } else if (argument == "--only" && i + 1 < options.rest.size()) {
      only = options.rest[++i];
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.empty() || (threads && decisions)) {
    std::fprintf(stderr, "usage: tavik-bench [--runs N] [--csv FILE] [--tavik-only] [--threads | --decisions] [--only NAMES] PICTURE...\n"
                         "       tavik-bench --write-pattern FILE WIDTH HEIGHT\n");
    return 2;
  }
  tavik::StartModule(nullptr);
  std::vector<Decoder> decoders = Decoders(tavikOnly, threads, decisions);
  if (!only.empty()) decoders = OnlyThose(decoders, only);
  std::vector<Result> all;
  bool failed = false;
  for (const std::string& path : paths) {
    Picture picture;
    if (!LoadPicture(path, &picture)) {
      failed = true;
      continue;
    }
    const std::vector<Result> results = TimePicture(picture, decoders, options.runs, MeasurePeak);
    PrintPictureTable(picture, results);
    if (threads) PrintAbortLatencies(picture, decoders, options.runs);
    std::fflush(stdout);
    all.insert(all.end(), results.begin(), results.end());
  }
  if (!options.csvPath.empty() && !WriteCsv(options.csvPath, all)) {
    std::fprintf(stderr, "tavik-bench: cannot write %s\n", options.csvPath.c_str());
    return 1;
  }
  return failed ? 1 : 0;
}
