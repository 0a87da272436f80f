// Fuzz target: file input. The PNG is written to a temporary file behind tail[3] filler bytes
// and named with that offset, so that GetPictureInfo, GetPicture and GetPreview read it through
// the file chunk-stream variants and the file reader of the information scan. The input is a
// PNG followed by the settings tail of fuzz_input.h.
//
// In the fuzz build (TAVIK_FUZZ_SKIP_CHECKSUMS) the IHDR CRC, the chunk CRCs and the Adler-32
// checks are not compared, so that mutated pictures reach inflate and the pixel routines.
#include "fuzz/fuzz_input.h"
#include "plugin/exports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fuzz = tavik::fuzz;
  fuzz::FuzzInput input;
  if (!fuzz::TakeFuzzInput(data, size, &input)) return 0;
  const std::string path = fuzz::WriteInputFile(input);
  if (path.empty()) return 0;
  const auto offset = static_cast<std::int32_t>(input.fileOffset);
  fuzz::RunPictureInfo(path.c_str(), offset, fuzz::kFileInput);
  for (const fuzz::DecodeEntry decode : {GetPicture, GetPreview}) {
    fuzz::RunDecode(decode, input, path.c_str(), offset, fuzz::kFileInput);
  }
  fuzz::RemoveInputFile(path);
  fuzz::RequireNothingLeft();
  return 0;
}
