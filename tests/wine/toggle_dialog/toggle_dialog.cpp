// A stand-in for the settings dialog library (Kestrune.DLL) for the Wine concurrency host: it
// shows nothing and accepts the first of the two records of toggle_records.h when handed any
// other record, and the second when handed the first, so that every ConfigurationDlg replaces
// the plug-in's settings with the other record.
#include <cstdint>
#include <cstring>

#include "tests/wine/toggle_dialog/toggle_records.h"

using tavik::wine_test::kFirstRecord;
using tavik::wine_test::kSecondRecord;

extern "C" __attribute__((stdcall)) std::int32_t SetTavik_Dialog_Show(void* /*parent*/, std::int32_t recordSize,
                                                                     std::uint32_t* record) {
  constexpr std::size_t kBytes = sizeof kFirstRecord;
  if (recordSize != static_cast<std::int32_t>(kBytes)) return 0;
  const bool first = std::memcmp(record, kFirstRecord.data(), kBytes) == 0;
  std::memcpy(record, (first ? kSecondRecord : kFirstRecord).data(), kBytes);
  return 1;
}
