#include "plugin/module.h"

#include "colour/transform_cache.h"
#include "decode/whole_stream.h"
#include "plugin/settings.h"

namespace tavik {

platform::ModuleHandle gModuleInstance = nullptr;

namespace {
// Set by the first StartModule: later attaches (a native host starting the module again) keep
// the heap and the settings as they are.
bool gModuleStarted = false;
}  // namespace

void StartModule(platform::ModuleHandle instance) {
  if (!gModuleStarted) {
    gModuleStarted = true;
    platform::SetUpModuleHeap();  // before anything that may allocate
    UseModuleHeapForLibdeflate();
    PluginSettings settings;
    ResetSettings(settings);
    PublishSettings(settings);
  }
  gModuleInstance = instance;
}

void StopModule() { colour::EmptyTransformCache(); }

namespace {
// The DLL's entry routine starts and stops the module through the platform layer, which knows
// nothing above it; the registration runs while the module's static objects are constructed,
// before the entry routine is called.
[[maybe_unused]] const bool kModuleRoutinesSet =
    (platform::SetAttachRoutine(StartModule), platform::SetDetachRoutine(StopModule), true);
}  // namespace

}  // namespace tavik
