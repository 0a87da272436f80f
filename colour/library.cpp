#include "colour/library.h"

#include <lcms2_plugin.h>

#include <array>
#include <cstring>

#include "colour/transfer.h"
#include "core/memory.h"
#include "platform/platform.h"

namespace tavik::colour {
namespace {

// ---- Memory: the module heap, through Little CMS's memory plug-in ---------------------------------
// Each block carries a header in front: its size, for the library's reallocation, and its place
// in its context's list of blocks, so that closing the context frees what the library itself
// failed to free (some of its failure paths leak). The header keeps the alignment the heap
// gives (8 or 16 bytes).
struct BlockHeader {
  BlockHeader* previous;
  BlockHeader* next;
  cmsUInt32Number size;
};
constexpr std::size_t kBlockHeaderBytes = (sizeof(BlockHeader) + 15) & ~std::size_t{15};
// The largest block the library may have: a lookup table of a profile of kLargestProfileBytes
// (png/colour_space.h, 8 MB) as 32-bit floats, with room. A larger request comes from a
// damaged profile and is refused without counting as memory running out.
constexpr cmsUInt32Number kLargestLibraryBlock = 64u << 20;

LibraryContext& LibraryOf(cmsContext context) { return *static_cast<LibraryContext*>(cmsGetContextUserData(context)); }

BlockHeader* HeaderOf(void* pointer) {
  return reinterpret_cast<BlockHeader*>(static_cast<std::uint8_t*>(pointer) - kBlockHeaderBytes);
}

void Unlink(LibraryContext& library, BlockHeader* header) {
  if (header->previous != nullptr) {
    header->previous->next = header->next;
  } else {
    library.blocks = header->next;
  }
  if (header->next != nullptr) header->next->previous = header->previous;
}

// Once the heap has refused a block, every later request of the context is refused too: the
// build has failed, and some of the library's paths would otherwise go on with what they got
// and use a stage they could not copy.
void* Allocate(cmsContext context, cmsUInt32Number size) {
  if (size > kLargestLibraryBlock) return nullptr;
  LibraryContext& library = LibraryOf(context);
  platform::ShortLockHolder hold(library.lock);
  if (library.outOfMemory) return nullptr;
  auto* block = static_cast<std::uint8_t*>(HeapAllocate(size + kBlockHeaderBytes));
  if (block == nullptr) {
    library.outOfMemory = true;
    return nullptr;
  }
  auto* header = reinterpret_cast<BlockHeader*>(block);
  *header = BlockHeader{nullptr, static_cast<BlockHeader*>(library.blocks), size};
  if (header->next != nullptr) header->next->previous = header;
  library.blocks = header;
  return block + kBlockHeaderBytes;
}

void Release(cmsContext context, void* pointer) {
  if (pointer == nullptr) return;
  LibraryContext& library = LibraryOf(context);
  BlockHeader* header = HeaderOf(pointer);
  {
    platform::ShortLockHolder hold(library.lock);
    Unlink(library, header);
  }
  HeapRelease(header);
}

void* Reallocate(cmsContext context, void* pointer, cmsUInt32Number size) {
  void* moved = Allocate(context, size);
  if (moved == nullptr || pointer == nullptr) return moved;
  const cmsUInt32Number old = HeaderOf(pointer)->size;
  std::memcpy(moved, pointer, old < size ? old : size);
  Release(context, pointer);
  return moved;
}

// ---- Locks: none needed ---------------------------------------------------------------------------
// The library locks a profile while it reads a tag, for profiles that threads share. Each of
// ours is read by the one thread that builds its transform and closed before the transform is
// used, so its lock need not lock; and Little CMS 2.14's own locks initialise a mutex whose
// block could not be allocated. A lock is therefore this one address, never allocated.
std::uint8_t gNoLock;
void* CreateNoLock(cmsContext) { return &gNoLock; }
void DestroyNoLock(cmsContext, void*) {}
cmsBool TakeNoLock(cmsContext, void*) { return TRUE; }
void ReleaseNoLock(cmsContext, void*) {}

// The library copies the functions into each context; the records themselves are never written.
cmsPluginMutex gNoLockPlugin = {{cmsPluginMagicNumber, 2060, cmsPluginMutexSig, nullptr},
                                CreateNoLock, DestroyNoLock, TakeNoLock, ReleaseNoLock};
cmsPluginMemHandler gModuleHeapPlugin = {
    {cmsPluginMagicNumber, 2060, cmsPluginMemHandlerSig, &gNoLockPlugin.base}, Allocate, Release, Reallocate, nullptr,
    nullptr, nullptr};

// ---- Profiles -----------------------------------------------------------------------------------------
cmsCIExyY WhiteOf(const Chromaticities& c) { return cmsCIExyY{c[0] / 100000.0, c[1] / 100000.0, 1.0}; }

cmsCIExyYTRIPLE PrimariesOf(const Chromaticities& c) {
  return cmsCIExyYTRIPLE{{c[2] / 100000.0, c[3] / 100000.0, 1.0},
                         {c[4] / 100000.0, c[5] / 100000.0, 1.0},
                         {c[6] / 100000.0, c[7] / 100000.0, 1.0}};
}

// sRGB's curve, as Little CMS's own sRGB profile has it.
cmsToneCurve* SrgbCurve(cmsContext context) {
  const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(context, 4, parameters);
}

// An SDR cICP transfer with its range, sampled over the code values of `bits` bits: the
// library's curves cannot clip a narrow range. (The kernels decode the codes themselves.)
constexpr int kSampledCurvePoints = 4096;
cmsToneCurve* CodePointCurve(cmsContext context, const Source& source, int bits) {
  const double largestCode = (std::uint32_t{1} << bits) - 1.0;
  cmsFloat32Number values[kSampledCurvePoints];
  for (int i = 0; i < kSampledCurvePoints; ++i) {
    const double code = largestCode * i / (kSampledCurvePoints - 1);
    const double signal = SignalOfCode(static_cast<std::uint32_t>(code + 0.5), bits, source.fullRange);
    values[i] = static_cast<cmsFloat32Number>(DecodeSdrSignal(source.transfer, signal));
  }
  return cmsBuildTabulatedToneCurveFloat(context, kSampledCurvePoints, values);
}

// A profile of the primaries and white of `chromaticities` and `curve` (one for all channels;
// a GRAY profile of the white alone for grey samples). The curve is freed here.
cmsHPROFILE ProfileOfCurve(cmsContext context, const Chromaticities& chromaticities, cmsToneCurve* curve, bool grey) {
  if (curve == nullptr) return nullptr;
  const cmsCIExyY white = WhiteOf(chromaticities);
  cmsHPROFILE profile = nullptr;
  if (grey) {
    profile = cmsCreateGrayProfileTHR(context, &white, curve);
  } else {
    const cmsCIExyYTRIPLE primaries = PrimariesOf(chromaticities);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    profile = cmsCreateRGBProfileTHR(context, &white, &primaries, curves);
  }
  cmsFreeToneCurve(curve);
  return profile;
}

bool ClassDescribesPictures(cmsProfileClassSignature deviceClass) {
  return deviceClass != cmsSigLinkClass && deviceClass != cmsSigAbstractClass && deviceClass != cmsSigNamedColorClass;
}

bool ConnectionSpaceKnown(cmsHPROFILE profile) {
  return cmsGetPCS(profile) == cmsSigXYZData || cmsGetPCS(profile) == cmsSigLabData;
}

// A profile whose header declares the size it has (png/ and the display profile's reader hold
// profiles to that, as PNG's reference decoder does); a cut or padded one is not taken.
constexpr std::uint32_t kProfileHeaderBytes = 128;
cmsHPROFILE ProfileOfBytes(cmsContext context, const std::uint8_t* bytes, std::uint32_t size) {
  if (bytes == nullptr || size < kProfileHeaderBytes) return nullptr;
  const std::uint32_t declared = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                 std::uint32_t{bytes[2]} << 8 | bytes[3];
  if (declared != size) return nullptr;
  return cmsOpenProfileFromMemTHR(context, bytes, size);
}

// The lookup-table tags Little CMS takes for an intent in each direction, before the matrix
// and curves: the intent's floating-point table, else its 16-bit one, else the perceptual one.
constexpr cmsTagSignature kDeviceToPcs[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigAToB1Tag};
constexpr cmsTagSignature kDeviceToPcsFloat[] = {cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigDToB3Tag};
constexpr cmsTagSignature kPcsToDevice[] = {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag, cmsSigBToA1Tag};
constexpr cmsTagSignature kPcsToDeviceFloat[] = {cmsSigBToD0Tag, cmsSigBToD1Tag, cmsSigBToD2Tag, cmsSigBToD3Tag};

bool UsesLookupTable(cmsHPROFILE profile, std::uint32_t intent, bool asInput) {
  const cmsTagSignature* tables = asInput ? kDeviceToPcs : kPcsToDevice;
  const cmsTagSignature* floatTables = asInput ? kDeviceToPcsFloat : kPcsToDeviceFloat;
  return cmsIsTag(profile, floatTables[intent]) || cmsIsTag(profile, tables[intent]) || cmsIsTag(profile, tables[0]);
}

}  // namespace

bool OpenLibraryContext(LibraryContext& library) {
  library.outOfMemory = false;
  library.context = cmsCreateContext(&gModuleHeapPlugin, &library);
  if (library.context == nullptr) library.outOfMemory = true;
  return library.context != nullptr;
}

void CloseLibraryContext(LibraryContext& library) {
  if (library.context != nullptr) cmsDeleteContext(library.context);
  library.context = nullptr;
  // What the library left behind.
  while (library.blocks != nullptr) {
    auto* header = static_cast<BlockHeader*>(library.blocks);
    library.blocks = header->next;
    HeapRelease(header);
  }
}

cmsHPROFILE OpenSourceProfile(LibraryContext& library, const Source& source, int bits) {
  cmsContext context = library.context;
  const bool hdr = source.kind == SourceKind::kCodePoints && IsHighDynamicRange(source.transfer);
  cmsHPROFILE profile = nullptr;
  switch (source.kind) {
    case SourceKind::kSrgb:
      profile = source.grey ? ProfileOfCurve(context, kSrgbChromaticities, SrgbCurve(context), true)
                            : cmsCreate_sRGBProfileTHR(context);
      break;
    case SourceKind::kProfile: profile = ProfileOfBytes(context, source.profile, source.profileBytes); break;
    case SourceKind::kGamma:
      if (source.gammaTimes100000 == 0) return nullptr;
      profile = ProfileOfCurve(context, source.chromaticities, cmsBuildGamma(context, 100000.0 / source.gammaTimes100000),
                               source.grey);
      break;
    case SourceKind::kCodePoints:
      if (!TransferDecoded(source.transfer)) return nullptr;
      profile = hdr ? ProfileOfCurve(context, source.chromaticities, cmsBuildGamma(context, 1.0), false)
                    : ProfileOfCurve(context, source.chromaticities, CodePointCurve(context, source, bits), source.grey);
      break;
  }
  if (profile == nullptr) return nullptr;
  const cmsColorSpaceSignature space = source.grey && !hdr ? cmsSigGrayData : cmsSigRgbData;
  if (cmsGetColorSpace(profile) != space || !ClassDescribesPictures(cmsGetDeviceClass(profile)) ||
      !ConnectionSpaceKnown(profile)) {
    cmsCloseProfile(profile);
    return nullptr;
  }
  return profile;
}

cmsHPROFILE OpenTargetProfile(LibraryContext& library, const Target& target, std::uint32_t intent) {
  cmsHPROFILE profile = target.kind == TargetKind::kSrgb ? cmsCreate_sRGBProfileTHR(library.context)
                                                         : ProfileOfBytes(library.context, target.profile, target.profileBytes);
  if (profile == nullptr) return nullptr;
  const cmsProfileClassSignature deviceClass = cmsGetDeviceClass(profile);
  const bool outputClass = deviceClass == cmsSigDisplayClass || deviceClass == cmsSigOutputClass ||
                           deviceClass == cmsSigColorSpaceClass;
  if (cmsGetColorSpace(profile) != cmsSigRgbData || !outputClass || !ConnectionSpaceKnown(profile) ||
      !cmsIsIntentSupported(profile, intent, LCMS_USED_AS_OUTPUT)) {
    cmsCloseProfile(profile);
    return nullptr;
  }
  return profile;
}

bool ReadMatrixShaper(cmsHPROFILE profile, std::uint32_t intent, bool asInput, MatrixShaper& shaper) {
  if (!cmsIsMatrixShaper(profile) || UsesLookupTable(profile, intent, asInput) || cmsGetPCS(profile) != cmsSigXYZData) {
    return false;
  }
  shaper = MatrixShaper{};
  if (cmsGetColorSpace(profile) == cmsSigGrayData) {
    const cmsCIEXYZ* white = cmsD50_XYZ();
    shaper.channels = 1;
    shaper.toXyz[0][0] = white->X;
    shaper.toXyz[1][0] = white->Y;
    shaper.toXyz[2][0] = white->Z;
    shaper.curves[0] = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGrayTRCTag));
    return shaper.curves[0] != nullptr;
  }
  constexpr cmsTagSignature kColorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  constexpr cmsTagSignature kCurves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  shaper.channels = 3;
  for (int c = 0; c < 3; ++c) {
    const auto* colorant = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, kColorants[c]));
    shaper.curves[c] = static_cast<const cmsToneCurve*>(cmsReadTag(profile, kCurves[c]));
    if (colorant == nullptr || shaper.curves[c] == nullptr) return false;
    shaper.toXyz[0][c] = colorant->X;
    shaper.toXyz[1][c] = colorant->Y;
    shaper.toXyz[2][c] = colorant->Z;
  }
  return true;
}

cmsUInt32Number LibraryFormatOf(SampleLayout layout) {
  switch (layout) {
    case SampleLayout::kGrey8: return TYPE_GRAY_8;
    case SampleLayout::kGreyAlpha8: return TYPE_GRAYA_8;
    case SampleLayout::kRgb8: return TYPE_RGB_8;
    case SampleLayout::kRgba8: return TYPE_RGBA_8;
    case SampleLayout::kGrey16: return TYPE_GRAY_16_SE;
    case SampleLayout::kGreyAlpha16: return TYPE_GRAYA_16_SE;
    case SampleLayout::kRgb16: return TYPE_RGB_16_SE;
    case SampleLayout::kRgba16: return TYPE_RGBA_16_SE;
  }
  return TYPE_RGB_8;
}

cmsHTRANSFORM CreateLibraryTransform(LibraryContext& library, cmsHPROFILE source, cmsHPROFILE target,
                                     std::uint32_t intent, SampleLayout layout) {
  // No cache of the last pixel: one transform serves several threads at once.
  return cmsCreateTransformTHR(library.context, source, LibraryFormatOf(layout), target, TYPE_BGR_8, intent,
                               cmsFLAGS_NOCACHE);
}

// LCMS_VERSION is major * 1000 + minor * 10 (2140 for 2.14).
constexpr std::array<char, 6> VersionText(int version) {
  const int major = version / 1000, minor = version / 10 % 100;
  std::array<char, 6> text{static_cast<char>('0' + major), '.'};
  std::size_t at = 2;
  if (minor >= 10) text[at++] = static_cast<char>('0' + minor / 10);
  text[at] = static_cast<char>('0' + minor % 10);
  return text;
}
static_assert(VersionText(2140)[3] == '4' && VersionText(2090)[2] == '9' && VersionText(2090)[3] == '\0');
constexpr std::array<char, 6> kLibraryVersion = VersionText(LCMS_VERSION);

const char* LibraryVersionText() { return kLibraryVersion.data(); }

}  // namespace tavik::colour
