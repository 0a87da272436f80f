// Fuzz target: GetPictureInfo on a memory image (the information scan: oFFs, pHYs, tEXt and
// zTXt as GetText asks), and IsSupported on its first bytes. The input is a PNG followed by the
// settings tail of fuzz_input.h.
//
// In the fuzz build (TAVIK_FUZZ_SKIP_CHECKSUMS) the IHDR CRC and the Adler-32 of zTXt text are
// not compared, so that mutated pictures reach the scan and the text inflate.
#include "fuzz/fuzz_input.h"
#include "plugin/exports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fuzz = tavik::fuzz;
  fuzz::FuzzInput input;
  if (!fuzz::TakeFuzzInput(data, size, &input)) return 0;
  // IsSupported reads the first 33 bytes of what the host hands it (a host hands at least 2 KB).
  constexpr std::size_t kSupportedHeadBytes = 33;
  if (input.png.size() >= kSupportedHeadBytes) {
    IsSupported(nullptr, reinterpret_cast<std::uintptr_t>(input.png.data()));
  }
  fuzz::RunPictureInfo(fuzz::MemorySource(input), fuzz::MemoryLength(input), fuzz::kMemoryInput);
  fuzz::RequireNothingLeft();
  return 0;
}
