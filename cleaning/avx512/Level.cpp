// The masks built 64 bytes at a time and the kept units packed together in a register
// (AVX-512 BW and VBMI2), where the processor has them.
#include <cstring>

#include "cleaning/BitOps.h"
#include "cleaning/BlockRun.h"
#include "cleaning/Masks.h"

#if defined(RG_AVX512_EMULATION)
// The instructions emulated (the header it names), so that the tests of this level run on a
// processor without them.
#include RG_AVX512_EMULATION
#define RG_AVX512 1
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define RG_AVX512 1
#endif
#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 takes the undefined vectors inside some AVX-512 intrinsics for uninitialized ones
// (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace Cleaning::Detail {

#if RG_AVX512
namespace {

#if defined(RG_AVX512_EMULATION)
#define RG_TARGET
#define RG_INLINE inline
#else
#define RG_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,gfni,bmi,bmi2,popcnt")))
// The builders and packers inline into the loops that call them for every block.
#define RG_INLINE __attribute__((always_inline)) inline
#endif

// The classes of the units up to U+0020 by their value: bit 0 trimmed white space, bit 1
// outside the text set; one byte permute looks them up for a whole block.
struct TLowClasses {
  unsigned char Bits[64] = {};
  constexpr TLowClasses() {
    for (uint32_t c = 0; c <= 0x20; ++c) Bits[c] = (IsTrimmed(c) ? 1 : 0) | (IsNotText(c) ? 2 : 0);
  }
};
constexpr TLowClasses LowClasses;

RG_TARGET RG_INLINE TMasks Bytes(const char* p, size_t valid) {
  const __mmask64 keep = UnitRange(0, valid);
  // A whole block is loaded plainly; only a short one needs the masked load.
  const __m512i v = valid == 64 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(keep, p);
  const __m512i classes = _mm512_permutexvar_epi8(v, _mm512_loadu_si512(LowClasses.Bits));
  const __mmask64 low = _mm512_mask_cmple_epu8_mask(keep, v, _mm512_set1_epi8(0x20));
  TMasks m;
  m.Blank = _mm512_mask_cmpeq_epi8_mask(keep, v, _mm512_set1_epi8(' '));
  m.Lf = _mm512_mask_cmpeq_epi8_mask(keep, v, _mm512_set1_epi8('\n'));
  m.Cr = _mm512_mask_cmpeq_epi8_mask(keep, v, _mm512_set1_epi8('\r'));
  m.White = _mm512_mask_test_epi8_mask(low, classes, _mm512_set1_epi8(1));
  m.NotText = _mm512_mask_test_epi8_mask(low, classes, _mm512_set1_epi8(2));
  return m;
}

template <bool Little>
RG_TARGET RG_INLINE TMasks Units16(const char* p, size_t valid) {
  const __m512i swap =
      _mm512_set_epi8(62, 63, 60, 61, 58, 59, 56, 57, 54, 55, 52, 53, 50, 51, 48, 49, 46, 47, 44, 45, 42, 43, 40, 41,
                      38, 39, 36, 37, 34, 35, 32, 33, 30, 31, 28, 29, 26, 27, 24, 25, 22, 23, 20, 21, 18, 19, 16, 17,
                      14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  TMasks m;
  for (int h = 0; h < 2; ++h) {
    const size_t from = 32 * static_cast<size_t>(h);
    const __mmask32 keep =
        static_cast<__mmask32>(valid > from ? UnitRange(0, valid - from < 32 ? valid - from : 32) : 0);
    __m512i v = _mm512_maskz_loadu_epi16(keep, p + 2 * from);
    if (!Little) v = _mm512_shuffle_epi8(v, swap);
    auto put = [h](uint64_t& mask, __mmask32 bits) { mask |= static_cast<uint64_t>(bits) << (32 * h); };
    put(m.Blank, _mm512_mask_cmpeq_epi16_mask(keep, v, _mm512_set1_epi16(' ')));
    put(m.Lf, _mm512_mask_cmpeq_epi16_mask(keep, v, _mm512_set1_epi16('\n')));
    put(m.Cr, _mm512_mask_cmpeq_epi16_mask(keep, v, _mm512_set1_epi16('\r')));
    put(m.White, _mm512_mask_cmple_epu16_mask(keep, v, _mm512_set1_epi16(0x20)) &
                     ~_mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(0x1B)));
    put(m.NotText,
        _mm512_mask_cmple_epu16_mask(keep, v, _mm512_set1_epi16(0x06)) |
            _mm512_mask_cmple_epu16_mask(keep, _mm512_sub_epi16(v, _mm512_set1_epi16(0x0E)), _mm512_set1_epi16(0x0B)) |
            _mm512_mask_cmple_epu16_mask(keep, _mm512_sub_epi16(v, _mm512_set1_epi16(0x1C)), _mm512_set1_epi16(0x03)));
  }
  return m;
}

// The kept units are packed in a register and stored with a mask, so nothing behind the kept
// units is written: out may be in itself, or lie before it.
RG_TARGET size_t Copy8(char* out, const char* in, size_t n, uint64_t drop) {
  const __mmask64 valid = UnitRange(0, n);
  const __mmask64 keep = valid & ~drop;
  const __m512i v = _mm512_maskz_loadu_epi8(valid, in);
  const size_t kept = static_cast<size_t>(_mm_popcnt_u64(keep));
  _mm512_mask_storeu_epi8(out, UnitRange(0, kept), _mm512_maskz_compress_epi8(keep, v));
  return kept;
}

RG_TARGET size_t Copy16(char* out, const char* in, size_t n, uint64_t drop) {
  size_t written = 0;
  // Both halves are loaded before anything is stored, for the same reason.
  const __mmask32 valid0 = static_cast<__mmask32>(UnitRange(0, n < 32 ? n : 32));
  const __mmask32 valid1 = static_cast<__mmask32>(n > 32 ? UnitRange(0, n - 32) : 0);
  const __m512i v0 = _mm512_maskz_loadu_epi16(valid0, in);
  const __m512i v1 = _mm512_maskz_loadu_epi16(valid1, in + 64);
  const __mmask32 keep0 = valid0 & ~static_cast<__mmask32>(drop);
  const __mmask32 keep1 = valid1 & ~static_cast<__mmask32>(drop >> 32);
  const size_t k0 = static_cast<size_t>(_mm_popcnt_u32(keep0)), k1 = static_cast<size_t>(_mm_popcnt_u32(keep1));
  const __m512i c0 = _mm512_maskz_compress_epi16(keep0, v0);
  const __m512i c1 = _mm512_maskz_compress_epi16(keep1, v1);
  _mm512_mask_storeu_epi16(out, static_cast<__mmask32>(UnitRange(0, k0)), c0);
  written = k0;
  _mm512_mask_storeu_epi16(out + 2 * written, static_cast<__mmask32>(UnitRange(0, k1)), c1);
  return written + k1;
}

// The whole register is stored: the caller leaves room for a block behind the kept units.
RG_TARGET RG_INLINE size_t Pack8(char* out, const char* in, uint64_t keep) {
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, _mm512_loadu_si512(in)));
  return static_cast<size_t>(_mm_popcnt_u64(keep));
}

RG_TARGET RG_INLINE size_t Pack16(char* out, const char* in, uint64_t keep) {
  const __mmask32 keep0 = static_cast<__mmask32>(keep), keep1 = static_cast<__mmask32>(keep >> 32);
  const size_t k0 = static_cast<size_t>(_mm_popcnt_u32(keep0));
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(keep0, _mm512_loadu_si512(in)));
  _mm512_storeu_si512(out + 2 * k0, _mm512_maskz_compress_epi16(keep1, _mm512_loadu_si512(in + 64)));
  return k0 + static_cast<size_t>(_mm_popcnt_u32(keep1));
}

// The blanks of a block with three blanks right before them, from the block and the same
// loaded one, two and three units earlier.
RG_TARGET RG_INLINE uint64_t Fourths8(const char* p) {
  const __m512i blank = _mm512_set1_epi8(' ');
  __mmask64 k = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), blank);
  for (int back = 1; back <= 3; ++back) k = _mm512_mask_cmpeq_epi8_mask(k, _mm512_loadu_si512(p - back), blank);
  return k;
}

template <bool Little>
RG_TARGET RG_INLINE uint64_t Fourths16(const char* p) {
  // Equality needs no swap: the blank as the bytes stand.
  const __m512i blank = _mm512_set1_epi16(Little ? 0x0020 : 0x2000);
  uint64_t bits = 0;
  for (int h = 0; h < 2; ++h) {
    const char* q = p + 64 * h;
    __mmask32 k = _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(q), blank);
    for (int back = 1; back <= 3; ++back) k = _mm512_mask_cmpeq_epi16_mask(k, _mm512_loadu_si512(q - 2 * back), blank);
    bits |= static_cast<uint64_t>(k) << (32 * h);
  }
  return bits;
}

#include "cleaning/MaskLoops.h"
#include "cleaning/avx512/Breaks.h"
#include "cleaning/BlockRunLoop.h"
#include "cleaning/avx512/BlockGroups.h"

// The compares fill five masks a block; the neighbours come from shifting them, with the top
// units of the block before carried in, so the logic runs on plain registers.
RG_TARGET size_t Plain(const char* p, size_t chunks, uint64_t& ends) {
  const __m512i lf = _mm512_set1_epi8('\n'), cr = _mm512_set1_epi8('\r'), bl = _mm512_set1_epi8(' ');
  const __m512i tab = _mm512_set1_epi8('\t'), limit = _mm512_set1_epi8(0x20);
  auto before = [](uint64_t mask, uint64_t previous, int k) { return (mask << k) | (previous >> (64 - k)); };
  // The three units before p, at the top of a block; the rest is neither loaded nor looked at.
  const __m512i back = _mm512_maskz_loadu_epi8(~uint64_t(0) << 61, p - 64);
  uint64_t pLf = _mm512_cmpeq_epi8_mask(back, lf), pCr = _mm512_cmpeq_epi8_mask(back, cr);
  uint64_t pBl = _mm512_cmpeq_epi8_mask(back, bl), pBr = pLf | pCr;
  uint64_t pO = _mm512_cmple_epu8_mask(back, limit) & ~pBr;
  uint64_t pE = pBr & (pBr << 1) & ~(pLf & (pCr << 1));
  size_t plain = 0;
  for (; plain < chunks; ++plain) {
    const char* const q = p + plain * PlainChunk;
    uint64_t fire = 0, n = 0;
    for (size_t k = 0; k < PlainChunk; k += 64) {
      const __m512i v = _mm512_loadu_si512(q + k);
      const uint64_t l = _mm512_cmpeq_epi8_mask(v, lf), c = _mm512_cmpeq_epi8_mask(v, cr);
      const uint64_t b = _mm512_cmpeq_epi8_mask(v, bl), t = _mm512_cmpeq_epi8_mask(v, tab);
      const uint64_t br = l | c, o = _mm512_cmple_epu8_mask(v, limit) & ~br;
      const uint64_t lfOfCrLf = l & before(c, pCr, 1);
      const uint64_t e = br & before(br, pBr, 1) & ~lfOfCrLf;
      fire |= (o & ~(b | t)) | (br & before(o, pO, 1)) | (o & before(br, pBr, 1)) |
              (b & before(b, pBl, 1) & before(b, pBl, 2) & before(b, pBl, 3)) |
              (e & (before(e, pE, 1) | before(e, pE, 2)));
      n += static_cast<uint64_t>(_mm_popcnt_u64(br & ~lfOfCrLf));
      pCr = c, pBl = b, pBr = br, pO = o, pE = e;
    }
    if (fire) break;
    ends += n;
  }
  return plain;
}

}  // namespace

const TLevelOps Avx512Ops = {
    {Bytes, Units16<true>, Units16<false>},
    RG_LOOPS(Bytes, Units16<true>, Units16<false>),
    {Copy8, Copy16},
    {Pack8, Pack16},
    Plain,
    RG_BLOCK_RUNS(Bytes, Units16<true>, Units16<false>, Pack8, Pack16, THardBits, false, Fourths8, Fourths16<true>,
                  Fourths16<false>, GroupsOf8<false>, GroupsOf8<true>),
    {PackBreaks8, PackBreaks16<true>, PackBreaks16<false>}};

bool CpuHasAvx512() {
#if defined(RG_AVX512_EMULATION)
  return true;
#else
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("gfni") &&
                          __builtin_cpu_supports("bmi2");
  return has;
#endif
}
#else
const TLevelOps Avx512Ops = PortableOps;
bool CpuHasAvx512() { return false; }
#endif

}  // namespace Cleaning::Detail
