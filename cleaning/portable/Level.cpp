// The masks and copies without any instruction beyond the base of the target (SSE2 on x86-64).
#include <algorithm>
#include <cstring>

#include "cleaning/BitOps.h"
#include "cleaning/BlockRun.h"
#include "cleaning/Masks.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RG_SSE2 1
#endif

namespace Cleaning::Detail {

namespace {

inline void SetUnit(TMasks& m, uint32_t c, int k) {
  const uint64_t bit = uint64_t(1) << k;
  if (c == ' ') m.Blank |= bit;
  if (c == '\n') m.Lf |= bit;
  if (c == '\r') m.Cr |= bit;
  if (IsTrimmed(c)) m.White |= bit;
  if (IsNotText(c)) m.NotText |= bit;
}

TMasks Bytes(const char* p, size_t valid) {
  TMasks m;
#if RG_SSE2
  if (valid == 64) {
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), blank = _mm_set1_epi8(' ');
    const __m128i limit = _mm_set1_epi8(0x20), esc = _mm_set1_epi8(0x1B);
    auto le = [](__m128i v, __m128i l) { return _mm_cmpeq_epi8(_mm_min_epu8(v, l), v); };  // v <= l
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      auto bits = [k](__m128i x) {
        return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(x))) << (16 * k);
      };
      m.Blank |= bits(_mm_cmpeq_epi8(v, blank));
      m.Lf |= bits(_mm_cmpeq_epi8(v, lf));
      m.Cr |= bits(_mm_cmpeq_epi8(v, cr));
      m.White |= bits(_mm_andnot_si128(_mm_cmpeq_epi8(v, esc), le(v, limit)));
      m.NotText |= bits(NotText::Bytes(v));
    }
    return m;
  }
#endif
  for (size_t k = 0; k < valid; ++k) SetUnit(m, static_cast<unsigned char>(p[k]), static_cast<int>(k));
  return m;
}

template <bool Little>
TMasks Units16(const char* p, size_t valid) {
  TMasks m;
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  for (size_t k = 0; k < valid; ++k) {
    const uint32_t c = Little ? (b[2 * k] | (b[2 * k + 1] << 8)) : ((b[2 * k] << 8) | b[2 * k + 1]);
    SetUnit(m, c, static_cast<int>(k));
  }
  return m;
}

#define RG_TARGET
#include "cleaning/MaskLoops.h"
#undef RG_TARGET

}  // namespace

// Copies what lies between the runs of dropped units.
template <size_t Size>
size_t CopyPortable(char* out, const char* in, size_t n, uint64_t drop) {
  drop &= UnitRange(0, n);
  if (drop == 0) {
    std::memmove(out, in, n * Size);
    return n;
  }
  size_t o = 0, pos = 0;
  while (drop) {
    const size_t z = static_cast<size_t>(std::countr_zero(drop));
    std::memmove(out + o * Size, in + pos * Size, (z - pos) * Size);
    o += z - pos;
    const uint64_t rest = ~(drop >> z);
    const size_t ones = rest ? static_cast<size_t>(std::countr_zero(rest)) : 64 - z;
    pos = z + ones;
    drop = pos >= 64 ? 0 : drop & (~uint64_t(0) << pos);
  }
  if (pos < n) {
    std::memmove(out + o * Size, in + pos * Size, (n - pos) * Size);
    o += n - pos;
  }
  return o;
}
namespace {
// One unit after the other: the test as it reads, for targets without SSE2.
bool PlainChunkScalar(const char* p, uint64_t& ends) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  auto br = [b](ptrdiff_t i) { return b[i] == '\n' || b[i] == '\r'; };
  auto other = [b, br](ptrdiff_t i) { return b[i] <= 0x20 && !br(i); };  // white space within a line
  auto blank = [b](ptrdiff_t i) { return b[i] == ' '; };
  auto empty = [b, br](ptrdiff_t i) { return br(i) && br(i - 1) && !(b[i] == '\n' && b[i - 1] == '\r'); };
  uint64_t n = 0;
  for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(PlainChunk); ++i) {
    if (other(i) && !blank(i) && b[i] != '\t') return false;
    if ((br(i) && other(i - 1)) || (other(i) && br(i - 1))) return false;
    if (blank(i) && blank(i - 1) && blank(i - 2) && blank(i - 3)) return false;
    if (empty(i) && (empty(i - 1) || empty(i - 2))) return false;
    if (br(i) && !(b[i] == '\n' && b[i - 1] == '\r')) ++n;
  }
  ends += n;
  return true;
}
}  // namespace

size_t PlainChunksScalar(const char* p, size_t chunks, uint64_t& ends) {
  return PlainChunksOf<PlainChunkScalar>(p, chunks, ends);
}

#if RG_SSE2
namespace {
bool PlainChunkSse2(const char* p, uint64_t& ends) {
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), bl = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t'), limit = _mm_set1_epi8(0x20);
  auto le = [](__m128i v, __m128i l) { return _mm_cmpeq_epi8(_mm_min_epu8(v, l), v); };
  __m128i fire = _mm_setzero_si128();
  uint64_t n = 0;
  for (size_t k = 0; k < PlainChunk; k += 16) {
    // vN holds the units N places before the ones of v0.
    auto at = [p, k](int back) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - back)); };
    const __m128i v0 = at(0), v1 = at(1), v2 = at(2), v3 = at(3);
    const __m128i lf0 = _mm_cmpeq_epi8(v0, lf), lf1 = _mm_cmpeq_epi8(v1, lf), lf2 = _mm_cmpeq_epi8(v2, lf);
    const __m128i cr1 = _mm_cmpeq_epi8(v1, cr), cr2 = _mm_cmpeq_epi8(v2, cr), cr3 = _mm_cmpeq_epi8(v3, cr);
    const __m128i br0 = _mm_or_si128(lf0, _mm_cmpeq_epi8(v0, cr)), br1 = _mm_or_si128(lf1, cr1);
    const __m128i br2 = _mm_or_si128(lf2, cr2), br3 = _mm_or_si128(_mm_cmpeq_epi8(v3, lf), cr3);
    const __m128i low0 = le(v0, limit), o0 = _mm_andnot_si128(br0, low0);
    const __m128i o1 = _mm_andnot_si128(br1, le(v1, limit));
    const __m128i bl0 = _mm_cmpeq_epi8(v0, bl);
    const __m128i blanks = _mm_and_si128(_mm_and_si128(bl0, _mm_cmpeq_epi8(v1, bl)),
                                         _mm_and_si128(_mm_cmpeq_epi8(v2, bl), _mm_cmpeq_epi8(v3, bl)));
    const __m128i other = _mm_andnot_si128(_mm_or_si128(bl0, _mm_cmpeq_epi8(v0, tab)), o0);
    const __m128i lfOfCrLf = _mm_and_si128(lf0, cr1);
    const __m128i e0 = _mm_andnot_si128(lfOfCrLf, _mm_and_si128(br0, br1));
    const __m128i e1 = _mm_andnot_si128(_mm_and_si128(lf1, cr2), _mm_and_si128(br1, br2));
    const __m128i e2 = _mm_andnot_si128(_mm_and_si128(lf2, cr3), _mm_and_si128(br2, br3));
    const __m128i next = _mm_or_si128(_mm_and_si128(br0, o1), _mm_and_si128(o0, br1));
    fire = _mm_or_si128(
        fire, _mm_or_si128(_mm_or_si128(other, next), _mm_or_si128(blanks, _mm_and_si128(e0, _mm_or_si128(e1, e2)))));
    n += Ones(static_cast<uint16_t>(_mm_movemask_epi8(_mm_andnot_si128(lfOfCrLf, br0))));
  }
  if (_mm_movemask_epi8(fire)) return false;
  ends += n;
  return true;
}
}  // namespace
#endif

template size_t CopyPortable<1>(char*, const char*, size_t, uint64_t);
template size_t CopyPortable<2>(char*, const char*, size_t, uint64_t);

namespace {
template <size_t Size>
size_t PackPortable(char* out, const char* in, uint64_t keep) {
  return CopyPortable<Size>(out, in, 64, ~keep);
}

size_t PackBreaks8(char* out, const char* in, uint64_t keep, uint64_t doubled) {
  return PackBreaksScalar<1, true>(out, in, keep, doubled);
}
template <bool Little>
size_t PackBreaks16(char* out, const char* in, uint64_t keep, uint64_t doubled) {
  return PackBreaksScalar<2, Little>(out, in, keep, doubled);
}

#define RG_TARGET
#include "cleaning/BlockRunLoop.h"
#undef RG_TARGET
}  // namespace

const TLevelOps PortableOps = {{Bytes, Units16<true>, Units16<false>},
                               RG_LOOPS(Bytes, Units16<true>, Units16<false>),
                               {CopyPortable<1>, CopyPortable<2>},
                               {PackPortable<1>, PackPortable<2>},
#if RG_SSE2
                               PlainChunksOf<PlainChunkSse2>,
#else
                               PlainChunksScalar,
#endif
                               RG_BLOCK_RUNS(Bytes, Units16<true>, Units16<false>, PackPortable<1>, PackPortable<2>,
                                             TSoftBits, true, nullptr, nullptr, nullptr, nullptr, nullptr),
                               {PackBreaks8, PackBreaks16<true>, PackBreaks16<false>}};

}  // namespace Cleaning::Detail
