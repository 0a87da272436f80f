// The engine's use of Little CMS 2: a context whose memory is the module heap, the profiles of
// sources and targets, the matrix-and-curves reading of a profile that the kernels are built
// from, and the library's own transforms for everything else. Only colour/ includes this file
// (and lcms2.h).
#pragma once

#include <lcms2.h>

#include <cstdint>

#include "colour/spaces.h"
#include "platform/platform.h"

namespace tavik::colour {

// One transform's Little CMS context: every block the library allocates for the profiles and
// the transform made in it comes from the module heap and is listed here, and closing the
// context frees every block still listed. It must stay in place (the context points at it)
// until CloseLibraryContext.
struct LibraryContext {
  cmsContext context = nullptr;
  bool outOfMemory = false;  // an allocation the heap refused (not one refused for its size)
  void* blocks = nullptr;    // the blocks the library holds, a list through their headers
  platform::ShortLock lock;  // over the list and the flag
};
// False (nothing allocated, outOfMemory set) when the context cannot be made.
bool OpenLibraryContext(LibraryContext& library);
void CloseLibraryContext(LibraryContext& library);  // after everything made in it is freed

// The source's profile for samples of `bits` bits (8 or 16; cICP's narrow range depends on it),
// or null: no memory (library.outOfMemory), or a profile that is damaged (its header's size
// not the size of its bytes, among the rest), of a colour space
// other than the samples' (GRAY for grey samples, RGB otherwise), or of a class that cannot
// describe a picture (device link, abstract, named colour). A high dynamic range cICP source,
// which no profile can describe, gets an RGB profile of its primaries with linear curves: the
// kernels, which alone convert such sources, take its matrix.
cmsHPROFILE OpenSourceProfile(LibraryContext& library, const Source& source, int bits);
// The target's profile, or null: no memory, or not an RGB profile that can take colours from
// the profile connection space in `intent`.
cmsHPROFILE OpenTargetProfile(LibraryContext& library, const Target& target, std::uint32_t intent);

// A profile read as three tone curves and a matrix to the profile connection space (CIE XYZ,
// D50), as Little CMS reads a matrix-and-curves profile. A GRAY profile has one curve, and its
// column is the D50 white.
struct MatrixShaper {
  int channels;                // 1 or 3
  double toXyz[3][3];          // row: X, Y, Z; column: the channel
  const cmsToneCurve* curves[3];  // owned by the profile
};
// True where Little CMS would convert `profile` in `intent` by its matrix and curves in that
// direction (no lookup table for the intent, an XYZ connection space).
bool ReadMatrixShaper(cmsHPROFILE profile, std::uint32_t intent, bool asInput, MatrixShaper& shaper);

// The library's transform from the source profile's samples in `layout` to 8-bit B, G, R, with
// its default optimisation; null when it cannot be made.
cmsHTRANSFORM CreateLibraryTransform(LibraryContext& library, cmsHPROFILE source, cmsHPROFILE target,
                                     std::uint32_t intent, SampleLayout layout);
// Little CMS's format word of the layout's samples (big-endian 16-bit, alpha as an extra channel).
cmsUInt32Number LibraryFormatOf(SampleLayout layout);

}  // namespace tavik::colour
