// Text looked at 64 code units at a time, as masks with one bit a unit, and the choice of the
// instructions that build them.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/NotText.h"

namespace Cleaning {

// The masks of up to 64 units; no bit is set for a unit behind the valid ones.
struct TMasks {
  uint64_t Lf = 0, Cr = 0;
  uint64_t White = 0;    // what trimming removes: U+0000 to U+0020 but ESC, line breaks included
  uint64_t Blank = 0;    // U+0020
  uint64_t NotText = 0;  // U+0000..U+0006, U+000E..U+0019, U+001C..U+001F
  uint64_t Breaks() const { return Lf | Cr; }
};

// How a file's text is made of units: bytes, or 16-bit units in either order.
enum class TUnits { Bytes, Utf16LE, Utf16BE };
constexpr size_t UnitSize(TUnits u) { return u == TUnits::Bytes ? 1 : 2; }

// The instructions the masks and copies are made with. Every level gives the same results.
enum class TVectorLevel { Portable, Avx2, Avx512 };

// Whether this processor can run a level and the build lets the program use it.
bool Supported(TVectorLevel level);
// The widest level the build lets the program use: the one RANDGLATT_VECTOR_LEVEL names, or
// AVX-512 where it names none.
TVectorLevel VectorLevelCap();
// The fastest supported level; the one in use unless another was chosen.
TVectorLevel BestVectorLevel();
TVectorLevel ActiveVectorLevel();
// Chooses the level for all that follows; an unsupported one is refused and the active level
// stays. Returns whether it was taken.
bool SetVectorLevel(TVectorLevel level);
const char* VectorLevelName(TVectorLevel level);

// Builds the masks of the valid (0 to 64) units from p on, at the active level.
TMasks BuildMasks(TUnits units, const char* p, size_t valid);
// The masks of units units from p on, block after block into out (the last block may be short).
void BuildMaskRun(TUnits units, const char* p, size_t count, TMasks* out);
// Copies the n (at most 64) units from in to out, leaving out the ones whose bit is set in
// drop; returns the number of units written. out may not overlap in behind out's end.
size_t CopyKept(TUnits units, char* out, const char* in, size_t n, uint64_t drop);
// Packs the units of a block whose bit is set in keep to the start of out and returns their
// number. Reads 64 units from in and may write 64 units at out, whatever keep holds.
size_t PackKept(TUnits units, char* out, const char* in, uint64_t keep);
// Whether the active level has the bit deposit and extract instructions (BMI2).
bool HasBitDeposit();

// Looks at chunks of 256 bytes from p on (the three bytes before p must be readable and belong
// to the text) and returns how many of them, from the first on, are plainly tidy text: none of
// their bytes can make the tidy check or the text set object, that is no white space other
// than blank or tab next to nothing but text, no blank or tab next to a line break, no four
// blanks in a row, no empty line right behind another and no unit outside the text set (tabs
// aside, any other control unit counts as an objection). Adds the line ends of the
// plain chunks (every break but the LF of a CR LF) to ends. A chunk found not plain says only
// that the exact check must look.
size_t PlainChunks(const char* p, size_t chunks, uint64_t& ends);
constexpr size_t PlainChunk = 256;

// The number of set bits, without relying on an instruction the base target may lack.
constexpr uint64_t Ones(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (x * 0x0101010101010101ull) >> 56;
}

// The blanks that have three blanks right before them: the ones the blank reduction drops.
// history holds the blanks before the block, the last unit at the top.
constexpr uint64_t DroppedBlanks(uint64_t blank, uint64_t history) {
  return blank & ((blank << 1) | (history >> 63)) & ((blank << 2) | (history >> 62)) & ((blank << 3) | (history >> 61));
}

// The mask of the units [from, to) of a block (0 <= from <= to <= 64).
constexpr uint64_t UnitRange(size_t from, size_t to) {
  const uint64_t upper = to >= 64 ? ~uint64_t(0) : (uint64_t(1) << to) - 1;
  const uint64_t lower = from >= 64 ? ~uint64_t(0) : (uint64_t(1) << from) - 1;
  return upper & ~lower;
}

// Whether a unit value is outside the text set.
constexpr bool IsNotText(uint32_t c) { return NotText::IsNotTextUnit(c); }
// Whether trimming removes a unit: U+0000 to U+0020, but ESC, which starts a colour sequence.
constexpr bool IsTrimmed(uint32_t c) { return NotText::IsTrimmedUnit(c); }

struct TBlockRun;
// The line break the block cleaner writes: the order of TLevelOps::Run.
enum class TWrittenBreak { Lf, Cr, CrLf };

namespace Detail {
// One set of builders per vector level (each level's folder: portable/, avx2/, avx512/).
struct TLevelOps {
  TMasks (*Build[3])(const char* p, size_t valid);
  void (*BuildRun[3])(const char* p, size_t count, TMasks* out);
  size_t (*Copy[2])(char* out, const char* in, size_t n, uint64_t drop);  // bytes, 16-bit units
  size_t (*Pack[2])(char* out, const char* in, uint64_t keep);
  size_t (*Plain)(const char* p, size_t chunks, uint64_t& ends);
  size_t (*Run[3][3])(const char* in, size_t blocks, char* out, TBlockRun& state, size_t& written);
  size_t (*PackBreaks[3])(char* out, const char* in, uint64_t keep, uint64_t doubled);
};
size_t PlainChunksScalar(const char* p, size_t chunks, uint64_t& ends);
extern const TLevelOps PortableOps;
extern const TLevelOps Avx2Ops;
extern const TLevelOps Avx512Ops;
// The level in use: none until the cleaner is first used (or a level is set), then chosen.
extern std::atomic<const TLevelOps*> Active;
const TLevelOps& ChooseLevel();
inline const TLevelOps& Ops() {
  const TLevelOps* ops = Active.load(std::memory_order_relaxed);
  return ops != nullptr ? *ops : ChooseLevel();
}
bool CpuHasAvx2();
template <size_t Size>
size_t CopyPortable(char* out, const char* in, size_t n, uint64_t drop);
bool CpuHasAvx512();
}  // namespace Detail

inline TMasks BuildMasks(TUnits units, const char* p, size_t valid) {
  return Detail::Ops().Build[static_cast<int>(units)](p, valid);
}
inline void BuildMaskRun(TUnits units, const char* p, size_t count, TMasks* out) {
  Detail::Ops().BuildRun[static_cast<int>(units)](p, count, out);
}
inline size_t PlainChunks(const char* p, size_t chunks, uint64_t& ends) { return Detail::Ops().Plain(p, chunks, ends); }
inline size_t CopyKept(TUnits units, char* out, const char* in, size_t n, uint64_t drop) {
  return Detail::Ops().Copy[units == TUnits::Bytes ? 0 : 1](out, in, n, drop);
}
inline size_t PackKept(TUnits units, char* out, const char* in, uint64_t keep) {
  return Detail::Ops().Pack[units == TUnits::Bytes ? 0 : 1](out, in, keep);
}
// PackKept, with each unit of doubled (a subset of keep) written as a CR LF pair instead; out
// has room for 128 units and one block more.
inline size_t PackKeptBreaks(TUnits units, char* out, const char* in, uint64_t keep, uint64_t doubled) {
  return Detail::Ops().PackBreaks[static_cast<int>(units)](out, in, keep, doubled);
}
inline bool HasBitDeposit() { return &Detail::Ops() != &Detail::PortableOps; }

}  // namespace Cleaning
