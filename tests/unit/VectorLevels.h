// Tests that run once at every vector level: a level this processor cannot run, or one above
// the build's cap (RANDGLATT_VECTOR_LEVEL), is skipped, by its name, and never counted as passed.
#pragma once

#include <gtest/gtest.h>

#include "cleaning/Masks.h"

class TEveryLevel : public ::testing::TestWithParam<Cleaning::TVectorLevel> {
 protected:
  void SetUp() override {
    if (!Cleaning::Supported(GetParam())) {
      GTEST_SKIP() << Cleaning::VectorLevelName(GetParam())
                   << (GetParam() > Cleaning::VectorLevelCap() ? ": above this build's cap"
                                                               : ": this processor cannot run it");
    }
    FPrevious = Cleaning::ActiveVectorLevel();
    ASSERT_TRUE(Cleaning::SetVectorLevel(GetParam()));
  }
  void TearDown() override { Cleaning::SetVectorLevel(FPrevious); }

 private:
  Cleaning::TVectorLevel FPrevious = Cleaning::TVectorLevel::Portable;
};

#define RG_AT_EVERY_LEVEL(Suite)                                                                             \
  INSTANTIATE_TEST_SUITE_P(Level, Suite,                                                                     \
                           ::testing::Values(Cleaning::TVectorLevel::Portable, Cleaning::TVectorLevel::Avx2, \
                                             Cleaning::TVectorLevel::Avx512),                                \
                           [](const auto& info) { return std::string(Cleaning::VectorLevelName(info.param)); })
