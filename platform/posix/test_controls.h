// Controls of the native backend for tests: failure injection, counts of what is outstanding,
// and direct access to the registry store. Only the native build has them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tavik::platform::testing {

// The operations that can be made to fail.
enum class Operation : int {
  kHeapAllocate,     // AllocateHeap
  kMovableAllocate,  // AllocateMovable
  kMovableLock,      // LockMovable
  kFileOpen,         // OpenFileForReading
  kFileSeek,         // SeekFile
  kFileRead,         // ReadFromFile
  kRegistryOpen,     // OpenUserKeyForReading and OpenUserKeyForWriting
  kRegistryWrite,    // SetDwordValue
  kThreadStart,      // StartThread
  kWakeSignalCreate,  // CreateWakeSignal
  kCount
};

// Makes the nth call (counted from 1 after this call) of `operation` fail, and only that one.
// 0 turns the injection off.
void FailNth(Operation operation, std::uint64_t nth);
// How many calls of `operation` there were since the last ResetCounters.
std::uint64_t CallCount(Operation operation);
// Clears the call counts and every injected failure.
void ResetCounters();

// What is outstanding now.
std::uint64_t OutstandingHeapBlocks();
std::uint64_t OutstandingMovableBlocks();
std::uint64_t LockedMovableBlocks();
std::uint64_t OpenFiles();
std::uint64_t OpenRegistryKeys();
std::uint64_t LoadedLibraries();  // loads not yet matched by FreeLibraryHandle
std::uint64_t RunningThreads();   // started by StartThread and not yet joined
std::uint64_t OpenWakeSignals();  // made by CreateWakeSignal and not yet closed
// The largest single heap or movable request since ResetCounters, in bytes.
std::uint64_t LargestRequest();

// Handle misuse is a programming error and aborts the process with a message: freeing or
// unlocking a movable block that does not exist (or no longer does), freeing a locked block,
// unlocking one that is not locked, closing a file, registry key or library that is not open.

// Fills every new heap and movable block that is not zeroed with this byte (default 0xCD), so
// that a test can show a result does not depend on what the memory held before.
void SetBlockFill(std::uint8_t fill);
// Leaves new blocks as the C heap gives them, as Windows does: for measurements, where the fill
// would be work the product never does. SetBlockFill turns filling on again.
void LeaveBlocksUnfilled();

// How wake-up signals behave, to test the protocol of threads that sleep on them:
enum class WakeSignalMode : int {
  kAsMade,             // as on Windows (the default)
  kRaisesLost,         // RaiseWakeSignal does nothing: every sleep lasts its full time
  kSleepsUntilRaised,  // SleepOnWakeSignal ignores its time: a sleep nobody raises never ends
};
void SetWakeSignalMode(WakeSignalMode mode);

// Refuses every heap or movable request larger than `bytes`, as a 32-bit process whose address
// space has no hole that large does; 0 (the default) lifts the limit.
void LimitRequests(std::uint64_t bytes);

// Runs the attach routine the module registered (SetAttachRoutine) with `instance`, as the DLL's
// entry routine does at process attach; false when none is registered.
bool RunAttachRoutine(ModuleHandle instance);
// Runs the detach routine (SetDetachRoutine), as the DLL's entry routine does when the host
// unloads the library; false when none is registered.
bool RunDetachRoutine();

// The in-memory registry store (HKEY_CURRENT_USER).
void ClearRegistry();
void StoreValue(const std::string& path, const std::string& name, ValueType type,
                const void* data, std::uint32_t size);
bool KeyExists(const std::string& path);
// True and the value when `name` under `path` is a 4-byte REG_DWORD.
bool LoadDword(const std::string& path, const std::string& name, std::uint32_t* value);

// The module file name that ModuleFileName reports for any module handle (the native build
// has no real module; until this is called it reports the running executable); empty makes
// ModuleFileName fail.
void SetModuleFileName(const std::string& path);

// The file that DisplayProfilePath reports as the display's profile (UTF-8); empty reports none.
// The default is the environment's TAVIK_DISPLAY_PROFILE, or none.
void SetDisplayProfilePath(const std::string& path);

// The code page ConvertToAnsiCodePage stands in with, by its iconv name ("CP1252", "CP932"),
// which must outlive its use; null goes back to TAVIK_ANSI_CODE_PAGE or UTF-8.
void SetAnsiCodePage(const char* iconvName);

}  // namespace tavik::platform::testing
