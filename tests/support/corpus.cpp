/*
 * Gives tests their input: two folders fixed at build time by macros, a recursive search for .png
 * files and a binary read of a whole file.
 */
#include "tests/support/corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavik::test {

std::string CorpusDir() { return TAVIK_CORPUS_DIR; }
std::string SourceDir() { return TAVIK_SOURCE_DIR; }

std::vector<std::string> PngFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".png") {
      files.push_back(entry.path().string());
    }
  }
  // Directory iteration has no specified order; sorting makes it the same on every run.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tavik::test
