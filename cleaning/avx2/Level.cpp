// The masks built 32 bytes at a time, where the processor has AVX2; a block's kept units packed
// by table-driven byte shuffles (AVX2 has no instruction that packs them), its block loop in
// BlockLoop.h. The copies that must not write behind the kept units are the portable ones.
#include <cstring>

#include "cleaning/BitOps.h"
#include "cleaning/BlockRun.h"
#include "cleaning/Masks.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define RG_AVX2 1
#endif

namespace Cleaning::Detail {

#if RG_AVX2
namespace {

#define RG_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))
// The builders and packers inline into the loops that call them for every block.
#define RG_INLINE __attribute__((always_inline)) inline
// The exact masks, only for blocks that plain text never holds.
#define RG_COLD __attribute__((noinline, cold))

RG_TARGET inline __m256i Le8(__m256i v, __m256i limit) { return _mm256_cmpeq_epi8(_mm256_min_epu8(v, limit), v); }
RG_TARGET inline __m256i Le16(__m256i v, __m256i limit) { return _mm256_cmpeq_epi16(_mm256_min_epu16(v, limit), v); }

// The masks made exactly, whatever the units.
RG_TARGET RG_COLD TMasks BytesExact(const char* p) {
  TMasks m;
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), blank = _mm256_set1_epi8(' ');
  const __m256i limit = _mm256_set1_epi8(0x20), l0 = _mm256_set1_epi8(0x06), esc = _mm256_set1_epi8(0x1B);
  const __m256i b1 = _mm256_set1_epi8(0x0E), l1 = _mm256_set1_epi8(0x0B);
  const __m256i b2 = _mm256_set1_epi8(0x1C), l2 = _mm256_set1_epi8(0x03);
  for (int k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    auto bits = [k](__m256i x) RG_TARGET {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(x))) << (32 * k);
    };
    m.Blank |= bits(_mm256_cmpeq_epi8(v, blank));
    m.Lf |= bits(_mm256_cmpeq_epi8(v, lf));
    m.Cr |= bits(_mm256_cmpeq_epi8(v, cr));
    m.White |= bits(_mm256_andnot_si256(_mm256_cmpeq_epi8(v, esc), Le8(v, limit)));
    m.NotText |= bits(
        _mm256_or_si256(Le8(v, l0), _mm256_or_si256(Le8(_mm256_sub_epi8(v, b1), l1), Le8(_mm256_sub_epi8(v, b2), l2))));
  }
  return m;
}

template <bool Little>
RG_TARGET RG_COLD TMasks Units16Exact(const char* p) {
  TMasks m;
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6, 9,
                                        8, 11, 10, 13, 12, 15, 14);
  const __m256i lf = _mm256_set1_epi16('\n'), cr = _mm256_set1_epi16('\r'), blank = _mm256_set1_epi16(' ');
  const __m256i limit = _mm256_set1_epi16(0x20), l0 = _mm256_set1_epi16(0x06), esc = _mm256_set1_epi16(0x1B);
  const __m256i b1 = _mm256_set1_epi16(0x0E), l1 = _mm256_set1_epi16(0x0B);
  const __m256i b2 = _mm256_set1_epi16(0x1C), l2 = _mm256_set1_epi16(0x03);
  // Two registers of 16 units give one 32-bit mask: packed to bytes, then the lanes in order.
  auto pack = [](__m256i a, __m256i b) RG_TARGET {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(packed)));
  };
  for (int k = 0; k < 2; ++k) {
    __m256i v[2];
    for (int h = 0; h < 2; ++h) {
      v[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k + 32 * h));
      if (!Little) v[h] = _mm256_shuffle_epi8(v[h], swap);
    }
    const int shift = 32 * k;
    m.Blank |= pack(_mm256_cmpeq_epi16(v[0], blank), _mm256_cmpeq_epi16(v[1], blank)) << shift;
    m.Lf |= pack(_mm256_cmpeq_epi16(v[0], lf), _mm256_cmpeq_epi16(v[1], lf)) << shift;
    m.Cr |= pack(_mm256_cmpeq_epi16(v[0], cr), _mm256_cmpeq_epi16(v[1], cr)) << shift;
    auto white = [&](__m256i x) RG_TARGET { return _mm256_andnot_si256(_mm256_cmpeq_epi16(x, esc), Le16(x, limit)); };
    m.White |= pack(white(v[0]), white(v[1])) << shift;
    auto notText = [&](__m256i x) RG_TARGET {
      return _mm256_or_si256(Le16(x, l0),
                             _mm256_or_si256(Le16(_mm256_sub_epi16(x, b1), l1), Le16(_mm256_sub_epi16(x, b2), l2)));
    };
    m.NotText |= pack(notText(v[0]), notText(v[1])) << shift;
  }
  return m;
}

// The masks of 32 units in v, one byte each (UTF-16 units above U+00FF clamped to 0xFF). They are
// exact unless some unit up to U+0020 is another than blank, tab, LF or CR, which plain text
// never holds: odd gets those units, and only then must the masks be made the long way (NotText,
// ESC). Four compares and a table lookup instead of a dozen range tests.
struct TQuick32 {
  uint32_t Lf, Cr, White, Blank;
  __m256i Odd;
};
RG_TARGET RG_INLINE TQuick32 Quick32(__m256i v) {
  const __m256i ordinary = _mm256_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1, ' ',
                                            -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1);
  auto bits = [](__m256i x) RG_TARGET { return static_cast<uint32_t>(_mm256_movemask_epi8(x)); };
  const __m256i white = Le8(v, _mm256_set1_epi8(0x20));
  // A unit whose low four bits index a table entry equal to it (a byte from 0x80 on gives 0).
  const __m256i odd = _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(ordinary, v), v), white);
  return {bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))), bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))),
          bits(white), bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '))), odd};
}

// The masks of the valid units of a block whose two halves narrow gives as bytes: the quick way
// above, the exact one where it does not hold.
template <TMasks (*Exact)(const char*), size_t Size, __m256i (*Narrow)(const char*)>
RG_TARGET RG_INLINE TMasks Masks64(const char* p, size_t valid) {
  alignas(32) char tail[64 * Size];
  if (valid < 64) {
    std::memset(tail, 'x', 64 * Size);
    std::memcpy(tail, p, valid * Size);
    p = tail;
  }
  const TQuick32 lo = Quick32(Narrow(p)), hi = Quick32(Narrow(p + 32 * Size));
  auto join = [](uint32_t l, uint32_t h) { return uint64_t(l) | (uint64_t(h) << 32); };
  const __m256i odd = _mm256_or_si256(lo.Odd, hi.Odd);
  TMasks m;
  if (_mm256_testz_si256(odd, odd)) [[likely]] {
    m.Lf = join(lo.Lf, hi.Lf), m.Cr = join(lo.Cr, hi.Cr), m.White = join(lo.White, hi.White);
    m.Blank = join(lo.Blank, hi.Blank);
  } else {
    m = Exact(p);
  }
  if (valid < 64) {
    const uint64_t keep = UnitRange(0, valid);
    m.Lf &= keep, m.Cr &= keep, m.White &= keep, m.Blank &= keep, m.NotText &= keep;
  }
  return m;
}

RG_TARGET RG_INLINE __m256i Load32(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// 32 16-bit units as bytes: each clamped to 0xFF, so that none above U+00FF looks like one the
// masks name, and packed (the pack interleaves the two registers' lanes; the permute puts them in
// order).
template <bool Little>
RG_TARGET RG_INLINE __m256i Narrow16(const char* p) {
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6, 9,
                                        8, 11, 10, 13, 12, 15, 14);
  const __m256i top = _mm256_set1_epi16(0xFF);
  __m256i v[2];
  for (int h = 0; h < 2; ++h) {
    v[h] = Load32(p + 32 * h);
    if (!Little) v[h] = _mm256_shuffle_epi8(v[h], swap);
    v[h] = _mm256_min_epu16(v[h], top);
  }
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(v[0], v[1]), 0xD8);
}

RG_TARGET RG_INLINE TMasks Bytes(const char* p, size_t valid) { return Masks64<BytesExact, 1, Load32>(p, valid); }

template <bool Little>
RG_TARGET RG_INLINE TMasks Units16(const char* p, size_t valid) {
  return Masks64<Units16Exact<Little>, 2, Narrow16<Little>>(p, valid);
}

// Shuffle controls by an 8-bit keep mask. Bytes moves the kept bytes of 8 to the front, High does
// the same for the 8 bytes behind them (indexes 8 to 15), and Join, by the mask of the first 8,
// closes up a 16-byte register so shuffled: the second group's bytes right behind the first's.
// Units moves the kept 16-bit units of 8 to the front.
struct TPackTables {
  alignas(16) unsigned char Bytes[256][8];
  alignas(16) unsigned char High[256][8];
  alignas(16) unsigned char Join[256][16];
  alignas(16) unsigned char Units[256][16];
  TPackTables() {
    for (unsigned m = 0; m < 256; ++m) {
      unsigned k = 0;
      std::memset(Bytes[m], 0x80, 8);
      std::memset(High[m], 0x80, 8);
      std::memset(Units[m], 0x80, 16);
      for (unsigned i = 0; i < 8; ++i) {
        if (!((m >> i) & 1)) continue;
        Bytes[m][k] = static_cast<unsigned char>(i);
        High[m][k] = static_cast<unsigned char>(8 + i);
        Units[m][2 * k] = static_cast<unsigned char>(2 * i);
        Units[m][2 * k + 1] = static_cast<unsigned char>(2 * i + 1);
        ++k;
      }
      for (unsigned i = 0; i < 16; ++i) Join[m][i] = static_cast<unsigned char>(i < k ? i : i - k + 8);
    }
  }
};
const TPackTables PackTables;

RG_TARGET RG_INLINE __m128i Load8(const unsigned char* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
RG_TARGET RG_INLINE __m128i Load16(const unsigned char* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// 32 bytes at a time: each lane shuffles its two groups of 8 to their fronts and then closes them
// up, and each lane's 16 bytes are stored where the kept bytes before them end (the stores write
// behind the kept bytes, and the next overwrites that). The places are counted apart, not one
// after the other.
RG_TARGET RG_INLINE size_t Pack8(char* out, const char* in, uint64_t keep) {
  const size_t at[4] = {0, static_cast<size_t>(_mm_popcnt_u64(keep & 0xFFFF)),
                        static_cast<size_t>(_mm_popcnt_u64(keep & 0xFFFFFFFF)),
                        static_cast<size_t>(_mm_popcnt_u64(keep & 0xFFFFFFFFFFFF))};
  for (int h = 0; h < 2; ++h) {
    auto group = [keep, h](int g) { return static_cast<unsigned>(keep >> (32 * h + 8 * g)) & 0xFF; };
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * h));
    auto lane = [&](int g) RG_TARGET {
      return _mm_unpacklo_epi64(Load8(PackTables.Bytes[group(g)]), Load8(PackTables.High[group(g + 1)]));
    };
    const __m256i front = _mm256_shuffle_epi8(v, _mm256_inserti128_si256(_mm256_castsi128_si256(lane(0)), lane(2), 1));
    const __m256i join = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(PackTables.Join[group(0)])),
                                                 Load16(PackTables.Join[group(2)]), 1);
    const __m256i packed = _mm256_shuffle_epi8(front, join);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at[2 * h]), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at[2 * h + 1]), _mm256_extracti128_si256(packed, 1));
  }
  return static_cast<size_t>(_mm_popcnt_u64(keep));
}

RG_TARGET RG_INLINE size_t Pack16(char* out, const char* in, uint64_t keep) {
  char* o = out;
  for (int g = 0; g < 8; ++g) {
    const unsigned m = static_cast<unsigned>(keep >> (8 * g)) & 0xFF;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * g));
    const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(PackTables.Units[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(v, control));
    o += 2 * _mm_popcnt_u32(m);
  }
  return static_cast<size_t>(o - out) / 2;
}

#include "cleaning/MaskLoops.h"
#include "cleaning/avx2/Breaks.h"
#include "cleaning/BlockRunLoop.h"
#include "cleaning/avx2/BlockLoop.h"

RG_TARGET bool PlainChunkOf(const char* p, uint64_t& ends) {
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), bl = _mm256_set1_epi8(' ');
  const __m256i tab = _mm256_set1_epi8('\t'), limit = _mm256_set1_epi8(0x20);
  __m256i fire = _mm256_setzero_si256();
  uint64_t n = 0;
  for (size_t k = 0; k < PlainChunk; k += 32) {
    // vN holds the units N places before the ones of v0.
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k - 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k - 2));
    const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k - 3));
    const __m256i lf0 = _mm256_cmpeq_epi8(v0, lf), lf1 = _mm256_cmpeq_epi8(v1, lf), lf2 = _mm256_cmpeq_epi8(v2, lf);
    const __m256i cr1 = _mm256_cmpeq_epi8(v1, cr), cr2 = _mm256_cmpeq_epi8(v2, cr), cr3 = _mm256_cmpeq_epi8(v3, cr);
    const __m256i br0 = _mm256_or_si256(lf0, _mm256_cmpeq_epi8(v0, cr)), br1 = _mm256_or_si256(lf1, cr1);
    const __m256i br2 = _mm256_or_si256(lf2, cr2), br3 = _mm256_or_si256(_mm256_cmpeq_epi8(v3, lf), cr3);
    const __m256i o0 = _mm256_andnot_si256(br0, Le8(v0, limit));
    const __m256i o1 = _mm256_andnot_si256(br1, Le8(v1, limit));
    const __m256i bl0 = _mm256_cmpeq_epi8(v0, bl);
    const __m256i blanks = _mm256_and_si256(_mm256_and_si256(bl0, _mm256_cmpeq_epi8(v1, bl)),
                                            _mm256_and_si256(_mm256_cmpeq_epi8(v2, bl), _mm256_cmpeq_epi8(v3, bl)));
    const __m256i other = _mm256_andnot_si256(_mm256_or_si256(bl0, _mm256_cmpeq_epi8(v0, tab)), o0);
    const __m256i lfOfCrLf = _mm256_and_si256(lf0, cr1);
    const __m256i e0 = _mm256_andnot_si256(lfOfCrLf, _mm256_and_si256(br0, br1));
    const __m256i e1 = _mm256_andnot_si256(_mm256_and_si256(lf1, cr2), _mm256_and_si256(br1, br2));
    const __m256i e2 = _mm256_andnot_si256(_mm256_and_si256(lf2, cr3), _mm256_and_si256(br2, br3));
    const __m256i next = _mm256_or_si256(_mm256_and_si256(br0, o1), _mm256_and_si256(o0, br1));
    fire =
        _mm256_or_si256(fire, _mm256_or_si256(_mm256_or_si256(other, next),
                                              _mm256_or_si256(blanks, _mm256_and_si256(e0, _mm256_or_si256(e1, e2)))));
    n += static_cast<uint64_t>(
        _mm_popcnt_u32(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(lfOfCrLf, br0)))));
  }
  if (!_mm256_testz_si256(fire, fire)) return false;
  ends += n;
  return true;
}

}  // namespace

const TLevelOps Avx2Ops = {{Bytes, Units16<true>, Units16<false>},
                           RG_LOOPS(Bytes, Units16<true>, Units16<false>),
                           {CopyPortable<1>, CopyPortable<2>},
                           {Pack8, Pack16},
                           PlainChunksOf<PlainChunkOf>,
                           {RG_AVX2_RUNS(TWrittenBreak::Lf), RG_AVX2_CR_RUNS, RG_AVX2_RUNS(TWrittenBreak::CrLf)},
                           {PackBreaks8, PackBreaks16<true>, PackBreaks16<false>}};

bool CpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  return has;
}
#else
const TLevelOps Avx2Ops = PortableOps;
bool CpuHasAvx2() { return false; }
#endif

}  // namespace Cleaning::Detail
