// The transforms that decodes share: a small cache keyed by everything a transform is built
// from (the source's and the target's kinds, fields and profile bytes, the intent, the sample
// layout), so that a viewer going through a folder of pictures with one profile builds its
// transform once. Bounded (kCachedTransforms entries, the least recently used one given up
// first) and thread-safe: lookups hold a short lock; a transform is built outside it, and one
// that a decode holds is never given up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/spaces.h"
#include "colour/transform.h"

namespace tavik::colour {

inline constexpr std::size_t kCachedTransforms = 8;

// A decode's hold on a transform, from AcquireTransform to ReturnTransform.
struct TransformLease {
  const Transform* transform = nullptr;
  void* entry = nullptr;  // the cache entry; null for a transform the lease owns alone
};

// The cached transform of this key, or a new one (cached where a slot is free or can be given
// up, or else the lease's own). kConverts with lease.transform set; another answer with the
// lease empty and nothing allocated (BuildTransform's answers).
TransformResult AcquireTransform(const Source& source, const Target& target, std::uint32_t intent, SampleLayout layout,
                                 TransformLease& lease);
// Ends the hold; the lease is empty afterwards. An empty lease is ignored.
void ReturnTransform(TransformLease& lease);

// Releases every cached transform that no lease holds: for the module's unloading, and for
// tests, which then see no block of the module heap left by a decode. Returns how many
// transforms stay cached (held by leases).
std::size_t EmptyTransformCache();

// How many transforms the cache holds now: for tests and the benchmark.
std::size_t CachedTransforms();

}  // namespace tavik::colour
