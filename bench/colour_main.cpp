// tavik-colour-bench: the colour engine's kernels against Little CMS's optimised transform of the
// same pixels (cmsCreateTransform with default flags, TYPE_RGB_8 and the like to B, G, R), one
// thread, Display P3 to sRGB in the perceptual intent, and the cost of a cached transform's
// lookup. The pixels: the RGB 8 picture named (the benchmark photograph), or 2400 x 1600 random
// ones; RGBA 8 adds an alpha ramp, RGB 16 widens each sample (v * 257 plus a low byte of noise).
//   tavik-colour-bench [--runs N] [PICTURE.png]
// Last, what a request with the display as the target adds: its profile read, the cached lookup.
#include <lcms2.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "colour/spaces.h"
#include "colour/transform.h"
#include "colour/transform_cache.h"
#include "platform/platform.h"
#include "platform/posix/test_controls.h"
#include "tests/support/colour_fixtures.h"

namespace {

using namespace tavik;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct Pixels {
  std::uint32_t width = 2400, height = 1600;
  Bytes rgb8, rgba8, rgb16;
};

bool LoadRgb8(const char* path, Pixels* pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  image.format = PNG_FORMAT_RGB;
  pixels->width = image.width;
  pixels->height = image.height;
  pixels->rgb8.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, pixels->rgb8.data(), 0, nullptr) != 0;
}

void DeriveLayouts(Pixels* pixels) {
  const std::size_t count = std::size_t{pixels->width} * pixels->height;
  if (pixels->rgb8.empty()) {
    std::mt19937 random(1);
    pixels->rgb8.resize(3 * count);
    for (std::uint8_t& b : pixels->rgb8) b = static_cast<std::uint8_t>(random());
  }
  std::mt19937 random(2);
  pixels->rgba8.resize(4 * count);
  pixels->rgb16.resize(6 * count);
  for (std::size_t k = 0; k < count; ++k) {
    for (int c = 0; c < 3; ++c) {
      const std::uint8_t v = pixels->rgb8[3 * k + c];
      pixels->rgba8[4 * k + c] = v;
      pixels->rgb16[6 * k + 2 * c] = v;
      pixels->rgb16[6 * k + 2 * c + 1] = static_cast<std::uint8_t>(random());
    }
    pixels->rgba8[4 * k + 3] = static_cast<std::uint8_t>(k);
  }
}

// The median of `runs` timings of `work`, in milliseconds.
double MedianMilliseconds(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Case {
  const char* name;
  colour::SampleLayout layout;
  OutputForm form;
  cmsUInt32Number inFormat, outFormat;
  const Bytes* pixels;
  int outBytes;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  const char* picture = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      picture = argv[i];
    }
  }
  platform::testing::LeaveBlocksUnfilled();
  Pixels pixels;
  if (picture != nullptr && !LoadRgb8(picture, &pixels)) {
    std::fprintf(stderr, "tavik-colour-bench: cannot read %s as RGB 8\n", picture);
    return 1;
  }
  DeriveLayouts(&pixels);
  const std::size_t count = std::size_t{pixels.width} * pixels.height;
  const test::ProfileBytes p3 = test::DisplayP3Profile();
  const colour::Source source = test::ProfileSourceOf(p3);

  std::printf("tavik-colour-bench: %s, %u x %u, Display P3 to sRGB, perceptual, one thread, medians of %d runs\n",
              picture != nullptr ? picture : "random pixels", pixels.width, pixels.height, runs);
  std::printf("%-10s %12s %12s %12s %14s %14s\n", "layout", "kernel ms", "kernel SSE2", "lcms ms", "lcms / kernel",
              "lcms / SSE2");
  const Case cases[] = {
      {"RGB 8", colour::SampleLayout::kRgb8, OutputForm::kDropAlpha, TYPE_RGB_8, TYPE_BGR_8, &pixels.rgb8, 3},
      {"RGBA 8", colour::SampleLayout::kRgba8, OutputForm::kBgra, TYPE_RGBA_8, TYPE_BGRA_8, &pixels.rgba8, 4},
      {"RGB 16", colour::SampleLayout::kRgb16, OutputForm::kDropAlpha, TYPE_RGB_16_SE, TYPE_BGR_8, &pixels.rgb16, 3},
  };
  cmsHPROFILE from = cmsOpenProfileFromMem(p3.data(), static_cast<cmsUInt32Number>(p3.size()));
  cmsHPROFILE to = cmsCreate_sRGBProfile();
  for (const Case& c : cases) {
    const colour::Transform* transform = nullptr;
    if (colour::BuildTransform(source, colour::Target{}, colour::kIntentPerceptual, c.layout, &transform) !=
        colour::TransformResult::kConverts) {
      std::fprintf(stderr, "tavik-colour-bench: no transform for %s\n", c.name);
      return 1;
    }
    Bytes out(count * static_cast<std::size_t>(c.outBytes));
    const int inBytes = colour::FactsOf(c.layout).PixelBytes();
    colour::RowOptions options;
    options.form = c.form;
    // Row by row, as a decode converts them.
    const auto ours = [&](bool simd) {
      const colour::ColourRows rows = colour::RowsOf(*transform, c.layout, options, simd);
      return MedianMilliseconds(runs, [&] {
        for (std::uint32_t y = 0; y < pixels.height; ++y) {
          const std::size_t first = std::size_t{y} * pixels.width;
          colour::ConvertRow(rows, out.data() + first * c.outBytes, c.pixels->data() + first * inBytes,
                             static_cast<std::int32_t>(pixels.width), c.outBytes);
        }
      });
    };
    const double integer = ours(false), simd = ours(true);
    cmsHTRANSFORM library = cmsCreateTransform(from, c.inFormat, to, c.outFormat, INTENT_PERCEPTUAL,
                                               c.outFormat == TYPE_BGRA_8 ? cmsFLAGS_COPY_ALPHA : 0);
    const double lcms = MedianMilliseconds(runs, [&] {
      for (std::uint32_t y = 0; y < pixels.height; ++y) {
        const std::size_t first = std::size_t{y} * pixels.width;
        cmsDoTransform(library, c.pixels->data() + first * inBytes, out.data() + first * c.outBytes, pixels.width);
      }
    });
    cmsDeleteTransform(library);
    colour::ReleaseTransform(transform);
    std::printf("%-10s %12.2f %12.2f %12.2f %14.2f %14.2f\n", c.name, integer, simd, lcms, lcms / integer, lcms / simd);
  }
  cmsCloseProfile(from);
  cmsCloseProfile(to);

  // A cached transform's lookup: the key hashed and compared, the lease taken and given back.
  // Before it, each build's time: its first request.
  colour::TransformLease lease;
  const auto buildMs = [&](colour::SampleLayout layout) {
    const Clock::time_point buildStart = Clock::now();
    colour::AcquireTransform(source, colour::Target{}, colour::kIntentPerceptual, layout, lease);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - buildStart).count();
    colour::ReturnTransform(lease);
    return ms;
  };
  const double build16Ms = buildMs(colour::SampleLayout::kRgb16), build8Ms = buildMs(colour::SampleLayout::kRgb8);
  constexpr int kLookups = 20000;
  const double lookupsMs = MedianMilliseconds(runs, [&] {
    for (int i = 0; i < kLookups; ++i) {
      colour::AcquireTransform(source, colour::Target{}, colour::kIntentPerceptual, colour::SampleLayout::kRgb8, lease);
      colour::ReturnTransform(lease);
    }
  });
  std::printf("transform: built in %.2f ms (RGB 16: %.2f ms); a cached lookup of a %zu-byte profile takes %.2f us\n", build8Ms,
              build16Ms, p3.size(), 1000 * lookupsMs / kLookups);

  // What ColorConvert 2 adds to every request: the display's profile read from its file (here an
  // Adobe RGB (1998)-like one the native backend is told of), then the lookup with it as the target.
  const test::ProfileBytes display = test::AdobeRgbLikeProfile();
  const std::string displayPath = "/tmp/tavik-colour-bench-display.icc";
  if (std::FILE* file = std::fopen(displayPath.c_str(), "wb")) {
    std::fwrite(display.data(), 1, display.size(), file);
    std::fclose(file);
  }
  platform::testing::SetDisplayProfilePath(displayPath);
  const auto displayRequest = [&] {
    std::uint8_t* bytes = nullptr;
    std::uint32_t size = 0;
    if (platform::ReadDisplayProfile(&bytes, &size) != platform::DisplayProfileRead::kRead) return false;
    colour::AcquireTransform(source, colour::Target{colour::TargetKind::kProfile, bytes, size}, colour::kIntentPerceptual,
                             colour::SampleLayout::kRgb8, lease);
    colour::ReturnTransform(lease);
    platform::ReleaseHeap(bytes);
    return true;
  };
  if (displayRequest()) {
    constexpr int kRequests = 2000;
    const double requestsMs = MedianMilliseconds(runs, [&] {
      for (int i = 0; i < kRequests; ++i) displayRequest();
    });
    std::printf("display target: reading its %zu-byte profile and the cached lookup take %.2f us a request\n",
                display.size(), 1000 * requestsMs / kRequests);
  }
  platform::testing::SetDisplayProfilePath("");
  std::remove(displayPath.c_str());
  colour::EmptyTransformCache();
  return 0;
}
