#include "plugin/helpers.h"

namespace tavik {

char* CopyString(char* destination, const char* source) {
  char* out = destination;
  while ((*out++ = *source++) != '\0') {
  }
  return destination;
}

std::int32_t CopyInfoText(char* destination, const char* source, std::int32_t length) {
  if (destination == nullptr || length <= 0) return 0;
  std::int32_t copied = 0;
  if (source != nullptr) {
    for (; copied < length - 1 && source[copied] != '\0'; ++copied) {
      destination[copied] = source[copied];
    }
  }
  destination[copied] = '\0';
  return copied;
}

}  // namespace tavik
