// The masks built 32 bytes at a time, where the processor has AVX2; a block's kept units packed
// by table-driven byte shuffles, eight units at a time (AVX2 has no instruction that packs
// them). The copies that must not write behind the kept units are the portable ones.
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

RG_TARGET inline __m256i Le8(__m256i v, __m256i limit) { return _mm256_cmpeq_epi8(_mm256_min_epu8(v, limit), v); }
RG_TARGET inline __m256i Le16(__m256i v, __m256i limit) { return _mm256_cmpeq_epi16(_mm256_min_epu16(v, limit), v); }

RG_TARGET RG_INLINE TMasks Bytes(const char* p, size_t valid) {
  alignas(32) char tail[64];
  if (valid < 64) {
    std::memset(tail, 'x', 64);
    std::memcpy(tail, p, valid);
    p = tail;
  }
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
  if (valid < 64) {
    const uint64_t keep = UnitRange(0, valid);
    m.Lf &= keep, m.Cr &= keep, m.White &= keep, m.Blank &= keep, m.NotText &= keep;
  }
  return m;
}

template <bool Little>
RG_TARGET RG_INLINE TMasks Units16(const char* p, size_t valid) {
  alignas(32) char tail[128];
  if (valid < 64) {
    std::memset(tail, 'x', 128);
    std::memcpy(tail, p, valid * 2);
    p = tail;
  }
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
  if (valid < 64) {
    const uint64_t keep = UnitRange(0, valid);
    m.Lf &= keep, m.Cr &= keep, m.White &= keep, m.Blank &= keep, m.NotText &= keep;
  }
  return m;
}

// Shuffle controls that move the kept units of 8 to the front: for bytes (8 indexes) and for
// 16-bit units (16), by the 8-bit keep mask.
struct TPackTables {
  alignas(16) unsigned char Bytes[256][8];
  alignas(16) unsigned char Units[256][16];
  TPackTables() {
    for (unsigned m = 0; m < 256; ++m) {
      unsigned k = 0;
      std::memset(Bytes[m], 0x80, 8);
      std::memset(Units[m], 0x80, 16);
      for (unsigned i = 0; i < 8; ++i) {
        if (!((m >> i) & 1)) continue;
        Bytes[m][k] = static_cast<unsigned char>(i);
        Units[m][2 * k] = static_cast<unsigned char>(2 * i);
        Units[m][2 * k + 1] = static_cast<unsigned char>(2 * i + 1);
        ++k;
      }
    }
  }
};
const TPackTables PackTables;

// Eight units at a time; each store writes a whole group, the next one starts where the kept
// units end.
RG_TARGET RG_INLINE size_t Pack8(char* out, const char* in, uint64_t keep) {
  char* o = out;
  for (int g = 0; g < 8; ++g) {
    const unsigned m = static_cast<unsigned>(keep >> (8 * g)) & 0xFF;
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * g));
    const __m128i control = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(PackTables.Bytes[m]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(v, control));
    o += _mm_popcnt_u32(m);
  }
  return static_cast<size_t>(o - out);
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
#include "cleaning/BreaksAvx2.h"
#include "cleaning/BlockRunLoop.h"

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
                           RG_BLOCK_RUNS(Bytes, Units16<true>, Units16<false>, Pack8, Pack16, THardBits, true, nullptr,
                                         nullptr, nullptr, nullptr, nullptr),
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
