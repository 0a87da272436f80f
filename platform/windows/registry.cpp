// Registry values under HKEY_CURRENT_USER.
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/win32_api.h"

namespace tavik::platform {
namespace {

static_assert(sizeof(HKEY) == sizeof(RegistryHandle));
static_assert(static_cast<DWORD>(ValueType::kString) == REG_SZ &&
              static_cast<DWORD>(ValueType::kBinary) == REG_BINARY &&
              static_cast<DWORD>(ValueType::kDword) == REG_DWORD);

HKEY AsKey(RegistryHandle key) { return reinterpret_cast<HKEY>(key); }
RegistryHandle FromKey(HKEY key) { return reinterpret_cast<RegistryHandle>(key); }

}  // namespace

RegistryHandle OpenUserKeyForReading(const char* path) {
  HKEY key = nullptr;
  // Failure of whatever kind gives 0, which CloseKey accepts.
  return RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) == ERROR_SUCCESS
             ? FromKey(key)
             : 0;
}

RegistryHandle OpenUserKeyForWriting(const char* path, bool create) {
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key);
  if (opened == ERROR_SUCCESS) return FromKey(key);
  // Only a missing key leads to creation; another error, such as denied access, gives 0 even with
  // `create` set.
  if (opened != ERROR_FILE_NOT_FOUND || !create) return 0;
  // Missing keys along the path are created as well, and a key that has appeared since the failed
  // open is simply opened.
  return RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS
             ? FromKey(key)
             : 0;
}

bool QueryValue(RegistryHandle key, const char* name, ValueType* type, void* data,
                std::uint32_t capacity, std::uint32_t* size) {
  DWORD storedType = REG_NONE;
  // Goes in as the buffer's capacity and comes back as the value's size; a value too large for a
  // non-null buffer makes the query fail.
  DWORD storedSize = capacity;
  if (RegQueryValueExA(AsKey(key), name, nullptr, &storedType, static_cast<BYTE*>(data),
                       &storedSize) != ERROR_SUCCESS ||
      storedSize > capacity) {  // a null `data` reports the size with success
    return false;
  }
  *type = static_cast<ValueType>(storedType);
  *size = storedSize;
  // `type` and `size` are written only on success. The type is passed on unchecked, so it may be
  // one that ValueType does not name, and a string's data may lack its closing NUL.
  return true;
}

bool SetDwordValue(RegistryHandle key, const char* name, std::uint32_t value) {
  // The call takes the value's bytes by address, hence a DWORD variable of its own; `sizeof data`
  // is then the 4 bytes that REG_DWORD needs.
  const DWORD data = value;
  return RegSetValueExA(AsKey(key), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                        sizeof data) == ERROR_SUCCESS;
}

bool DeleteValue(RegistryHandle key, const char* name) {
  const LONG deleted = RegDeleteValueA(AsKey(key), name);
  // A value that was not there counts as deleted, so deleting twice succeeds.
  return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

void CloseKey(RegistryHandle key) {
  if (key != 0) RegCloseKey(AsKey(key));
}

}  // namespace tavik::platform
