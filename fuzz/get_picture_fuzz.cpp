// Fuzz target: GetPicture on a memory image: the memory chunk-stream variants and every driver.
// The input is a PNG followed by the settings tail of fuzz_input.h.
//
// In the fuzz build (TAVIK_FUZZ_SKIP_CHECKSUMS) the IHDR CRC, the chunk CRCs and the Adler-32 of
// the image data are not compared, so that mutated pictures reach inflate and the pixel routines.
#include "fuzz/fuzz_input.h"
#include "plugin/exports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavik::fuzz::FuzzMemoryDecode(GetPicture, data, size);
  return 0;
}
