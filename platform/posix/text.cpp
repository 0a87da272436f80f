// The native stand-in for the ANSI code page: glibc's iconv into the code page a test or the
// environment names (UTF-8 otherwise, the code page of the native system's terminals).
#include <iconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/test_controls.h"

namespace tavik::platform {
namespace {

constexpr const char* kUnitsName = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char kDefaultCharacter = '?';  // the default character of 1252, 932 and their kin
constexpr char16_t kHighSurrogates = 0xD800, kLowSurrogates = 0xDC00;

std::atomic<const char*> gTestCodePage{nullptr};

const char* AnsiCodePageName() {
  if (const char* chosen = gTestCodePage.load(std::memory_order_acquire)) return chosen;
  const char* named = std::getenv("TAVIK_ANSI_CODE_PAGE");
  return named != nullptr && *named != '\0' ? named : "UTF-8";
}

// iconv with `converter` over all of `units`; a character the code page lacks becomes one
// default character per UTF-16 unit, as WideCharToMultiByte writes it. 0 when the output does
// not fit or iconv fails otherwise.
std::size_t ConvertWith(iconv_t converter, const char16_t* units, std::size_t count, char* output,
                        std::size_t capacity) {
  char* in = const_cast<char*>(reinterpret_cast<const char*>(units));
  std::size_t inLeft = count * sizeof(char16_t);
  char* out = output;
  std::size_t outLeft = capacity;
  while (inLeft > 0) {
    if (iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno != EILSEQ) return 0;
    const auto* unit = reinterpret_cast<const char16_t*>(in);
    const std::size_t lacking = *unit >= kHighSurrogates && *unit < kLowSurrogates ? 2 : 1;
    if (outLeft < lacking || inLeft < lacking * sizeof(char16_t)) return 0;
    for (std::size_t k = 0; k < lacking; ++k) *out++ = kDefaultCharacter;
    outLeft -= lacking;
    in += lacking * sizeof(char16_t);
    inLeft -= lacking * sizeof(char16_t);
  }
  return capacity - outLeft;
}

}  // namespace

std::size_t ConvertToAnsiCodePage(const char16_t* units, std::size_t count, char* output,
                                  std::size_t capacity) {
  if (count == 0) return 0;
  const iconv_t converter = iconv_open(AnsiCodePageName(), kUnitsName);
  if (converter == reinterpret_cast<iconv_t>(-1)) return 0;
  const std::size_t written = ConvertWith(converter, units, count, output, capacity);
  iconv_close(converter);
  return written;
}

namespace testing {

void SetAnsiCodePage(const char* iconvName) { gTestCodePage.store(iconvName, std::memory_order_release); }

}  // namespace testing
}  // namespace tavik::platform
