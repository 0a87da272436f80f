#include "plugin/module.h"

#include <atomic>

#include "decode/whole_stream.h"
#include "plugin/settings.h"

namespace tavik {

platform::ModuleHandle gModuleInstance = nullptr;

namespace {
// Set by the first StartModule: later attaches (a native host starting the module again) keep
// the heap and the settings as they are.
bool gModuleStarted = false;
std::atomic<InflatePath> gInflatePath{InflatePath::kWholeStreamFirst};

// The "InflatePath" value: 1 and 2 choose a path, anything else (or none) keeps the default.
InflatePath StoredInflatePath() {
  RegistryKey key;
  if (!key.OpenForRead(kSettingsKeyPath)) return InflatePath::kWholeStreamFirst;
  switch (key.ReadDword("InflatePath", 0)) {
    case 1: return InflatePath::kStreamingOnly;
    case 2: return InflatePath::kWholeStreamOnly;
    default: return InflatePath::kWholeStreamFirst;
  }
}
}  // namespace

InflatePath ModuleInflatePath() { return gInflatePath.load(std::memory_order_relaxed); }
void SetModuleInflatePath(InflatePath path) { gInflatePath.store(path, std::memory_order_relaxed); }

void StartModule(platform::ModuleHandle instance) {
  if (!gModuleStarted) {
    gModuleStarted = true;
    platform::SetUpModuleHeap();  // before anything that may allocate
    UseModuleHeapForLibdeflate();
    PluginSettings settings;
    ResetSettings(settings);
    PublishSettings(settings);
    SetModuleInflatePath(StoredInflatePath());
  }
  gModuleInstance = instance;
}

namespace {
// The DLL's entry routine starts the module through the platform layer, which knows nothing
// above it; the registration runs while the module's static objects are constructed, before the
// entry routine is called.
[[maybe_unused]] const bool kAttachRoutineSet = (platform::SetAttachRoutine(StartModule), true);
}  // namespace

}  // namespace tavik
