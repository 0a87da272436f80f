// What the native benchmark (tavik-bench) and the Windows one (tavik-bench.exe, Tavik.spi under
// Wine) share: the pictures, the interleaved timing of several decoders, and the report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/spi_types.h"

namespace tavik::bench {

// One benchmark picture, held in memory as the host would hand it over.
struct Picture {
  std::string name;    // the file name without its folder
  std::string format;  // e.g. "RGB 8", "palette 8 interlaced"
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
  std::uint8_t bitDepth = 0, colourType = 0;
  bool interlaced = false;
};

// Reads a PNG file and its IHDR; false (with a message) when it is not one.
bool LoadPicture(const std::string& path, Picture* picture);

// One decoder under test: `decode` decodes the picture once from memory and releases
// everything it made; false when it fails.
struct Decoder {
  std::string name;
  std::function<bool(const Picture&)> decode;
  bool isTavikForm = false;  // counts for "Tavik's best" (full decodes only)
  bool onlyInterlaced = false;  // run only for interlaced pictures (the 1/8 preview)
  // Tavik's forms: one GetPicture with a host's progress callback, its result (the blocks freed).
  std::function<std::int32_t(const Picture&, ProgressCallback)> decodeReporting;
};

// The heap bytes outstanding at most during one call of `run`, or -1 when not measured.
using PeakMeter = std::function<std::int64_t(const std::function<void()>& run)>;

struct Result {
  std::string picture, format, decoder;
  double medianMs = 0;
  std::int64_t peakBytes = -1;
  bool failed = false;
};

// Runs every decoder once to check it and measure its peak (when a meter is given), then `runs`
// rounds in which each decoder decodes the picture once, in turn, so that they share the
// machine's state; returns the medians.
std::vector<Result> TimePicture(const Picture& picture, const std::vector<Decoder>& decoders, int runs,
                                const PeakMeter& meter);

// The table of one picture on stdout: median, ratio to Tavik's best form and to libpng (when
// present), peak; then the ratios the benchmark exists to show.
void PrintPictureTable(const Picture& picture, const std::vector<Result>& results);
// For every decoder with decodeReporting: the median over `runs` decodes of the time from the
// host's answer "stop" to the report halfway through (report 65 of a picture of at least 128
// rows) until GetPicture returns, and the code it returned.
void PrintAbortLatencies(const Picture& picture, const std::vector<Decoder>& decoders, int runs);

// One line per picture and decoder: picture,format,decoder,median_ms,peak_bytes.
bool WriteCsv(const std::string& path, const std::vector<Result>& results);

// Options common to both programs: --runs N, --csv FILE; the rest are returned in `rest`.
struct Options {
  int runs = 15;
  std::string csvPath;
  std::vector<std::string> rest;
};
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

}  // namespace tavik::bench
