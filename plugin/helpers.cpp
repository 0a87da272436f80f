/*
 * Copies a C string byte by byte, terminator included; room is the caller's duty.
 */
#include "plugin/helpers.h"

namespace tavik {

char* CopyString(char* destination, const char* source) {
  char* out = destination;
  while ((*out++ = *source++) != '\0') {
  }
  return destination;
}

}  // namespace tavik
