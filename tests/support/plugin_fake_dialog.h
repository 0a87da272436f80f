// A stand-in for the settings dialog library, built natively as Kestrune.DLL for the dialog
// bridge tests. Its dialog shows nothing: it notes how it was called, replaces the whole record
// with `reply` (also when it answers "cancelled", so that a test sees the plug-in discard it),
// and returns `answer`. Its about box notes the facts it was handed and returns `aboutAnswer`.
#pragma once

#include <cstdint>

#include "plugin/settings.h"

namespace tavik::test {

struct FakeDialogState {
  std::int32_t calls;
  platform::WindowHandle parent;
  std::int32_t recordSize;
  const PluginSettings* recordAddress;
  PluginSettings seen;   // the record as the dialog received it
  PluginSettings reply;  // what the dialog leaves in the record
  std::int32_t answer;   // nonzero: the user accepted

  std::int32_t aboutCalls;
  platform::WindowHandle aboutParent;
  char aboutFacts[256];      // the facts as the about box received them (cut to fit)
  std::int32_t aboutAnswer;  // nonzero: the box was shown
};

// The library's second export: its state, which a test sets up and reads back. The test must
// keep the library loaded itself for the state to outlive the plug-in's load and free.
inline constexpr char kFakeDialogControlExport[] = "FakeDialogControl";
using FakeDialogControlFunction = FakeDialogState* (*)();

}  // namespace tavik::test
