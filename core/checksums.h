// Whether stored checksums are compared: the IHDR CRC, the chunk CRCs (when the request asks
// for them) and zlib's Adler-32 of the image data and of zTXt text.
//
// Only a fuzzing build turns them off (TAVIK_FUZZ_SKIP_CHECKSUMS): a mutated byte then still
// reaches the chunk walk, inflate and the pixel routines instead of stopping at the first
// checksum, which a fuzzer cannot forge. The CRCs are still computed, so that every path stays
// the one the product takes.
#pragma once

namespace tavik {

#ifdef TAVIK_FUZZ_SKIP_CHECKSUMS
inline constexpr bool kChecksumsVerified = false;
#else
inline constexpr bool kChecksumsVerified = true;
#endif

// True when a computed CRC may stand for the stored one.
constexpr bool CrcAccepted(unsigned long computed, unsigned long stored) {
  return !kChecksumsVerified || computed == stored;
}

}  // namespace tavik
