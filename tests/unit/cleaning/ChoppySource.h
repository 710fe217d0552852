// Text handed to the streaming cleaner in pieces of a chosen length, so that they end anywhere;
// the moves back are counted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cleaning/StreamCleaner.h"

namespace CleanTest {

class TChoppySource : public Cleaning::TSource {
 public:
  TChoppySource(std::string_view bytes, size_t step) : FBytes(bytes), FStep(step) {}
  size_t Read(char* data, size_t size) override {
    const size_t n = std::min({size, FStep, FBytes.size() - FPos});
    std::memcpy(data, FBytes.data() + FPos, n);
    FPos += n;
    return n;
  }
  void Seek(uint64_t offset) override {
    ++Seeks;
    FPos = std::min<size_t>(offset, FBytes.size());
  }
  int Seeks = 0;

 private:
  std::string_view FBytes;
  size_t FStep;
  size_t FPos = 0;
};

}  // namespace CleanTest
