// The plug-in's stored settings as the tool names and writes them: NAME=VALUE choices checked
// against the settings table (core/settings_table.h), the usage's list of them, and the two ways
// of writing them under HKEY_CURRENT_USER\Software\Quenmora\Susie\Plug-in\Tavik: for good, or
// for one command, after which the values are as they were found.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "core/settings_table.h"
#include "platform/platform.h"

namespace tavik::tool {

struct SettingChoice {
  const SettingDefinition* setting;  // a stored setting of kSettingsTable
  std::uint32_t value;
};

// NAME=VALUE with NAME the registry value of a stored setting (as the table spells it) and VALUE
// a 32-bit number, decimal or 0x hexadecimal. False for anything else.
bool ParseSettingChoice(std::string_view text, SettingChoice* choice);

// One line for each stored setting of the table: its name, its meaning and its default.
void PrintStoredSettings(std::FILE* stream);

// Writes the values as REG_DWORDs, where they stay: every later start of the plug-in, in the
// tool or in a viewer, reads them. A value of another type under the same name is replaced.
// False, with a message on stderr, when the key cannot be opened or a value cannot be written.
bool StoreSettings(std::span<const SettingChoice> choices);

// Values stored for the length of one command. Apply notes what each named value held before (a
// REG_DWORD and its number, or nothing) and writes the choices; Restore writes every noted number
// back and deletes every value that was absent. The destructor restores whatever Restore has not,
// so that each way out of the command leaves the values as they were found.
//
// A value of another form (a string, a binary value, a REG_DWORD of other than four bytes) is
// not the plug-in's own: the plug-in reads only 4-byte REG_DWORDs and takes anything else as
// absent. Apply refuses to stand in for such a value rather than replace it for a while: putting
// it back exactly would take a registry write of every value type, which the platform layer does
// not have, and a restore that failed would lose it. StoreSettings replaces it when asked to.
//
// The key itself stays, empty, when Apply created it: the plug-in reads an empty key as no key.
class TemporarySettings {
 public:
  TemporarySettings() = default;
  TemporarySettings(const TemporarySettings&) = delete;
  TemporarySettings& operator=(const TemporarySettings&) = delete;
  ~TemporarySettings();

  // Does nothing, not even open the key, for no choices. False, with a message on stderr, when
  // the key cannot be opened, when a named value has another form (then nothing is written), or
  // when a write fails (then what was written is restored first).
  bool Apply(std::span<const SettingChoice> choices);
  // False, with a message on stderr, when a value cannot be put back. A value that no longer
  // holds what Apply wrote was changed meanwhile by another writer (a viewer's settings dialog):
  // its new value stands, with a note on stderr.
  bool Restore();

 private:
  struct NotedValue {
    const SettingDefinition* setting;
    bool present;            // a 4-byte REG_DWORD before Apply
    std::uint32_t previous;  // its number, when present
    bool written;            // Apply wrote the value...
    std::uint32_t current;   // ...and this is the number it wrote last
  };

  bool NoteValues(std::span<const SettingChoice> choices);
  NotedValue* NotedFor(const SettingDefinition* setting);
  bool RestoreValue(const NotedValue& noted) const;

  platform::RegistryHandle key_ = 0;
  std::vector<NotedValue> noted_;  // one for each setting named, in the order first named
};

}  // namespace tavik::tool
