// The registry of the native backend: an in-memory HKEY_CURRENT_USER. Keys and value names
// compare without regard to ASCII case, as in the Windows registry; values keep their type and
// their exact bytes, so readers can be shown a string or a 2-byte binary value. One mutex
// guards it all.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/backend_checks.h"
#include "platform/posix/test_controls.h"

namespace tavik::platform {
namespace {

// Holds keys in one map and open handles in another, both behind the store's mutex. Opening a key
// folds its path and records a handle for it; reads and writes then go from the handle to the path
// and from the path to the key's values. The testing functions skip handles and failure injection
// and work on the key map directly, so a test can prepare or inspect values without changing the
// call counts.
constexpr RegistryHandle kFirstKeyHandle = 0x1000;
constexpr char kSeparator = '\\';
constexpr std::size_t kDwordBytes = sizeof(std::uint32_t);
static_assert(kDwordBytes == 4, "REG_DWORD holds 4 bytes");

struct StoredValue {
  ValueType type;
  std::vector<std::uint8_t> bytes;
};
using StoredKey = std::map<std::string, StoredValue>;  // folded value name -> value

// Keeps the path and not a pointer to the key, so a handle stays harmless when ClearRegistry
// removes the key under it.
struct OpenKey {
  std::string path;  // folded
  bool writable;
};

// The methods take no lock and fold nothing: callers hold `mutex` and pass folded paths. Pointers
// and references to a key may be used only while the lock is held, since ClearRegistry destroys
// the keys.
struct RegistryStore {
  std::mutex mutex;
  std::map<std::string, StoredKey> keys;  // folded path -> values
  std::map<RegistryHandle, OpenKey> open;
  RegistryHandle nextHandle = kFirstKeyHandle;

  // Creates the key and every key above it, as RegCreateKeyEx does.
  StoredKey& CreateKey(const std::string& path) {
    // Each separator ends one parent: for a\b\c this adds a and a\b, and the last line adds a\b\c.
    // Keys that already exist keep their values.
    for (std::size_t end = path.find(kSeparator); end != std::string::npos;
         end = path.find(kSeparator, end + 1)) {
      keys.try_emplace(path.substr(0, end));
    }
    return keys[path];
  }

  RegistryHandle OpenHandle(const std::string& path, bool writable) {
    // The counter only moves up, so closing a key does not hand its number to the next open, and a
    // stale handle is not mistaken for a newer one.
    const RegistryHandle handle = nextHandle++;
    open.emplace(handle, OpenKey{path, writable});
    return handle;
  }

  // The key behind an open handle, or null (also when the key was cleared since).
  StoredKey* KeyOf(RegistryHandle handle, bool forWriting) {
    const auto found = open.find(handle);
    if (found == open.end() || (forWriting && !found->second.writable)) return nullptr;
    // Looked up anew on each use, because the key may have been cleared, or cleared and created
    // again, since the handle was opened.
    const auto key = keys.find(found->second.path);
    return key == keys.end() ? nullptr : &key->second;
  }
};

RegistryStore& Store() {
  static RegistryStore store;
  return store;
}

// Null becomes the empty name, so both reach the same value. Only A to Z change, whatever the
// locale; other bytes must match exactly.
std::string Folded(const char* text) {
  std::string folded = text == nullptr ? "" : text;
  std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return folded;
}

}  // namespace

RegistryHandle OpenUserKeyForReading(const char* path) {
  // Counted before the path is checked, so a null path uses up a call number as well.
  if (posix::CountCallAndCheckFailure(testing::Operation::kRegistryOpen)) return 0;
  if (path == nullptr) return 0;
  RegistryStore& store = Store();
  const std::lock_guard lock(store.mutex);
  const std::string folded = Folded(path);
  return store.keys.contains(folded) ? store.OpenHandle(folded, false) : 0;
}

RegistryHandle OpenUserKeyForWriting(const char* path, bool create) {
  if (posix::CountCallAndCheckFailure(testing::Operation::kRegistryOpen)) return 0;
  if (path == nullptr) return 0;
  RegistryStore& store = Store();
  const std::lock_guard lock(store.mutex);
  const std::string folded = Folded(path);
  if (!store.keys.contains(folded)) {
    if (!create) return 0;
    store.CreateKey(folded);
  }
  return store.OpenHandle(folded, true);
}

bool QueryValue(RegistryHandle key, const char* name, ValueType* type, void* data,
                std::uint32_t capacity, std::uint32_t* size) {
  RegistryStore& store = Store();
  const std::lock_guard lock(store.mutex);
  const StoredKey* values = store.KeyOf(key, false);
  if (values == nullptr) return false;
  const auto found = values->find(Folded(name));
  // A value larger than `capacity` fails before anything is written, so data, type and size keep
  // what the caller had in them.
  if (found == values->end() || found->second.bytes.size() > capacity) return false;
  const std::vector<std::uint8_t>& bytes = found->second.bytes;
  std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(data));
  *type = found->second.type;
  *size = static_cast<std::uint32_t>(bytes.size());
  return true;
}

bool SetDwordValue(RegistryHandle key, const char* name, std::uint32_t value) {
  if (posix::CountCallAndCheckFailure(testing::Operation::kRegistryWrite)) return false;
  RegistryStore& store = Store();
  const std::lock_guard lock(store.mutex);
  StoredKey* values = store.KeyOf(key, true);  // a key opened for reading refuses writes
  if (values == nullptr) return false;
  // REG_DWORD data is little-endian.
  std::vector<std::uint8_t> bytes(kDwordBytes);
  // Lowest byte first on any host: 0x12345678 is stored as 78 56 34 12. LoadDword reverses this.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  (*values)[Folded(name)] = StoredValue{ValueType::kDword, std::move(bytes)};
  return true;
}

bool DeleteValue(RegistryHandle key, const char* name) {
  RegistryStore& store = Store();
  const std::lock_guard lock(store.mutex);
  StoredKey* values = store.KeyOf(key, true);  // a key opened for reading refuses deletions
  if (values == nullptr) return false;
  // Deleting a name that is not there also counts as success; only an unusable handle gives false.
  values->erase(Folded(name));
  return true;
}

// Accepts the 0 of a failed open. Only the handle table is consulted, so a handle can still be
// closed after its key was cleared.
void CloseKey(RegistryHandle key) {
  if (key == 0) return;
  RegistryStore& store = Store();
  const std::lock_guard lock(store.mutex);
  if (store.open.erase(key) == 0) posix::ReportMisuse("CloseKey: key not open", key);
}

namespace testing {

void ClearRegistry() {
  RegistryStore& store = Store();
  const std::lock_guard lock(store.mutex);
  // Open handles stay in their table and still count in OpenRegistryKeys. They find nothing until
  // their path is created again, and then reach the new key.
  store.keys.clear();
}

void StoreValue(const std::string& path, const std::string& name, ValueType type,
                const void* data, std::uint32_t size) {
  RegistryStore& store = Store();
  const std::lock_guard lock(store.mutex);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Creates missing parent keys and replaces an existing value together with its type. Size and
  // type are not matched against each other here.
  store.CreateKey(Folded(path.c_str()))[Folded(name.c_str())] =
      StoredValue{type, std::vector<std::uint8_t>(bytes, bytes + size)};
}

bool KeyExists(const std::string& path) {
  RegistryStore& store = Store();
  const std::lock_guard lock(store.mutex);
  return store.keys.contains(Folded(path.c_str()));
}

bool LoadDword(const std::string& path, const std::string& name, std::uint32_t* value) {
  RegistryStore& store = Store();
  const std::lock_guard lock(store.mutex);
  const auto key = store.keys.find(Folded(path.c_str()));
  if (key == store.keys.end()) return false;
  const auto found = key->second.find(Folded(name.c_str()));
  // Both checks are needed, since StoreValue can store the DWORD type with some other number of
  // bytes.
  if (found == key->second.end() || found->second.type != ValueType::kDword ||
      found->second.bytes.size() != kDwordBytes) {
    return false;
  }
  const std::vector<std::uint8_t>& bytes = found->second.bytes;
  *value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) *value |= std::uint32_t{bytes[i]} << (8 * i);
  return true;
}

std::uint64_t OpenRegistryKeys() {
  RegistryStore& store = Store();
  const std::lock_guard lock(store.mutex);
  return store.open.size();
}

}  // namespace testing
}  // namespace tavik::platform
