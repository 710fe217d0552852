// Bit extract and deposit: the BMI2 instructions where the vector level has them (asm, so that
// no target attribute is needed), and loops of the same meaning where it does not.
#pragma once

#include <cstdint>

#include "cleaning/Masks.h"

namespace Cleaning {

struct TSoftBits {
  static uint64_t Count(uint64_t x) { return Ones(x); }
  static uint64_t Extract(uint64_t x, uint64_t mask) {
    uint64_t r = 0;
    for (uint64_t bit = 1; mask; mask &= mask - 1, bit <<= 1) {
      if (x & mask & -mask) r |= bit;
    }
    return r;
  }
  static uint64_t Deposit(uint64_t x, uint64_t mask) {
    uint64_t r = 0;
    for (uint64_t bit = 1; mask; mask &= mask - 1, bit <<= 1) {
      if (x & bit) r |= mask & -mask;
    }
    return r;
  }
};

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define RG_HARD_BITS 1
struct THardBits {
  static uint64_t Count(uint64_t x) {
    uint64_t r;
    __asm__("popcntq %1, %0" : "=r"(r) : "r"(x));
    return r;
  }
  static uint64_t Extract(uint64_t x, uint64_t mask) {
    uint64_t r;
    __asm__("pextq %2, %1, %0" : "=r"(r) : "r"(x), "r"(mask));
    return r;
  }
  static uint64_t Deposit(uint64_t x, uint64_t mask) {
    uint64_t r;
    __asm__("pdepq %2, %1, %0" : "=r"(r) : "r"(x), "r"(mask));
    return r;
  }
};
#else
using THardBits = TSoftBits;
#endif

}  // namespace Cleaning
