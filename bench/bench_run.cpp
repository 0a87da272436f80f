/*
 * Reads PNG pictures into memory, times a list of decoders on each and reports the medians as a
 * table on stdout and as CSV. LoadPicture fills a Picture, TimePicture turns it and the decoders
 * into Results, and the table and CSV functions only read those, the table looking decoders up by
 * name. The names are therefore a contract: prefixes such as tavik- and parts such as mmx0 or
 * preview decide which ratios appear. Stop latency is measured separately, through two globals
 * shared by a progress callback and the loop that starts the decodes.
 */
#include "bench/bench_run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tavik::bench {
namespace {

// Widening each byte before its shift keeps a top byte of 128 or more out of the sign bit of int.
// Bytes 00 00 01 2C give 256 + 44 = 300.
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// 29 bytes: the last one LoadPicture reads, the interlace byte, is at offset 16 + 12 = 28.
constexpr std::size_t kIhdrEnd = 8 + 8 + 13;  // signature, IHDR length and type, IHDR data

std::string FormatLabel(std::uint8_t bitDepth, std::uint8_t colourType, bool interlaced) {
  const char* kind = colourType == 0   ? "grey"
                     : colourType == 2 ? "RGB"
                     : colourType == 3 ? "palette"
                     : colourType == 4 ? "grey+alpha"
                                       : "RGBA";
  return std::string(kind) + " " + std::to_string(bitDepth) + (interlaced ? " interlaced" : "");
}

// Takes its own copy, so sorting leaves the caller's list in run order. Needs at least one value.
// With 5, 1, 3 it gives the middle one, 3; with 4, 1, 3, 2 the mean of 2 and 3, 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Null means either absent or failed, so no ratio is taken against a decode that failed. The
// pointer refers into `results` and holds only while that vector is unchanged.
const Result* Find(const std::vector<Result>& results, const std::string& decoder) {
  for (const Result& result : results) {
    if (result.decoder == decoder && !result.failed) return &result;
  }
  return nullptr;
}

}  // namespace

namespace {

// The report the host answers with "stop", and when it did; one decode at a time.
constexpr std::int32_t kStopAtReport = 65;
std::int32_t gReports = 0;
std::chrono::steady_clock::time_point gStoppedAt;

std::int32_t SPI_CALL StopHalfway(std::int32_t, std::int32_t, HostUserData) {
  // Only the 65th report is answered with stop; any later one gets 0 and leaves the recorded time
  // alone.
  if (++gReports != kStopAtReport) return 0;
  gStoppedAt = std::chrono::steady_clock::now();
  return 1;
}

}  // namespace

void PrintAbortLatencies(const Picture& picture, const std::vector<Decoder>& decoders, int runs) {
  if (picture.height < 128) return;
  std::printf("  abort latency: the host answers stop to report %d\n", kStopAtReport);
  for (const Decoder& decoder : decoders) {
    // An empty std::function tests false, which passes over decoders that have no reporting form.
    if (!decoder.decodeReporting) continue;
    std::vector<double> latencies;
    std::int32_t result = 0;
    for (int run = 0; run < runs; ++run) {
      // The count restarts for each decode; left running, it would be past 65 after the first stop
      // and no later run would be stopped.
      gReports = 0;
      result = decoder.decodeReporting(picture, StopHalfway);
      const auto returned = std::chrono::steady_clock::now();
      latencies.push_back(std::chrono::duration<double, std::milli>(returned - gStoppedAt).count());
    }
    // The code printed is the last run's, while the time is the median of all runs.
    std::printf("  %-22s %10.3f ms  (returned %d)\n", decoder.name.c_str(), Median(latencies), result);
  }
}

bool LoadPicture(const std::string& path, Picture* picture) {
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened gives no bytes and is turned down by the size test below.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The size comes first, so the comparison and the header reads below stay inside the buffer.
  // `picture` is untouched on failure.
  if (bytes.size() < kIhdrEnd || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
    std::fprintf(stderr, "tavik-bench: %s is not a PNG file\n", path.c_str());
    return false;
  }
  const std::uint8_t* ihdr = bytes.data() + 16;
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
  // path.
  picture->name = path.substr(path.find_last_of("/\\") + 1);
  picture->width = BigEndian32(ihdr);
  picture->height = BigEndian32(ihdr + 4);
  picture->bitDepth = ihdr[8];
  picture->colourType = ihdr[9];
  picture->interlaced = ihdr[12] != 0;
  picture->format = FormatLabel(picture->bitDepth, picture->colourType, picture->interlaced);
  picture->bytes = std::move(bytes);
  return true;
}

std::vector<Result> TimePicture(const Picture& picture, const std::vector<Decoder>& decoders, int runs,
                                const PeakMeter& meter) {
  std::vector<Result> results;
  std::vector<const Decoder*> active;
  for (const Decoder& decoder : decoders) {
    // A decoder skipped here leaves no row at all, unlike a failed one, which keeps a row marked
    // failed.
    if (decoder.onlyInterlaced && !picture.interlaced) continue;
    Result result{picture.name, picture.format, decoder.name};
    bool decoded = false;
    // The meter takes a function without a result, so the outcome leaves through the captured
    // `decoded`.
    const auto once = [&] { decoded = decoder.decode(picture); };
    if (meter) {
      result.peakBytes = meter(once);
    } else {
      once();
    }
    result.failed = !decoded;
    if (decoded) active.push_back(&decoder);
    results.push_back(result);
  }
  // times[d] belongs to active[d]. These indices need not match `results`, where failed decoders
  // also have rows: if the second of three fails, active[1] is results[2].
  std::vector<std::vector<double>> times(active.size());
  for (int run = 0; run < runs; ++run) {
    for (std::size_t d = 0; d < active.size(); ++d) {
      const auto start = std::chrono::steady_clock::now();
      // The return value is ignored: the trial decode above alone decides `failed`.
      active[d]->decode(picture);
      const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
      times[d].push_back(spent.count());
    }
  }
  for (std::size_t d = 0; d < active.size(); ++d) {
    for (Result& result : results) {
      // Matched by name, so names must be unique within the list; of two alike, both rows would
      // end with the later one's median.
      if (result.decoder == active[d]->name) result.medianMs = Median(times[d]);
    }
  }
  return results;
}

// The fastest decoder whose name starts with `prefix` (and, for today's forms, is none of the
// others); null when none ran.
const Result* FastestOf(const std::vector<Result>& results, const std::string& prefix, bool todaysForms) {
  const Result* fastest = nullptr;
  for (const Result& result : results) {
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (result.failed || result.decoder.rfind(prefix, 0) != 0) continue;
    const std::string& name = result.decoder;
    const bool other = name.find("preview") != std::string::npos || name.find("bgra") != std::string::npos ||
                       name.find("over") != std::string::npos || name.find("p3") != std::string::npos;
    if (todaysForms && other) continue;
    // Strictly less, so on a tie the earlier decoder stays.
    if (fastest == nullptr || result.medianMs < fastest->medianMs) fastest = &result;
  }
  return fastest;
}

void PrintPictureTable(const Picture& picture, const std::vector<Result>& results) {
  // Tavik's best of today's forms: the bitmaps of the default settings.
  const Result* bestResult = FastestOf(results, "tavik", true);
  const double best = bestResult != nullptr ? bestResult->medianMs : 0;
  const std::string bestName = bestResult != nullptr ? bestResult->decoder : std::string();
  const Result* libpng = Find(results, "libpng");
  std::printf("\n%s  %s  %ux%u  %zu bytes\n", picture.name.c_str(), picture.format.c_str(), picture.width,
              picture.height, picture.bytes.size());
  std::printf("  %-18s %10s %9s %9s %12s\n", "decoder", "median ms", "/ best", "/ libpng", "peak bytes");
  for (const Result& result : results) {
    if (result.failed) {
      std::printf("  %-18s %10s\n", result.decoder.c_str(), "failed");
      continue;
    }
    std::printf("  %-18s %10.3f %9.3f", result.decoder.c_str(), result.medianMs,
                best > 0 ? result.medianMs / best : 0.0);
    if (libpng != nullptr) {
      std::printf(" %9.3f", result.medianMs / libpng->medianMs);
    } else {
      std::printf(" %9s", "-");
    }
    if (result.peakBytes >= 0) {
      std::printf(" %12lld\n", static_cast<long long>(result.peakBytes));
    } else {
      std::printf(" %12s\n", "-");
    }
  }
  // Past this point `best` is the median of a decoder that ran, so the ratios below use it without
  // a test.
  if (bestName.empty()) return;
  std::printf("  Tavik's best: %s", bestName.c_str());
  if (const Result* zlib = Find(results, "zlib-inflate-only")) {
    std::printf("; over zlib alone: %.3f", best / zlib->medianMs);
  }
  if (const Result* libdeflate = Find(results, "libdeflate-inflate-only")) {
    std::printf("; over libdeflate alone: %.3f", best / libdeflate->medianMs);
  }
  // tavik-stream-mmx1 gives tavik-stream-, so routine families are compared on the winner's own
  // inflate path. A name without mmx, such as tavik-threads4, stays whole; the lookups then find
  // nothing and these ratios are left out.
  const std::string prefix = bestName.substr(0, bestName.find("mmx"));
  const Result* mmx0 = Find(results, prefix + "mmx0");
  const Result* mmx1 = Find(results, prefix + "mmx1");
  if (mmx0 != nullptr && mmx1 != nullptr) {
    // The slower form's time goes on top, so above 1 means a gain: 8 ms against 4 ms prints 2.00x.
    std::printf("; UseMmx 1 speed-up over 0: %.2fx", mmx0->medianMs / mmx1->medianMs);
  }
  const Result* mmx2 = Find(results, prefix + "mmx2");
  const Result* mmx3 = Find(results, prefix + "mmx3");
  if (mmx2 != nullptr && mmx3 != nullptr) {
    std::printf("; 3 over 2: %.2fx", mmx2->medianMs / mmx3->medianMs);
  }
  for (const Result& result : results) {
    if (result.decoder.find("preview") != std::string::npos && !result.failed) {
      std::printf("; %s / full: %.3f", result.decoder.c_str(), result.medianMs / best);
    }
  }
  // The transparency forms' best over today's best (pictures without transparency keep their
  // form: 1 within the noise).
  if (const Result* bgra = FastestOf(results, "tavik-bgra", false)) {
    std::printf("; 32-bit BGRA / best: %.3f", bgra->medianMs / best);
  }
  if (const Result* over = FastestOf(results, "tavik-over", false)) {
    std::printf("; over the background / best: %.3f", over->medianMs / best);
  }
  // The picture in Display P3 converted to sRGB over today's decode of it, by routine family;
  // and Little CMS's optimised transform of its pixels alone.
  for (const char* mode : {"mmx0", "mmx1"}) {
    const Result* converted = Find(results, std::string("tavik-p3-") + mode);
    const Result* today = Find(results, prefix + mode);
    if (converted != nullptr && today != nullptr) {
      // 12 ms converted against 8 ms today prints 1.500 (+4.0 ms).
      std::printf("; P3 to sRGB %s / today: %.3f (+%.1f ms)", mode, converted->medianMs / today->medianMs,
                  converted->medianMs - today->medianMs);
    }
  }
  if (const Result* library = Find(results, "lcms-p3-transform-only")) {
    std::printf("; Little CMS's transform alone: %.1f ms", library->medianMs);
  }
  std::printf("\n");
}

bool WriteCsv(const std::string& path, const std::vector<Result>& results) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  std::fprintf(file, "picture,format,decoder,median_ms,peak_bytes\n");
  for (const Result& result : results) {
    if (result.failed) {
      // The trailing comma leaves the peak field empty, so a failed row still has five columns.
      std::fprintf(file, "%s,%s,%s,failed,\n", result.picture.c_str(), result.format.c_str(), result.decoder.c_str());
      continue;
    }
    std::fprintf(file, "%s,%s,%s,%.4f,", result.picture.c_str(), result.format.c_str(), result.decoder.c_str(),
                 result.medianMs);
    if (result.peakBytes >= 0) std::fprintf(file, "%lld", static_cast<long long>(result.peakBytes));
    std::fprintf(file, "\n");
  }
  // Buffered text may be written only at the close, so a full disk can first show here.
  return std::fclose(file) == 0;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // As the last argument, with no value after it, --runs matches no branch and goes to `rest`;
    // so does --csv.
    if (argument == "--runs" && i + 1 < argc) {
      options->runs = std::atoi(argv[++i]);
      // atoi gives 0 for text that is not a number, so that is rejected too. The minimum of 1 also
      // ensures that Median gets a value.
      if (options->runs < 1) {
        *error = "--runs needs a count of at least 1";
        return false;
      }
    } else if (argument == "--csv" && i + 1 < argc) {
      options->csvPath = argv[++i];
    } else {
      // Order is kept, which lets a program read its own options and their values from `rest`.
      options->rest.push_back(argument);
    }
  }
  return true;
}

}  // namespace tavik::bench
