// Where the test pictures are (tests/pictures in the source tree), and reading a file whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::test {

// The test pictures: tests/pictures of the source tree, with pngsuite/ and testpngs/.
std::string PicturesDir();
// The project's source folder.
std::string SourceDir();
// Every file name ending in .png below `folder` (recursively), sorted. A folder that does not
// exist, or holds no picture, fails the running test with its path: a test never passes by
// finding nothing to check.
std::vector<std::string> PngFilesIn(const std::string& folder);
// The whole file, or an empty vector when it cannot be read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

}  // namespace tavik::test
