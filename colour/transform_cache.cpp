#include "colour/transform_cache.h"

#include <zlib.h>

#include <cstring>

#include "core/memory.h"
#include "platform/platform.h"

namespace tavik::colour {
namespace {

// Profile bytes as a key holds them: their own copy in a cache entry, the caller's in a lookup.
struct KeyBytes {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
};

KeyBytes KeyBytesOf(const std::uint8_t* bytes, std::uint32_t size) {
  if (bytes == nullptr || size == 0) return {};
  return {bytes, size, static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), bytes, size))};
}

bool SameBytes(const KeyBytes& a, const KeyBytes& b) {
  return a.size == b.size && a.crc == b.crc && (a.size == 0 || std::memcmp(a.bytes, b.bytes, a.size) == 0);
}

struct Key {
  Source source;  // its profile pointer unused: sourceBytes holds the bytes
  TargetKind targetKind;
  std::uint32_t intent;
  SampleLayout layout;
  KeyBytes sourceBytes;
  KeyBytes targetBytes;
};

Key KeyOf(const Source& source, const Target& target, std::uint32_t intent, SampleLayout layout) {
  Key key{source, target.kind, intent, layout, {}, {}};
  if (source.kind == SourceKind::kProfile) key.sourceBytes = KeyBytesOf(source.profile, source.profileBytes);
  if (target.kind == TargetKind::kProfile) key.targetBytes = KeyBytesOf(target.profile, target.profileBytes);
  return key;
}

bool SameKey(const Key& a, const Key& b) {
  const Source &s = a.source, &t = b.source;
  return s.kind == t.kind && s.grey == t.grey && s.gammaTimes100000 == t.gammaTimes100000 &&
         s.chromaticities == t.chromaticities && s.transfer == t.transfer && s.fullRange == t.fullRange &&
         s.peakLuminance == t.peakLuminance && a.targetKind == b.targetKind && a.intent == b.intent &&
         a.layout == b.layout && SameBytes(a.sourceBytes, b.sourceBytes) && SameBytes(a.targetBytes, b.targetBytes);
}

// A heap copy of a key's bytes; false when it cannot be had.
bool CopyBytes(KeyBytes& bytes) {
  if (bytes.size == 0) return true;
  auto* copy = static_cast<std::uint8_t*>(HeapAllocate(bytes.size));
  if (copy == nullptr) return false;
  std::memcpy(copy, bytes.bytes, bytes.size);
  bytes.bytes = copy;
  return true;
}

void ReleaseCopies(Key& key) {
  HeapRelease(const_cast<std::uint8_t*>(key.sourceBytes.bytes));
  HeapRelease(const_cast<std::uint8_t*>(key.targetBytes.bytes));
  key.sourceBytes = {};
  key.targetBytes = {};
}

struct Entry {
  const Transform* transform;  // null: the slot is free
  Key key;                     // with its own copies of the bytes
  std::uint32_t leases;
  std::uint64_t lastUse;
};

struct Cache {
  platform::ShortLock lock;
  Entry entries[kCachedTransforms];
  std::uint64_t clock;
};

Cache gCache;  // constant-initialised: usable from the first request on any thread

// ---- Under the lock ---------------------------------------------------------------------------------
Entry* FindLocked(const Key& key) {
  for (Entry& entry : gCache.entries) {
    if (entry.transform != nullptr && SameKey(entry.key, key)) return &entry;
  }
  return nullptr;
}

Entry* TakeLocked(Entry* entry, TransformLease& lease) {
  ++entry->leases;
  entry->lastUse = ++gCache.clock;
  lease.transform = entry->transform;
  lease.entry = entry;
  return entry;
}

// A free slot, or the least recently used one that no lease holds (its old contents moved to
// `evicted`, to be released after the lock); null when every slot is held.
Entry* SlotLocked(Entry& evicted) {
  Entry* chosen = nullptr;
  for (Entry& entry : gCache.entries) {
    if (entry.transform == nullptr) return &entry;
    if (entry.leases == 0 && (chosen == nullptr || entry.lastUse < chosen->lastUse)) chosen = &entry;
  }
  if (chosen != nullptr) {
    evicted = *chosen;
    chosen->transform = nullptr;
  }
  return chosen;
}

void ReleaseEntryContents(Entry& entry) {
  ReleaseTransform(entry.transform);
  ReleaseCopies(entry.key);
  entry.transform = nullptr;
}

}  // namespace

TransformResult AcquireTransform(const Source& source, const Target& target, std::uint32_t intent, SampleLayout layout,
                                 TransformLease& lease) {
  lease = TransformLease{};
  Key key = KeyOf(source, target, intent, layout);
  {
    platform::ShortLockHolder hold(gCache.lock);
    if (Entry* found = FindLocked(key)) {
      TakeLocked(found, lease);
      return TransformResult::kConverts;
    }
  }
  const Transform* built = nullptr;
  const TransformResult result = BuildTransform(source, target, intent, layout, &built);
  if (result != TransformResult::kConverts) return result;

  // Cached with copies of the key's bytes; without them it is the lease's alone.
  lease.transform = built;
  if (!CopyBytes(key.sourceBytes)) return result;
  if (!CopyBytes(key.targetBytes)) {
    HeapRelease(const_cast<std::uint8_t*>(key.sourceBytes.bytes));
    return result;
  }
  Entry evicted{};
  bool keptOurs = false;
  {
    platform::ShortLockHolder hold(gCache.lock);
    if (Entry* found = FindLocked(key)) {
      // Another request built the same meanwhile: share its transform.
      TakeLocked(found, lease);
    } else if (Entry* slot = SlotLocked(evicted)) {
      *slot = Entry{built, key, 0, 0};
      TakeLocked(slot, lease);
      keptOurs = true;
    }
  }
  if (evicted.transform != nullptr) ReleaseEntryContents(evicted);
  if (!keptOurs) {
    ReleaseCopies(key);
    if (lease.entry != nullptr) ReleaseTransform(built);
  }
  return result;
}

void ReturnTransform(TransformLease& lease) {
  if (lease.transform == nullptr) return;
  if (lease.entry == nullptr) {
    ReleaseTransform(lease.transform);
  } else {
    platform::ShortLockHolder hold(gCache.lock);
    --static_cast<Entry*>(lease.entry)->leases;
  }
  lease = TransformLease{};
}

std::size_t EmptyTransformCache() {
  Entry released[kCachedTransforms] = {};
  std::size_t held = 0;
  {
    platform::ShortLockHolder hold(gCache.lock);
    for (std::size_t i = 0; i < kCachedTransforms; ++i) {
      Entry& entry = gCache.entries[i];
      if (entry.transform == nullptr) continue;
      if (entry.leases != 0) {
        ++held;
        continue;
      }
      released[i] = entry;
      entry.transform = nullptr;
    }
  }
  for (Entry& entry : released) {
    if (entry.transform != nullptr) ReleaseEntryContents(entry);
  }
  return held;
}

std::size_t CachedTransforms() {
  platform::ShortLockHolder hold(gCache.lock);
  std::size_t count = 0;
  for (const Entry& entry : gCache.entries) count += entry.transform != nullptr;
  return count;
}

}  // namespace tavik::colour
