// ICC profiles for the colour engine's tests, the benchmark and the fuzz seeds, made in code
// with Little CMS (its default context, so that the backend's counts see none of it) and saved
// as the bytes a PNG's iCCP chunk would carry.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "colour/spaces.h"

namespace tavik::test {

using ProfileBytes = std::vector<std::uint8_t>;

// The bytes of `profile` at ICC version `version` (2.1 or 4.3); closes the profile.
ProfileBytes SavedProfile(cmsHPROFILE profile, double version);

// Matrix-and-curves RGB profiles: their primaries, white and curves.
ProfileBytes DisplayP3Profile(double version = 4.3);  // DCI-P3 primaries, D65, sRGB's curve
ProfileBytes AdobeRgbLikeProfile();                    // Adobe RGB (1998) primaries, D65, gamma 563/256
ProfileBytes ProPhotoLikeProfile();                    // ROMM primaries, D50, gamma 1.8
ProfileBytes SrgbVersion4Profile();                    // Little CMS's sRGB, written as version 4
ProfileBytes GreyGamma18Profile();                     // GRAY, D50, gamma 1.8
// A matrix-and-curves profile whose curves are 'curv' tables of `points` entries (sRGB's curve
// sampled), as older profiles carry them.
ProfileBytes TabulatedCurveProfile(int points);
// An RGB display profile whose colours go through lookup tables (A2B0, B2A0) of `grid` points
// a side, with 8-bit (`precision` 1) or 16-bit (2) entries, over Display P3's colorimetry
// (Lab connection space).
ProfileBytes TableBasedProfile(int grid, int precision = 2);
// A table-based RGB input profile (A2B0 alone) of `grid` points a side with 8-bit entries and
// colours of no meaning, to see that the size of its tables bounds time and memory.
ProfileBytes LargestTableProfile(int grid);

// Profiles the engine must refuse as a source or target.
ProfileBytes CmykProfile();        // an output profile of four colorants
ProfileBytes LabProfile();         // an abstract Lab profile
ProfileBytes CurvesOnlyRgbProfile();  // RGB with curves but no colorants and no tables

// The engine's source or target of a profile's bytes (which must outlive them).
colour::Source ProfileSourceOf(const ProfileBytes& bytes, bool grey = false);
colour::Target ProfileTargetOf(const ProfileBytes& bytes);

// A named fixture for tables of cases.
struct NamedProfile {
  std::string name;
  ProfileBytes bytes;
  bool grey;
};
// The matrix-and-curves fixtures above, each with the samples it takes.
std::vector<NamedProfile> MatrixShaperFixtures();

}  // namespace tavik::test
