// Module start-up and the module-wide values: instance handle, heap, settings.
#pragma once

#include "decode/decode_job.h"
#include "platform/platform.h"

namespace tavik {

// The module instance handle kept at process attach (null in the native build unless a test
// sets one).
extern platform::ModuleHandle gModuleInstance;

// Process attach: the first time only, set up the module heap (for zlib and libdeflate too),
// ResetSettings and take the inflate path; then keep the instance handle. The Windows entry
// routine and the native hosts call it.
void StartModule(platform::ModuleHandle instance);

// How decodes inflate the image data. At start-up: InflatePath::kWholeStreamFirst, unless the
// REG_DWORD value "InflatePath" under the settings key is 1 (the streaming path only) or 2 (the
// whole-stream path only, for tests); a diagnostic that the settings dialog does not show. Hosts
// and tests may choose another afterwards; a decode takes the path once, when it starts.
InflatePath ModuleInflatePath();
void SetModuleInflatePath(InflatePath path);

}  // namespace tavik
