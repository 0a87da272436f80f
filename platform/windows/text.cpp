// WideCharToMultiByte into the ANSI code page.
#include <climits>

#include "platform/platform.h"
#include "platform/windows/win32_api.h"

namespace tavik::platform {

std::size_t ConvertToAnsiCodePage(const char16_t* units, std::size_t count, char* output,
                                  std::size_t capacity) {
  if (count == 0 || count > INT_MAX) return 0;
  // WC_NO_BEST_FIT_CHARS: a character the code page lacks becomes the default character rather
  // than a look-alike (U+0101 would be "a" in 1252). UTF-8 as the ANSI code page lacks none and
  // refuses the flag.
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int room = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
  const int written = WideCharToMultiByte(CP_ACP, flags, Wide(units), static_cast<int>(count), output, room,
                                          nullptr, nullptr);
  return written > 0 ? static_cast<std::size_t>(written) : 0;
}

}  // namespace tavik::platform
