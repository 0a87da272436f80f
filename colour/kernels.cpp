// The integer forms of the colour rows, and the selection of a decode's row.
#include "colour/kernels.h"

#include "colour/kernel_worker.h"

namespace tavik::colour {

KernelRow SelectKernelRow(SampleLayout layout, OutputForm form, bool hdr, bool simd) {
  if (hdr) return worker::KernelRows<worker::ToneMappedColour>::Select(layout, form);
#if TAVIK_MMX_ROUTINES
  if (simd) return SelectKernelRowMmx(layout, form);
#else
  (void)simd;  // the integer forms give the same bytes
#endif
  return worker::KernelRows<worker::IntegerColour>::Select(layout, form);
}

}  // namespace tavik::colour
