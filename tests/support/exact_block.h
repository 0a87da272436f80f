// A heap block of exactly the size asked for, filled with one byte, so that AddressSanitizer
// reports any access outside it: the bounds a routine promises are checked to the byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tavik::test {

class ExactBlock {
 public:
  ExactBlock(std::size_t size, std::uint8_t fill) : bytes_(new std::uint8_t[size]), size_(size) {
    std::memset(bytes_.get(), fill, size);
  }
  std::uint8_t* data() { return bytes_.get(); }
  std::vector<std::uint8_t> Contents() const { return {bytes_.get(), bytes_.get() + size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

}  // namespace tavik::test
