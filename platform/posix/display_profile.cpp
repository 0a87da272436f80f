// The display's profile of the native backend: there is no screen; a test names the file it
// stands for (testing::SetDisplayProfilePath), as UTF-8, or the environment does
// (TAVIK_DISPLAY_PROFILE, for the native tool beside the DLL under Wine).
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/posix/test_controls.h"
#include "platform/posix/utf16.h"

namespace tavik::platform {
namespace {

struct DisplayState {
  std::mutex mutex;
  std::string path;  // empty: no profile
};

DisplayState& Display() {
  static DisplayState state;
  [[maybe_unused]] static const bool named = [] {
    if (const char* path = std::getenv("TAVIK_DISPLAY_PROFILE")) state.path = path;
    return true;
  }();
  return state;
}

}  // namespace

std::uint32_t DisplayProfilePath(char16_t* buffer, std::uint32_t capacity) {
  std::string path;
  {
    DisplayState& state = Display();
    const std::lock_guard lock(state.mutex);
    path = state.path;
  }
  std::u16string wide;
  if (path.empty() || !posix::Utf8ToUtf16(path, wide) || wide.size() >= capacity) return 0;
  std::copy_n(wide.c_str(), wide.size() + 1, buffer);
  return static_cast<std::uint32_t>(wide.size());
}

void testing::SetDisplayProfilePath(const std::string& path) {
  DisplayState& state = Display();
  const std::lock_guard lock(state.mutex);
  state.path = path;
}

}  // namespace tavik::platform
