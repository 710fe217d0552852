// Line ends written in another break than the text's own: a lone line end put out as CR LF
// while a block's kept units are packed, and a kept CR or LF put out as the other unit. Plain
// loops, for every level: each level's own packer writes the same.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Bytes bytes (a multiple of 32) copied in registers as wide as the caller's instructions have:
// a plain copy of that size goes 16 bytes at a time.
template <size_t Bytes>
inline void CopyWide(char* out, const char* in) {
#if defined(__GNUC__) || defined(__clang__)
  typedef char TChunk __attribute__((vector_size(32), aligned(1), may_alias));
  for (size_t i = 0; i < Bytes; i += 32) *reinterpret_cast<TChunk*>(out + i) = *reinterpret_cast<const TChunk*>(in + i);
#else
  std::memcpy(out, in, Bytes);
#endif
}

// A block whose units all stay, each unit of doubled (a lone line end) as CR LF: the stretches
// between them copied whole, each in a copy of a block's size that the next one overwrites in
// part. Up to two such units, as most blocks of text have, take no branch (a copy behind the
// block's end, or a pair there, is overwritten by what comes next). Reads a block from in and
// up to a block behind it, writes up to a block behind the units it returns the number of.
template <size_t Size, bool Little>
inline size_t ExpandWhole(char* out, const char* in, uint64_t doubled) {
  char* o = out;
  size_t pos = 0;
  if (Ones(doubled) <= 2) {
    const uint64_t second = doubled & (doubled - 1);
    const size_t at = static_cast<size_t>(std::countr_zero(doubled));  // 64 where there is none
    const size_t next = static_cast<size_t>(std::countr_zero(second));
    CopyWide<64 * Size>(o, in);
    o += at * Size;
    PutCrLf<Size, Little>(o);
    o += doubled ? 2 * Size : 0;
    pos = at < 64 ? at + 1 : 64;
    CopyWide<64 * Size>(o, in + pos * Size);
    o += (next - pos) * Size;
    PutCrLf<Size, Little>(o);
    o += second ? 2 * Size : 0;
    pos = next < 64 ? next + 1 : 64;
  } else {
    for (; doubled; doubled &= doubled - 1) {
      const size_t at = static_cast<size_t>(std::countr_zero(doubled));
      CopyWide<64 * Size>(o, in + pos * Size);
      o += (at - pos) * Size;
      PutCrLf<Size, Little>(o);
      o += 2 * Size;
      pos = at + 1;
    }
  }
  CopyWide<64 * Size>(o, in + pos * Size);
  return static_cast<size_t>(o - out) / Size + 64 - pos;
}

}  // namespace Cleaning::Detail
