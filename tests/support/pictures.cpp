/*
 * Locates the PNG pictures that tests read and loads files into memory, with both root folders
 * fixed at build time by macros.
 */
#include "tests/support/pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tavik::test {

std::string PicturesDir() { return TAVIK_PICTURES_DIR; }
std::string SourceDir() { return TAVIK_SOURCE_DIR; }

std::vector<std::string> PngFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  // With the error_code overloads, a failed open or step ends the loop and is reported below as a
  // test failure instead of being thrown.
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".png") files.push_back(it->path().string());
  }
  if (error) ADD_FAILURE() << "cannot read the test pictures in " << folder << ": " << error.message();
  if (!error && files.empty()) ADD_FAILURE() << "no test pictures in " << folder;
  // Directory iteration order is unspecified, so sorting keeps the sequence repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tavik::test
