// Where the shared test pictures are, and reading a file whole.
#pragma once

#include <string>
#include <vector>
#include <cstdint>

namespace tavik::test {

// The shared corpus folder (../shared/corpus from the project's root).
std::string CorpusDir();
// The project's source folder.
std::string SourceDir();
// Every file name ending in .png below `folder` (recursively), sorted.
std::vector<std::string> PngFilesIn(const std::string& folder);
// The whole file, or an empty vector when it cannot be read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

}  // namespace tavik::test
