// MulDiv for the native backend.
#include "platform/platform.h"

namespace tavik::platform {
namespace {

// MulDiv treats -2^31 as out of range too, so the magnitude limit is the same on both sides.
constexpr std::uint64_t kLargestMagnitude = INT32_MAX;

std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace

std::int32_t MultiplyDivide(std::int32_t number, std::int32_t numerator, std::int32_t denominator) {
  if (denominator == 0) return -1;
  // |number * numerator| <= 2^62 fits the 64-bit product exactly.
  const std::int64_t product = std::int64_t{number} * numerator;
  const std::uint64_t dividend = Magnitude(product);
  const std::uint64_t divisor = Magnitude(denominator);
  std::uint64_t quotient = dividend / divisor;
  if (2 * (dividend % divisor) >= divisor) ++quotient;  // halves round away from zero
  if (quotient > kLargestMagnitude) return -1;
  const auto magnitude = static_cast<std::int32_t>(quotient);
  return (product < 0) != (denominator < 0) ? -magnitude : magnitude;
}

}  // namespace tavik::platform
