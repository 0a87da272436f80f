// tavik-bench: decodes each picture from memory many times with Tavik (GetPicture, UseMmx 0 to 3,
// with the whole-stream path and with the streaming path alone, the transparency forms, the
// picture tagged as Display P3 and converted to sRGB (ColorConvert 1) beside Little CMS's
// optimised 8-bit transform of its pixels alone, and the 1/8 preview of interlaced pictures; with --threads, for large pictures, one thread against 2,
// 4 and 8 on both paths), libpng, libspng, stb_image, and zlib and libdeflate alone, run by run
// in turn, and prints the medians, their ratios and the peak heap bytes of one decode.
// --only keeps the decoders named (a comma-separated list).
//   tavik-bench [--runs N] [--csv FILE] [--tavik-only] [--threads] [--only NAMES] PICTURE...
// --write-pattern writes the large pattern picture of the tests (tests/support/large_png.h).
//   tavik-bench --write-pattern FILE WIDTH HEIGHT
#include <lcms2.h>
#include <malloc.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/heap_meter.h"
#include "bench/peers.h"
#include "tests/support/colour_fixtures.h"
#include "tests/support/large_png.h"
#include "tests/support/png_builder.h"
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
  bool displayP3 = false;  // the picture tagged as Display P3 (iCCP), converted to sRGB
};

// The picture with a Display P3 iCCP chunk straight after IHDR, made once per picture.
const std::vector<std::uint8_t>& TaggedAsDisplayP3(const Picture& picture) {
  static std::map<std::string, std::vector<std::uint8_t>> tagged;
  std::vector<std::uint8_t>& bytes = tagged[picture.name];
  if (bytes.empty()) {
    constexpr std::size_t kHead = 33;  // signature and IHDR
    bytes.assign(picture.bytes.begin(), picture.bytes.begin() + kHead);
    const std::vector<std::uint8_t> iccp = test::Chunk("iCCP", test::IccpData(test::DisplayP3Profile()));
    bytes.insert(bytes.end(), iccp.begin(), iccp.end());
    bytes.insert(bytes.end(), picture.bytes.begin() + kHead, picture.bytes.end());
  }
  return bytes;
}

std::int32_t DecodeWithTavik(const Picture& picture, const Form& form, ProgressCallback progress = nullptr) {
  PluginSettings settings = TakeSettings();
  settings.ColorConvert = form.displayP3 ? static_cast<std::uint32_t>(ColorConvertMode::kSrgb) : 0;
  settings.InflatePath = static_cast<std::uint32_t>(form.path);
  settings.UseMmx = form.useMmx;
  settings.Transparency = static_cast<std::uint32_t>(form.transparency);
  settings.Threads = form.threads;
  settings.PreviewFlag = form.preview ? kEighthPreview : 0;
  PublishSettings(settings);
  const bool preview = form.preview;
  platform::BlockHandle info = 0, bits = 0;
  const std::vector<std::uint8_t>& bytes = form.displayP3 ? TaggedAsDisplayP3(picture) : picture.bytes;
  const auto* source = reinterpret_cast<const char*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  const auto memory = static_cast<std::uint32_t>(InputKind::kMemory);
  const std::int32_t result = preview ? GetPreview(source, length, memory, &info, &bits, progress, 0)
                                      : GetPicture(source, length, memory, &info, &bits, progress, 0);
  platform::FreeMovable(info);
  platform::FreeMovable(bits);
  return result;
}

// Little CMS's optimised 8-bit transform (default flags), Display P3 to sRGB, of the pixels of
// an 8-bit RGB or RGBA picture (decoded once by libpng) into B, G, R (, A) rows made once: the
// library's conversion alone, the work the engine's kernels do in a converted decode.
struct LibraryRun {
  std::vector<std::uint8_t> pixels, out;
  cmsHTRANSFORM transform = nullptr;
  std::uint32_t count = 0;
};

bool TransformWithLibrary(const Picture& picture) {
  static std::map<std::string, LibraryRun> runs;
  if (picture.bitDepth != 8 || (picture.colourType != 2 && picture.colourType != 6)) return false;
  LibraryRun& run = runs[picture.name];
  if (run.transform == nullptr) {
    const bool alpha = picture.colourType == 6;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, picture.bytes.data(), picture.bytes.size())) return false;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    run.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, run.pixels.data(), 0, nullptr)) return false;
    run.count = image.width * image.height;
    run.out.resize(std::size_t{run.count} * (alpha ? 4 : 3));
    const std::vector<std::uint8_t> p3 = test::DisplayP3Profile();
    cmsHPROFILE from = cmsOpenProfileFromMem(p3.data(), static_cast<cmsUInt32Number>(p3.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    run.transform = cmsCreateTransform(from, alpha ? TYPE_RGBA_8 : TYPE_RGB_8, to, alpha ? TYPE_BGRA_8 : TYPE_BGR_8,
                                       INTENT_PERCEPTUAL, alpha ? cmsFLAGS_COPY_ALPHA : 0);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    if (run.transform == nullptr) return false;
  }
  cmsDoTransform(run.transform, run.pixels.data(), run.out.data(), run.count);
  return true;
}

Decoder TavikDecoder(std::string name, const Form& form, bool isTavikForm = false, bool onlyInterlaced = false) {
  return {std::move(name), [form](const Picture& p) { return DecodeWithTavik(p, form) == 0; }, isTavikForm,
          onlyInterlaced, [form](const Picture& p, ProgressCallback progress) { return DecodeWithTavik(p, form, progress); }};
}

// The benchmark pictures: every routine family on both inflate paths, the transparency forms,
// the 1/8 preview. Large pictures (--threads): one thread against 2, 4 and 8, on both paths.
std::vector<Decoder> Decoders(bool tavikOnly, bool threads) {
  std::vector<Decoder> decoders;
  if (threads) {
    for (const auto& [prefix, path] : {std::pair{"tavik-threads", InflatePath::kWholeStreamFirst},
                                       std::pair{"tavik-stream-threads", InflatePath::kStreamingOnly}}) {
      for (const std::uint32_t count : {1u, 2u, 4u, 8u}) {
        decoders.push_back(TavikDecoder(prefix + std::to_string(count), {.path = path, .threads = count}, true));
      }
    }
    // Converted from Display P3 to sRGB, on one thread and on four.
    for (const std::uint32_t count : {1u, 4u}) {
      decoders.push_back(TavikDecoder("tavik-p3-threads" + std::to_string(count), {.threads = count, .displayP3 = true}));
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
    // The picture in Display P3, converted to sRGB, with each routine family's kernels.
    for (std::uint32_t mode = 0; mode < 2; ++mode) {
      decoders.push_back(TavikDecoder("tavik-p3-mmx" + std::to_string(mode), {.useMmx = mode, .displayP3 = true}));
    }
    decoders.push_back({"lcms-p3-transform-only", TransformWithLibrary});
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
  std::string only;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < options.rest.size(); ++i) {
    const std::string& argument = options.rest[i];
    if (argument == "--tavik-only") {
      tavikOnly = true;
    } else if (argument == "--threads") {
      threads = true;
    } else if (argument == "--only" && i + 1 < options.rest.size()) {
      only = options.rest[++i];
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: tavik-bench [--runs N] [--csv FILE] [--tavik-only] [--threads] [--only NAMES] PICTURE...\n"
                         "       tavik-bench --write-pattern FILE WIDTH HEIGHT\n");
    return 2;
  }
  tavik::StartModule(nullptr);
  std::vector<Decoder> decoders = Decoders(tavikOnly, threads);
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
