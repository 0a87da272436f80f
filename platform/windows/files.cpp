// Files: Win32 handles, opened for shared reading.
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/win32_api.h"

namespace tavik::platform {
namespace {

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

std::int64_t Combine(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((std::uint64_t{high} << 32) | low);
}

// SetFilePointer with the distance's high half passed through, so that positions beyond 4 GiB
// work; -1 on failure. INVALID_SET_FILE_POINTER is also a valid low half, so only the error
// code tells a failure.
std::int64_t MoveFilePointer(HANDLE file, std::int64_t distance, DWORD method) {
  LONG high = static_cast<LONG>(distance >> 32);
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(file, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return Combine(static_cast<DWORD>(high), low);
}

}  // namespace

static_assert(static_cast<DWORD>(SeekFrom::kStart) == FILE_BEGIN &&
              static_cast<DWORD>(SeekFrom::kCurrent) == FILE_CURRENT &&
              static_cast<DWORD>(SeekFrom::kEnd) == FILE_END);

// A failed open gives INVALID_HANDLE_VALUE, (HANDLE)(LONG_PTR)-1, which converts to kInvalidFile.
FileHandle OpenFileForReading(const char* name) {
  const HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<FileHandle>(file);
}

FileHandle OpenFileForReadingWide(const char16_t* name) {
  const HANDLE file = CreateFileW(Wide(name), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<FileHandle>(file);
}

std::int64_t SeekFile(FileHandle file, std::int64_t distance, SeekFrom method) {
  return MoveFilePointer(AsHandle(file), distance, static_cast<DWORD>(method));
}

bool ReadFromFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* delivered) {
  DWORD read = 0;
  const bool ok = ReadFile(AsHandle(file), buffer, count, &read, nullptr) != FALSE;
  *delivered = ok ? read : 0;
  return ok;
}

std::uint64_t BytesLeftInFile(FileHandle file) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(AsHandle(file), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  const std::int64_t size = Combine(high, low);
  const std::int64_t position = MoveFilePointer(AsHandle(file), 0, FILE_CURRENT);
  return position < 0 || position >= size ? 0 : static_cast<std::uint64_t>(size - position);
}

void CloseFile(FileHandle file) {
  if (file != kInvalidFile) CloseHandle(AsHandle(file));
}

}  // namespace tavik::platform
