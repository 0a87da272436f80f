// Fuzz target, differential: the whole-stream path against the streaming path. Each input is
// decoded by GetPicture and GetPreview from memory and by GetPicture from a file, once with the
// streaming path alone and once with the whole-stream path first; the result codes, both blocks
// byte for byte and every progress report (with the abort the settings tail asks for) must be
// the same. The input is a PNG followed by the settings tail of fuzz_input.h.
//
// One difference is allowed, and checked where it shows: libdeflate decodes a few forms that
// zlib refuses (length codes 286 and 287, distance codes 30 and 31, more code lengths than
// there are codes, a code-length code of one symbol). Where the whole-stream path decodes a
// picture and the streaming path answers SPI_INTERNAL_ERROR, zlib itself must refuse the image
// data as the chunk stream hands it over.
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "decode/decode_job.h"
#include "fuzz/fuzz_input.h"
#include "platform/platform.h"
#include "plugin/exports.h"
#include "plugin/module.h"
#include "plugin/settings.h"
#include "tests/support/progress_recorder.h"

namespace {

using namespace tavik;
using Bytes = std::vector<std::uint8_t>;

using fuzz::Answer;

Answer Decode(fuzz::DecodeEntry decode, const fuzz::FuzzInput& input, const char* source, std::int32_t length,
              std::uint32_t flags, InflatePath path) {
  return fuzz::DecodeForAnswer(decode, input, source, length, flags, [path](PluginSettings& settings) {
    settings.InflatePath = static_cast<std::uint32_t>(path);
  });
}

// The image data as the memory chunk stream hands it over: the IDAT chunks from the first one
// on, up to the first other chunk or the first that does not lie inside.
Bytes ImageData(const Bytes& png) {
  Bytes data;
  std::size_t at = 8;
  bool inImageData = false;
  while (png.size() - at >= 12 && at < png.size()) {
    const std::uint32_t length =
        std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    if (length > png.size() - at - 12) break;
    const bool idat = std::memcmp(&png[at + 4], "IDAT", 4) == 0;
    if (inImageData && !idat) break;
    if (idat) {
      inImageData = true;
      data.insert(data.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  return data;
}

// True when zlib, with the Adler-32 check as the build makes it, refuses the stream.
bool ZlibRefuses(const Bytes& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
#ifdef TAVIK_FUZZ_SKIP_CHECKSUMS
  inflateValidate(&z, 0);
#endif
  std::array<std::uint8_t, 65536> out;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = out.data();
    z.avail_out = out.size();
    status = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  return status == Z_DATA_ERROR;
}

void Compare(const Answer& streaming, const Answer& whole, const Bytes& png, const char* what) {
  if (whole == streaming) return;
  if (whole.result == SPI_OK && streaming.result == SPI_INTERNAL_ERROR && ZlibRefuses(ImageData(png))) return;
  std::fprintf(stderr, "%s: the streaming path gives %d (%zu progress reports), the whole-stream path %d (%zu)%s\n",
               what, streaming.result, streaming.progress.size(), whole.result, whole.progress.size(),
               streaming.result == whole.result ? ", with other bytes or reports" : "");
  std::abort();
}

void CompareMemory(fuzz::DecodeEntry decode, const fuzz::FuzzInput& input, const char* what) {
  const char* source = fuzz::MemorySource(input);
  const std::int32_t length = fuzz::MemoryLength(input);
  const Answer streaming = Decode(decode, input, source, length, fuzz::kMemoryInput, InflatePath::kStreamingOnly);
  const Answer whole = Decode(decode, input, source, length, fuzz::kMemoryInput, InflatePath::kWholeStreamFirst);
  Compare(streaming, whole, input.png, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input;
  if (!fuzz::TakeFuzzInput(data, size, &input)) return 0;
  CompareMemory(GetPicture, input, "GetPicture from memory");
  CompareMemory(GetPreview, input, "GetPreview from memory");
  const std::string path = fuzz::WriteInputFile(input);
  if (!path.empty()) {
    const auto offset = static_cast<std::int32_t>(input.fileOffset);
    const Answer streaming =
        Decode(GetPicture, input, path.c_str(), offset, fuzz::kFileInput, InflatePath::kStreamingOnly);
    const Answer whole =
        Decode(GetPicture, input, path.c_str(), offset, fuzz::kFileInput, InflatePath::kWholeStreamFirst);
    fuzz::RemoveInputFile(path);
    Compare(streaming, whole, input.png, "GetPicture from a file");
  }
  fuzz::RequireNothingLeft();
  return 0;
}
