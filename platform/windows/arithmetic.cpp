// MulDiv.
#include "platform/platform.h"
#include "platform/windows/win32_api.h"

namespace tavik::platform {

// The product is held in 64 bits and the quotient rounded; -1 means overflow or a zero
// denominator.
std::int32_t MultiplyDivide(std::int32_t number, std::int32_t numerator, std::int32_t denominator) {
  return MulDiv(number, numerator, denominator);
}

}  // namespace tavik::platform
