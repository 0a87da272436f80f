#include "tools/registry_settings.h"

#include <charconv>
#include <system_error>

#include "plugin/settings.h"

namespace tavik::tool {
namespace {

constexpr std::uint32_t kDwordBytes = sizeof(std::uint32_t);
// The largest value the registry's standard format holds. QueryValue fails alike for a value that
// is absent and for one larger than the buffer it is given; a buffer this large tells them apart.
constexpr std::uint32_t kLargestValueBytes = 1024 * 1024;
// Defaults above this are colours (COLORREF), shown in hexadecimal.
constexpr std::uint32_t kLargestDecimalDefault = 0xFFFF;

enum class ValueForm { kAbsent, kDword, kOther };

// What the value `name` holds: nothing, a 4-byte REG_DWORD (its number in *number), or anything
// else. A value larger than kLargestValueBytes reads as absent.
ValueForm ReadValueForm(platform::RegistryHandle key, const char* name, std::uint32_t* number) {
  platform::ValueType type = platform::ValueType::kNone;
  std::uint32_t size = 0;
  std::uint32_t word = 0;
  if (platform::QueryValue(key, name, &type, &word, sizeof word, &size)) {
    if (type != platform::ValueType::kDword || size != kDwordBytes) return ValueForm::kOther;
    *number = word;  // both targets are little-endian, as REG_DWORD data is
    return ValueForm::kDword;
  }
  std::vector<std::uint8_t> whole(kLargestValueBytes);
  return platform::QueryValue(key, name, &type, whole.data(), kLargestValueBytes, &size) ? ValueForm::kOther
                                                                                         : ValueForm::kAbsent;
}

// A number as the usage writes it: decimal, or 0x hexadecimal.
bool ParseNumber(std::string_view text, std::uint32_t* number) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *number, base);
  return error == std::errc{} && stop == end;
}

platform::RegistryHandle OpenSettingsKey() {
  const platform::RegistryHandle key = platform::OpenUserKeyForWriting(kSettingsKeyPath, true);
  if (key == 0) std::fprintf(stderr, "tavik: cannot open the settings key HKCU\\%s\n", kSettingsKeyPath);
  return key;
}

}  // namespace

bool ParseSettingChoice(std::string_view text, SettingChoice* choice) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  const SettingDefinition* setting = FindStoredSetting(text.substr(0, equals));
  std::uint32_t value = 0;
  if (setting == nullptr || !ParseNumber(text.substr(equals + 1), &value)) return false;
  *choice = SettingChoice{setting, value};
  return true;
}

void PrintStoredSettings(std::FILE* stream) {
  for (const SettingDefinition& setting : kSettingsTable) {
    if (!IsStored(setting)) continue;
    const std::uint32_t fallback = setting.defaultValue;
    std::fprintf(stream, fallback > kLargestDecimalDefault ? "  %-13s %s (default 0x%08X)\n" : "  %-13s %s (default %u)\n",
                 setting.name, setting.meaning, static_cast<unsigned>(fallback));
  }
}

bool StoreSettings(std::span<const SettingChoice> choices) {
  if (choices.empty()) return true;
  const platform::RegistryHandle key = OpenSettingsKey();
  if (key == 0) return false;
  bool stored = true;
  for (const SettingChoice& choice : choices) {
    if (!platform::SetDwordValue(key, choice.setting->name, choice.value)) {
      std::fprintf(stderr, "tavik: cannot store the setting %s\n", choice.setting->name);
      stored = false;
    }
  }
  platform::CloseKey(key);
  return stored;
}

TemporarySettings::~TemporarySettings() {
  if (key_ != 0) Restore();
}

bool TemporarySettings::Apply(std::span<const SettingChoice> choices) {
  if (choices.empty()) return true;
  key_ = OpenSettingsKey();
  if (key_ == 0) return false;
  if (!NoteValues(choices)) {
    Restore();  // nothing was written: this closes the key
    return false;
  }
  for (const SettingChoice& choice : choices) {
    const char* name = choice.setting->name;
    if (!platform::SetDwordValue(key_, name, choice.value)) {
      std::fprintf(stderr, "tavik: cannot store the setting %s\n", name);
      Restore();
      return false;
    }
    NotedValue* noted = NotedFor(choice.setting);
    noted->written = true;
    noted->current = choice.value;
  }
  return true;
}

bool TemporarySettings::Restore() {
  bool restored = true;
  for (const NotedValue& noted : noted_) {
    if (noted.written && !RestoreValue(noted)) restored = false;
  }
  noted_.clear();
  platform::CloseKey(key_);
  key_ = 0;
  return restored;
}

// Every value is noted before any is written, each setting once however often it is named: the
// second choice of a name must not take the first one's number for what was there before.
bool TemporarySettings::NoteValues(std::span<const SettingChoice> choices) {
  for (const SettingChoice& choice : choices) {
    if (NotedFor(choice.setting) != nullptr) continue;
    const char* name = choice.setting->name;
    std::uint32_t previous = 0;
    const ValueForm form = ReadValueForm(key_, name, &previous);
    if (form == ValueForm::kOther) {
      std::fprintf(stderr,
                   "tavik: HKCU\\%s\\%s is not a 4-byte REG_DWORD, and --set would have to replace it; "
                   "it is left alone (tavik store %s=VALUE replaces it for good)\n",
                   kSettingsKeyPath, name, name);
      return false;
    }
    noted_.push_back(NotedValue{choice.setting, form == ValueForm::kDword, previous, false, 0});
  }
  return true;
}

TemporarySettings::NotedValue* TemporarySettings::NotedFor(const SettingDefinition* setting) {
  for (NotedValue& noted : noted_) {
    if (noted.setting == setting) return &noted;
  }
  return nullptr;
}

bool TemporarySettings::RestoreValue(const NotedValue& noted) const {
  const char* name = noted.setting->name;
  std::uint32_t now = 0;
  if (ReadValueForm(key_, name, &now) != ValueForm::kDword || now != noted.current) {
    std::fprintf(stderr, "tavik: the setting %s was changed by another program meanwhile: its new value stays\n",
                 name);
    return true;
  }
  const bool put = noted.present ? platform::SetDwordValue(key_, name, noted.previous)
                                 : platform::DeleteValue(key_, name);
  if (!put) {
    std::fprintf(stderr, "tavik: cannot put the setting %s back as it was: it is still %u\n", name,
                 static_cast<unsigned>(noted.current));
  }
  return put;
}

}  // namespace tavik::tool
