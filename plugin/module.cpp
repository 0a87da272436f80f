#include "plugin/module.h"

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
    ResetSettings(gSettings);
  }
  gModuleInstance = instance;
}

}  // namespace tavik
