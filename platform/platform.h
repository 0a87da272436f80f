// The only interface between the decoder and the operating system.
//
// Two backends implement it: platform/windows (the real Win32 calls, used by Tavik.spi) and
// platform/posix (ours, for the native build: tests, sanitizers, fuzzing, benchmarks and the
// command-line tool). Nothing outside platform/ includes an operating-system header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavik::platform {

// A movable memory block that is handed to the host (an HLOCAL on Windows: 32 or 64 bits, as
// pointers are). 0 is "no block". The native backend makes handles integers that are never the
// block's address, so code that forgets to lock a block fails at once.
using BlockHandle = std::uintptr_t;

// An open file. kInvalidFile is the value of a failed open (INVALID_HANDLE_VALUE on Windows).
using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

using RegistryHandle = std::uintptr_t;  // an open registry key; 0 when not open
using LibraryHandle = void*;            // a loaded library; null on failure
using ModuleHandle = void*;             // the module instance handle of the plug-in
using WindowHandle = void*;             // a window of the host (HWND)

// ---- Module start-up --------------------------------------------------------------------------------
// The routine the DLL's entry runs at process attach, with the module instance handle. The module
// registers it while its static objects are constructed, which the runtime does before it calls
// the entry routine; the platform layer itself knows nothing above it. The native backend keeps
// it for test hosts, which start the module as the DLL's entry would (testing::RunAttachRoutine).
using AttachRoutine = void (*)(ModuleHandle instance);
void SetAttachRoutine(AttachRoutine routine);
// The routine the DLL's entry runs when the host unloads the library (FreeLibrary), to give back
// what the module keeps between calls; not at the process's end, when the system takes all of it
// back and another thread may have ended holding a lock. Registered so too.
using DetachRoutine = void (*)();
void SetDetachRoutine(DetachRoutine routine);

// ---- Module heap (the process heap on Windows) ------------------------------------------------
// SetUpModuleHeap runs once at module start-up, before any other heap call.
void SetUpModuleHeap();
// A block of `bytes` bytes, not zeroed, or null. `zeroed` fills it with zeros.
void* AllocateHeap(std::size_t bytes, bool zeroed);
// Returns a block of AllocateHeap to the heap; null is ignored.
void ReleaseHeap(void* block);

// ---- Movable blocks for the host ----------------------------------------------------------------
// Sizes are pointer-wide: a 64-bit host's blocks may pass 4 GiB.
BlockHandle AllocateMovable(std::size_t bytes, bool zeroed);  // 0 on failure
// Null on failure; a block of 0 bytes cannot be locked (LocalLock refuses it too).
void* LockMovable(BlockHandle block);
void UnlockMovable(BlockHandle block);  // 0 is ignored
void FreeMovable(BlockHandle block);    // the block must be unlocked; 0 is ignored
// The size a block was allocated with (0 for an unknown handle). Used by tools and tests.
std::size_t MovableSize(BlockHandle block);

// ---- Files ----------------------------------------------------------------------------------------
enum class SeekFrom : std::uint32_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// Opens an existing file for reading, sharing read access; kInvalidFile on failure. The name is
// in the system's ANSI code page, or, for the wide form, NUL-terminated UTF-16 (the native
// backend opens its UTF-8 form; a name that is not well-formed UTF-16 does not open).
FileHandle OpenFileForReading(const char* name);
FileHandle OpenFileForReadingWide(const char16_t* name);
// Moves the file position; returns the new position from the start, or -1 on failure.
std::int64_t SeekFile(FileHandle file, std::int64_t distance, SeekFrom method);
// Reads up to `count` bytes; returns false when the read fails. `*delivered` (never null) is
// the count read: fewer than asked only at the end of the file, 0 when the read fails.
bool ReadFromFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* delivered);
// The bytes from the current position to the end of the file (0 at or past the end, or on
// failure). Does not move the position.
std::uint64_t BytesLeftInFile(FileHandle file);
void CloseFile(FileHandle file);  // kInvalidFile is ignored

// ---- Registry (HKEY_CURRENT_USER) ---------------------------------------------------------------
enum class ValueType : std::uint32_t { kNone = 0, kString = 1, kBinary = 3, kDword = 4 };

RegistryHandle OpenUserKeyForReading(const char* path);             // 0 when it does not open
RegistryHandle OpenUserKeyForWriting(const char* path, bool create);  // full access; 0 on failure
// Queries a value: on success fills *type and *size (the stored size) and copies up to
// `capacity` bytes of the data (`data` may be null when `capacity` is 0). False when the value
// is missing or the query fails (a value larger than `capacity` fails too).
bool QueryValue(RegistryHandle key, const char* name, ValueType* type, void* data,
                std::uint32_t capacity, std::uint32_t* size);
bool SetDwordValue(RegistryHandle key, const char* name, std::uint32_t value);
// Removes the value `name` from a key opened for writing; true when the key holds no such value
// afterwards (it was removed, or there was none).
bool DeleteValue(RegistryHandle key, const char* name);
void CloseKey(RegistryHandle key);  // 0 is ignored

// ---- Library loading ------------------------------------------------------------------------------
// Paths here are UTF-16, as the wide API takes them, so that a module in a folder named outside
// the ANSI code page finds what lies beside it. Lengths and capacities count UTF-16 units.
//
// The full file name of a loaded module (the plug-in itself). Returns the length copied, 0 on
// failure; at most `capacity` - 1 units and a NUL. A name that does not fit is cut short and the
// result is then `capacity` itself.
std::uint32_t ModuleFileName(ModuleHandle module, char16_t* buffer, std::uint32_t capacity);
// Expands `path` into a full path in `buffer`; *fileNamePart points at the file-name part inside
// `buffer` (null if there is none, as for a path ending in a separator). Returns the length,
// or, writing nothing, the capacity needed (NUL included) when it is larger than `capacity`;
// 0 on failure.
std::uint32_t FullPathName(const char16_t* path, char16_t* buffer, std::uint32_t capacity,
                           char16_t** fileNamePart);
// Loads a library from a full path.
LibraryHandle LoadLibraryFromPath(const char16_t* fullPath);
// Loads a library by bare name from the system's safe places only (the application directory
// and the system directories), never the current directory. Null where the system cannot
// restrict the search, and for a name that holds a path separator.
LibraryHandle LoadLibraryFromSafePlaces(const char* name);
void* FindExport(LibraryHandle library, const char* name);
void FreeLibraryHandle(LibraryHandle library);  // null is ignored

// ---- Threads --------------------------------------------------------------------------------------
// A lock for sections of a few instructions (copying a record of a few words), which any thread
// may take at any time: constant-initialised, without set-up or clean-up, not re-entrant. A
// thread that finds it taken gives its processor away until the lock is free.
class ShortLock {
 public:
  void Acquire();
  void Release();

 private:
  std::atomic<std::uint32_t> taken_{0};
};

// Holds a ShortLock for its own lifetime.
class ShortLockHolder {
 public:
  explicit ShortLockHolder(ShortLock& lock) : lock_(lock) { lock_.Acquire(); }
  ShortLockHolder(const ShortLockHolder&) = delete;
  ShortLockHolder& operator=(const ShortLockHolder&) = delete;
  ~ShortLockHolder() { lock_.Release(); }

 private:
  ShortLock& lock_;
};

// Lets the system run another thread before this one goes on.
void YieldThread();

// Worker threads of one request: started and joined within the call that needs them, never
// kept between calls and never started at module start-up. A thread runs job->routine with
// job->context; the job must stay in place until JoinThread returns.
using ThreadRoutine = void (*)(void* context);
struct ThreadJob {
  ThreadRoutine routine;
  void* context;
};
using ThreadHandle = std::uintptr_t;  // 0: no thread
// The thread running `job`, or 0 when the system cannot start one (its work is then the
// caller's to share out).
ThreadHandle StartThread(ThreadJob* job);
// Waits until the thread has ended and releases it; 0 is ignored.
void JoinThread(ThreadHandle thread);
// The processors this process may run on: at least 1.
std::uint32_t AvailableProcessors();

// A wake-up signal one thread of a request sleeps on and others raise: auto-reset (a raise lets
// one sleep return, and a raise with no sleeper lets the next sleep return at once). Made and
// closed within the request, like the threads. 0 when the system cannot make one: the thread
// then waits by giving its processor away instead.
using WakeHandle = std::uintptr_t;
WakeHandle CreateWakeSignal();
void RaiseWakeSignal(WakeHandle signal);
// Returns once the signal is raised, or after `milliseconds` all the same.
void SleepOnWakeSignal(WakeHandle signal, std::uint32_t milliseconds);
void CloseWakeSignal(WakeHandle signal);  // 0 is ignored

// ---- The display's colour profile ----------------------------------------------------------------
// The most bytes a display profile may have, as an iCCP profile (png/colour_space.h): a
// calibrated display's profile is a few kilobytes; anything past this is not one.
inline constexpr std::uint32_t kLargestDisplayProfileBytes = 8000000;
// The smallest: an ICC header and its tag count.
inline constexpr std::uint32_t kSmallestDisplayProfileBytes = 132;

// The file of the ICC profile the system reports for the screen, as a full UTF-16 path in
// `buffer` (at most `capacity` units with its NUL): Windows' GetICMProfileW on the screen's
// device context, GDI32 loaded from the system folder when first asked (so that the plug-in
// imports nothing more); the native backend reports what a test set
// (testing::SetDisplayProfilePath). Returns the length, or 0 when there is none or it does not
// fit.
std::uint32_t DisplayProfilePath(char16_t* buffer, std::uint32_t capacity);

// Reads the display's profile (DisplayProfilePath) into a block of the module heap: kRead with
// *bytes and *size set; kNone, with nothing allocated, when there is no profile, its file cannot
// be read whole, or its size lies outside kSmallestDisplayProfileBytes to
// kLargestDisplayProfileBytes; kNoMemory, with nothing allocated, when the memory to read it
// cannot be had. What the bytes hold is the colour engine's to judge. The caller releases the
// block with ReleaseHeap.
enum class DisplayProfileRead : std::uint8_t { kRead, kNone, kNoMemory };
DisplayProfileRead ReadDisplayProfile(std::uint8_t** bytes, std::uint32_t* size);

// ---- Text in the ANSI code page -------------------------------------------------------------------
// Converts `count` UTF-16 units, whole characters (never half a surrogate pair), into the
// process's ANSI code page (CP_ACP, the code page the host's ANSI functions read): a character
// the code page lacks becomes its default character, never a look-alike ("best fit"). Writes at
// most `capacity` bytes to `output`. Returns the bytes written, 0 when the system refuses (also
// when they would not fit). No ANSI code page takes more bytes for a character than UTF-8 does:
// the single-byte code pages take 1, the double-byte ones 1 or 2 (a surrogate pair's two default
// characters 2), UTF-8 as the ANSI code page as many; so a Latin-1 character takes at most 2.
//
// The native backend stands in with glibc's iconv: UTF-8 unless a test or the environment
// (TAVIK_ANSI_CODE_PAGE, an iconv name such as CP1252 or CP932) names another code page.
std::size_t ConvertToAnsiCodePage(const char16_t* units, std::size_t count, char* output,
                                  std::size_t capacity);

// ---- Arithmetic -----------------------------------------------------------------------------------
// number * numerator / denominator with a 64-bit intermediate, rounded to nearest (halves away
// from zero); -1 when the denominator is 0 or the result does not fit in 32 bits (MulDiv).
// As with MulDiv, -2^31 counts as not fitting: results lie in -2147483647 to 2147483647.
std::int32_t MultiplyDivide(std::int32_t number, std::int32_t numerator, std::int32_t denominator);

}  // namespace tavik::platform
