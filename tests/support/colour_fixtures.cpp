/*
 * Builds colour profiles in memory and hands them out as plain byte vectors. A builder gets a
 * Little CMS handle from RgbProfile, from one of the library's own constructors, or by writing
 * tags into an empty placeholder, then passes it to SavedProfile, which stamps the version,
 * serialises and closes it. Profiles with sampled tables go a step further: a transform to or from
 * Lab is read out node by node into a pipeline, which is written as a tag. Curves, pipelines and
 * transforms are freed on the way, so callers own nothing but bytes.
 */
#include "tests/support/colour_fixtures.h"

#include <cmath>
#include <tuple>

namespace tavik::test {
namespace {

cmsCIExyY Xy(double x, double y) { return cmsCIExyY{x, y, 1.0}; }

// Takes over `curve` and frees it once the profile has stored its own copies, so callers pass a
// freshly built curve and must not touch it again.
cmsHPROFILE RgbProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, cmsToneCurve* curve) {
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return profile;
}

cmsToneCurve* SrgbCurve() {
  // Parametric type 4 takes g, a, b, c, d: (a x + b)^g from d upwards and c x below. The pieces
  // meet at the break: 0.04045 / 12.92 and ((0.04045 + 0.055) / 1.055)^2.4 both give about
  // 0.00313.
  const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

const cmsCIExyYTRIPLE kP3Primaries{Xy(0.680, 0.320), Xy(0.265, 0.690), Xy(0.150, 0.060)};
const cmsCIExyY kD65 = Xy(0.3127, 0.3290);

// A lookup table of `grid` points a side, sampled from a transform between doubles. Lab goes
// through the tables in their float encoding: L / 100, (a + 128) / 255, (b + 128) / 255.
struct Sampling {
  cmsHTRANSFORM transform;
  bool labIn;
};
// Little CMS calls this for each grid node: it widens the 16-bit node to the transform's units,
// converts one pixel and packs the result back. Returning 0 would stop the sampling.
int SampleByTransform(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const auto& sampling = *static_cast<Sampling*>(cargo);
  double input[3] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0}, output[3];
  // TYPE_Lab_DBL wants real Lab units: code 65535 becomes L = 100, and code 32896 becomes 32896 /
  // 65535 * 255 - 128 = 0, a neutral a or b.
  if (sampling.labIn) input[0] *= 100, input[1] = input[1] * 255 - 128, input[2] = input[2] * 255 - 128;
  cmsDoTransform(sampling.transform, input, output, 1);
  if (!sampling.labIn) output[0] /= 100, output[1] = (output[1] + 128) / 255, output[2] = (output[2] + 128) / 255;
  // Clipping has to come before the cast: a Lab node can lie outside the RGB gamut, and a result
  // below 0 or above 1 would not fit in 16 bits.
  for (int i = 0; i < 3; ++i) out[i] = static_cast<cmsUInt16Number>(std::lround(std::fmin(std::fmax(output[i], 0.0), 1.0) * 65535));
  return 1;
}

// The caller frees the returned pipeline, which by then owns its three stages. `transform` stays
// the caller's.
cmsPipeline* SampledPipeline(cmsHTRANSFORM transform, bool labIn, int grid) {
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(grid), 3, 3, nullptr);
  Sampling sampling{transform, labIn};
  // Fills grid^3 nodes, 4913 for a grid of 17, with one transform call each. `sampling` can live
  // on the stack because the callback is not used after this call returns.
  cmsStageSampleCLut16bit(clut, SampleByTransform, &sampling, 0);
  // mAB's shape: A curves, the table, B curves (both identities here).
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  return pipeline;
}

}  // namespace

// Consumes `profile`, so a builder calls this last. The version goes in before the save because
// Little CMS picks the encoding of curves and tables by it.
ProfileBytes SavedProfile(cmsHPROFILE profile, double version) {
  cmsSetProfileVersion(profile, version);
  cmsUInt32Number size = 0;
  // Without a buffer the call only reports the size needed; the second call fills a vector of that
  // size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  ProfileBytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

ProfileBytes DisplayP3Profile(double version) { return SavedProfile(RgbProfile(kD65, kP3Primaries, SrgbCurve()), version); }

ProfileBytes AdobeRgbLikeProfile() {
  const cmsCIExyYTRIPLE primaries{Xy(0.64, 0.33), Xy(0.21, 0.71), Xy(0.15, 0.06)};
  // 563 / 256 = 2.19921875 fits exactly in the 8.8 fixed-point number in which a version 2 curve
  // keeps a lone gamma.
  return SavedProfile(RgbProfile(kD65, primaries, cmsBuildGamma(nullptr, 563.0 / 256)), 2.1);
}

ProfileBytes ProPhotoLikeProfile() {
  const cmsCIExyYTRIPLE primaries{Xy(0.7347, 0.2653), Xy(0.1596, 0.8404), Xy(0.0366, 0.0001)};
  return SavedProfile(RgbProfile(*cmsD50_xyY(), primaries, cmsBuildGamma(nullptr, 1.8)), 2.1);
}

ProfileBytes SrgbVersion4Profile() { return SavedProfile(cmsCreate_sRGBProfile(), 4.3); }

ProfileBytes GreyGamma18Profile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return SavedProfile(profile, 2.1);
}

// Needs at least 2 points, since the inputs are 1 / (points - 1) apart. With 1024 points, entry 0
// samples 0 and entry 1023 samples 1, stored as 65535.
ProfileBytes TabulatedCurveProfile(int points) {
  cmsToneCurve* srgb = SrgbCurve();
  std::vector<cmsUInt16Number> table(static_cast<std::size_t>(points));
  for (int i = 0; i < points; ++i) {
    const double value = cmsEvalToneCurveFloat(srgb, static_cast<cmsFloat32Number>(i / (points - 1.0)));
    table[static_cast<std::size_t>(i)] = static_cast<cmsUInt16Number>(std::lround(value * 65535));
  }
  cmsFreeToneCurve(srgb);
  return SavedProfile(RgbProfile(kD65, kP3Primaries, cmsBuildTabulatedToneCurve16(nullptr, points, table.data())), 2.1);
}

// Derives both directions from one matrix profile: RGB to Lab for A2B0, Lab to RGB for B2A0. Any
// `precision` other than 1 leaves 16-bit entries.
ProfileBytes TableBasedProfile(int grid, int precision) {
  cmsHPROFILE p3 = RgbProfile(kD65, kP3Primaries, SrgbCurve());
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // Without optimisation Little CMS evaluates the curves and matrix themselves, so no intermediate
  // table adds its own error to the nodes.
  cmsHTRANSFORM toLab = cmsCreateTransform(p3, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  cmsHTRANSFORM fromLab = cmsCreateTransform(lab, TYPE_Lab_DBL, p3, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(profile, cmsSigDisplayClass);
  cmsSetColorSpace(profile, cmsSigRgbData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  // `labIn` tells the sampler which side of the transform is Lab, so it must be true for the one
  // that starts from Lab.
  for (const auto& [tag, transform, labIn] : {std::tuple{cmsSigAToB0Tag, toLab, false}, std::tuple{cmsSigBToA0Tag, fromLab, true}}) {
    cmsPipeline* pipeline = SampledPipeline(transform, labIn, grid);
    // Has to be set before cmsWriteTag, which stores a copy of the pipeline as it then is.
    if (precision == 1) cmsPipelineSetSaveAs8bitsFlag(pipeline, TRUE);
    cmsWriteTag(profile, tag, pipeline);
    cmsPipelineFree(pipeline);
  }
  cmsDeleteTransform(toLab);
  cmsDeleteTransform(fromLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(p3);
  // Version 4: the tables as mAB and mBA, with 8-bit or 16-bit entries.
  return SavedProfile(profile, 4.3);
}

// The entries take 3 * grid^3 bytes: 107811 for a grid of 33, 823875 for 65. No transform runs, so
// each node costs little to fill.
ProfileBytes LargestTableProfile(int grid) {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(profile, cmsSigDisplayClass);
  cmsSetColorSpace(profile, cmsSigRgbData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  // Only the first input counts: it passes straight to L, while a and b stay constant. Capturing
  // nothing lets the lambda serve as a plain function pointer.
  const auto identity = [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> int {
    out[0] = in[0], out[1] = 0x8000, out[2] = 0x8000;
    return 1;
  };
  {
    const cmsTagSignature tag = cmsSigAToB0Tag;  // a source needs no other
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(grid), 3, 3, nullptr);
    cmsStageSampleCLut16bit(clut, identity, nullptr, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineSetSaveAs8bitsFlag(pipeline, TRUE);
    cmsWriteTag(profile, tag, pipeline);
    cmsPipelineFree(pipeline);
  }
  return SavedProfile(profile, 4.3);
}

ProfileBytes CmykProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  // Three points along each of four inputs make 81 nodes of 3 values. No sampler runs over them,
  // so the colours carry no meaning.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 3, 4, 3, nullptr));
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
  cmsPipelineFree(pipeline);
  return SavedProfile(profile, 2.1);
}

ProfileBytes LabProfile() { return SavedProfile(cmsCreateLab4Profile(nullptr), 4.3); }

ProfileBytes CurvesOnlyRgbProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(profile, cmsSigDisplayClass);
  cmsSetColorSpace(profile, cmsSigRgbData);
  cmsSetPCS(profile, cmsSigXYZData);
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  // Each write stores its own copy, so one curve serves three tags and is freed once.
  cmsWriteTag(profile, cmsSigRedTRCTag, curve);
  cmsWriteTag(profile, cmsSigGreenTRCTag, curve);
  cmsWriteTag(profile, cmsSigBlueTRCTag, curve);
  cmsFreeToneCurve(curve);
  return SavedProfile(profile, 2.1);
}

// Keeps a bare pointer into `bytes`, so a temporary vector, or one resized later, would leave it
// dangling.
colour::Source ProfileSourceOf(const ProfileBytes& bytes, bool grey) {
  colour::Source source;
  source.kind = colour::SourceKind::kProfile;
  source.grey = grey;
  source.profile = bytes.data();
  source.profileBytes = static_cast<std::uint32_t>(bytes.size());
  return source;
}

colour::Target ProfileTargetOf(const ProfileBytes& bytes) {
  colour::Target target;
  target.kind = colour::TargetKind::kProfile;
  target.profile = bytes.data();
  target.profileBytes = static_cast<std::uint32_t>(bytes.size());
  return target;
}

// Builds the profiles anew on each call. `grey` is true just for the single-channel profile.
std::vector<NamedProfile> MatrixShaperFixtures() {
  return {
      {"DisplayP3v4", DisplayP3Profile(4.3), false},
      {"DisplayP3v2", DisplayP3Profile(2.1), false},
      {"AdobeRgbLike", AdobeRgbLikeProfile(), false},
      {"ProPhotoLike", ProPhotoLikeProfile(), false},
      {"SrgbVersion4", SrgbVersion4Profile(), false},
      {"TabulatedCurves", TabulatedCurveProfile(1024), false},
      {"GreyGamma18", GreyGamma18Profile(), true},
  };
}

}  // namespace tavik::test
