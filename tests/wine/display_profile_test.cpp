// The display's profile as the platform layer reads it under Wine (platform/windows/
// display_profile.cpp, linked into this host): Wine answers GetICMProfileW with the path of its
// own sRGB profile in the prefix; the host puts a profile of ours in that file's place and must
// read back exactly its bytes, and reads nothing once the file is gone or is not a profile's
// size. The original file is put back at the end.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/png_builder.h"
#include "tests/wine/check.h"

using namespace tavik::wine_test;
namespace platform = tavik::platform;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::wstring ReportedPath() {
  char16_t path[MAX_PATH * 4];
  const std::uint32_t length = platform::DisplayProfilePath(path, MAX_PATH * 4);
  return std::wstring(reinterpret_cast<const wchar_t*>(path), length);
}

bool ReadWhole(const std::wstring& path, Bytes* bytes) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return false;
  bytes->clear();
  int c;
  while ((c = std::fgetc(file)) != EOF) bytes->push_back(static_cast<std::uint8_t>(c));
  std::fclose(file);
  return true;
}

bool WriteWhole(const std::wstring& path, const Bytes& bytes) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// The profile read through the platform layer, or nothing.
bool ReadDisplay(Bytes* bytes) {
  std::uint8_t* block = nullptr;
  std::uint32_t size = 0;
  if (platform::ReadDisplayProfile(&block, &size) != platform::DisplayProfileRead::kRead) {
    CHECK(block == nullptr);
    CHECK_EQUAL(0, size);
    return false;
  }
  bytes->assign(block, block + size);
  platform::ReleaseHeap(block);
  return true;
}

TEST_CASE(TheDisplaysProfileIsTheFileWineReports) {
  platform::SetUpModuleHeap();
  const std::wstring path = ReportedPath();
  CHECK(!path.empty());
  if (path.empty()) return;
  Bytes original;
  CHECK(ReadWhole(path, &original));

  // Wine's own sRGB profile, as it lies in the prefix.
  Bytes read;
  CHECK(ReadDisplay(&read));
  CHECK(read == original);

  // A profile of ours in its place.
  const Bytes ours = tavik::test::SmallIccProfile("RGB ", 0, 0);
  CHECK(WriteWhole(path, ours));
  CHECK(ReadDisplay(&read));
  CHECK_EQUAL(ours.size(), read.size());
  CHECK(read == ours);

  // Smaller than a profile's header, then no file at all.
  CHECK(WriteWhole(path, Bytes(100, 0x41)));
  CHECK(!ReadDisplay(&read));
  CHECK(DeleteFileW(path.c_str()));
  CHECK(!ReadDisplay(&read));

  CHECK(WriteWhole(path, original));
}

}  // namespace

int main(int argc, char** argv) { return RunTestCases(argc, argv); }
