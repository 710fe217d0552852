// Tests that run once at every vector level: a level this processor cannot run is skipped, by
// its name, and never counted as passed.
#pragma once

#include <gtest/gtest.h>

#include "Masks.h"

class TEveryLevel : public ::testing::TestWithParam<CleanKernel::TVectorLevel> {
 protected:
  void SetUp() override {
    if (!CleanKernel::Supported(GetParam())) {
      GTEST_SKIP() << CleanKernel::VectorLevelName(GetParam()) << ": this processor cannot run it";
    }
    FPrevious = CleanKernel::ActiveVectorLevel();
    ASSERT_TRUE(CleanKernel::SetVectorLevel(GetParam()));
  }
  void TearDown() override { CleanKernel::SetVectorLevel(FPrevious); }

 private:
  CleanKernel::TVectorLevel FPrevious = CleanKernel::TVectorLevel::Portable;
};

#define RG_AT_EVERY_LEVEL(Suite)                                                                          \
  INSTANTIATE_TEST_SUITE_P(Level, Suite,                                                                  \
                           ::testing::Values(CleanKernel::TVectorLevel::Portable, CleanKernel::TVectorLevel::Avx2, \
                                             CleanKernel::TVectorLevel::Avx512),                          \
                           [](const auto& info) { return std::string(CleanKernel::VectorLevelName(info.param)); })
