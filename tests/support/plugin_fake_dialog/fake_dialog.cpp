// The fake settings dialog library: see tests/support/plugin_fake_dialog.h.
#include "tests/support/plugin_fake_dialog.h"

#include <cstring>

namespace {
// Shared by all three exports and zero at load. Nothing here resets it, so the call counts add up
// until a test clears them through the pointer.
tavik::test::FakeDialogState gState{};
}  // namespace

extern "C" {

__attribute__((visibility("default"))) tavik::test::FakeDialogState* FakeDialogControl() {
  return &gState;
}

__attribute__((visibility("default"))) std::int32_t SetTavik_Dialog_Show(
    tavik::platform::WindowHandle parent, std::int32_t recordSize, tavik::PluginSettings* record) {
  ++gState.calls;
  gState.parent = parent;
  gState.recordSize = recordSize;
  gState.recordAddress = record;
  // Must come before the reply overwrites the record, or the caller's input would be lost.
  gState.seen = *record;
  *record = gState.reply;
  return gState.answer;
}

__attribute__((visibility("default"))) std::int32_t SetTavik_About_Show(tavik::platform::WindowHandle parent,
                                                                       const char* facts) {
  ++gState.aboutCalls;
  gState.aboutParent = parent;
  // Copies at most 255 bytes and leaves the last one alone, still zero from load, which terminates
  // a cut text.
  std::strncpy(gState.aboutFacts, facts, sizeof gState.aboutFacts - 1);
  return gState.aboutAnswer;
}

}  // extern "C"
