// Line ends written in another break than the text's own: a lone line end put out as CR LF
// while a block's kept units are packed, and a kept CR or LF put out as the other unit. Plain
// loops, for every level: each level's own packer writes the same.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "cleaning/Masks.h"

namespace Cleaning::Detail {

// A CR or an LF as the other one: in 16-bit units only the byte that is not 0 differs
// (0x0D ^ 0x0A), whichever the order.
template <size_t Size>
inline void SwapUnit(char* unit) {
  for (size_t b = 0; b < Size; ++b) unit[b] = static_cast<char>(unit[b] ^ (unit[b] != 0 ? 0x07 : 0));
}

// Turns each unit of swapped (a subset of keep) in the packed units at out into the other line
// end unit; the packed units are those of keep, in order.
template <size_t Size>
inline void SwapBreaks(char* out, uint64_t keep, uint64_t swapped) {
  for (; swapped; swapped &= swapped - 1) {
    const uint64_t below = (swapped & (0 - swapped)) - 1;
    SwapUnit<Size>(out + Ones(keep & below) * Size);
  }
}

// A CR LF pair in the text's units.
template <size_t Size, bool Little>
inline void PutCrLf(char* out) {
  if constexpr (Size == 1) {
    out[0] = '\r', out[1] = '\n';
  } else {
    const int low = Little ? 0 : 1;
    out[low] = '\r', out[1 - low] = '\0', out[2 + low] = '\n', out[3 - low] = '\0';
  }
}

// Packs the units of a block whose bit is set in keep to the start of out, as PackKept does,
// each unit of doubled (kept, a lone line end) as CR LF. Reads 64 units from in, writes at most
// 128 at out; returns their number.
template <size_t Size, bool Little>
size_t PackBreaksScalar(char* out, const char* in, uint64_t keep, uint64_t doubled) {
  size_t o = 0, pos = 0;
  for (; doubled; doubled &= doubled - 1) {
    const size_t at = static_cast<size_t>(std::countr_zero(doubled));
    o += CopyPortable<Size>(out + o * Size, in + pos * Size, at - pos, ~(keep >> pos));
    PutCrLf<Size, Little>(out + o * Size);
    o += 2;
    pos = at + 1;
  }
  if (pos < 64) o += CopyPortable<Size>(out + o * Size, in + pos * Size, 64 - pos, ~(keep >> pos));
  return o;
}

}  // namespace Cleaning::Detail
