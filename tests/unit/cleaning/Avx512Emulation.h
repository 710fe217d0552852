// The AVX-512 instructions the cleaner's AVX-512 level uses, one unit at a time as the
// processor manuals define them, so that the level's tests run on a processor without them:
// the level's file is built once more with this in place of the compiler's intrinsics.
#pragma once

#include <cstdint>
#include <cstring>

struct __m512i {
  alignas(64) uint8_t B[64];
};
struct __m256i {
  alignas(32) uint8_t B[32];
};
using __mmask64 = uint64_t;
using __mmask32 = uint32_t;
using __mmask16 = uint16_t;
using __mmask8 = uint8_t;

namespace Avx512Emulation {
template <class T>
inline T Get(const __m512i& v, int i) {
  T x;
  std::memcpy(&x, v.B + i * sizeof(T), sizeof(T));
  return x;
}
template <class T>
inline void Put(__m512i& v, int i, T x) {
  std::memcpy(v.B + i * sizeof(T), &x, sizeof(T));
}
template <class T, class F>
inline __m512i Each(const __m512i& a, const __m512i& b, F f) {
  __m512i r;
  for (int i = 0; i < int(64 / sizeof(T)); ++i) Put<T>(r, i, f(Get<T>(a, i), Get<T>(b, i)));
  return r;
}
template <class T, class F>
inline uint64_t Compare(uint64_t k, const __m512i& a, const __m512i& b, F f) {
  uint64_t r = 0;
  for (int i = 0; i < int(64 / sizeof(T)); ++i) {
    if (((k >> i) & 1) && f(Get<T>(a, i), Get<T>(b, i))) r |= uint64_t(1) << i;
  }
  return r;
}
template <class T>
inline __m512i Set1(T x) {
  __m512i r;
  for (int i = 0; i < int(64 / sizeof(T)); ++i) Put<T>(r, i, x);
  return r;
}
template <class T>
inline __m512i MaskMov(const __m512i& src, uint64_t k, const __m512i& a) {
  __m512i r = src;
  for (int i = 0; i < int(64 / sizeof(T)); ++i) {
    if ((k >> i) & 1) Put<T>(r, i, Get<T>(a, i));
  }
  return r;
}
template <class T>
inline __m512i Compress(uint64_t k, const __m512i& a) {
  __m512i r{};
  int n = 0;
  for (int i = 0; i < int(64 / sizeof(T)); ++i) {
    if ((k >> i) & 1) Put<T>(r, n++, Get<T>(a, i));
  }
  return r;
}
template <class T>
inline __m512i MaskedLoad(uint64_t k, const void* p) {
  __m512i r{};
  for (int i = 0; i < int(64 / sizeof(T)); ++i) {
    if ((k >> i) & 1) std::memcpy(r.B + i * sizeof(T), static_cast<const uint8_t*>(p) + i * sizeof(T), sizeof(T));
  }
  return r;
}
template <class T>
inline void MaskedStore(void* p, uint64_t k, const __m512i& a) {
  for (int i = 0; i < int(64 / sizeof(T)); ++i) {
    if ((k >> i) & 1) std::memcpy(static_cast<uint8_t*>(p) + i * sizeof(T), a.B + i * sizeof(T), sizeof(T));
  }
}
}  // namespace Avx512Emulation

inline __m512i _mm512_setzero_si512() { return __m512i{}; }
inline __m512i _mm512_set1_epi8(char x) { return Avx512Emulation::Set1<uint8_t>(static_cast<uint8_t>(x)); }
inline __m512i _mm512_set1_epi16(short x) { return Avx512Emulation::Set1<uint16_t>(static_cast<uint16_t>(x)); }
inline __m512i _mm512_set1_epi64(long long x) { return Avx512Emulation::Set1<uint64_t>(static_cast<uint64_t>(x)); }
// The highest element first.
inline __m512i _mm512_set_epi64(long long e7, long long e6, long long e5, long long e4, long long e3, long long e2,
                                long long e1, long long e0) {
  const long long e[8] = {e0, e1, e2, e3, e4, e5, e6, e7};
  __m512i r;
  for (int i = 0; i < 8; ++i) Avx512Emulation::Put<uint64_t>(r, i, static_cast<uint64_t>(e[i]));
  return r;
}
template <class... T>
inline __m512i _mm512_set_epi8(T... highestFirst) {
  static_assert(sizeof...(T) == 64);
  const char e[64] = {static_cast<char>(highestFirst)...};
  __m512i r;
  for (int i = 0; i < 64; ++i) r.B[i] = static_cast<uint8_t>(e[63 - i]);
  return r;
}

inline __m512i _mm512_loadu_si512(const void* p) {
  __m512i r;
  std::memcpy(r.B, p, 64);
  return r;
}
inline __m512i _mm512_load_si512(const void* p) { return _mm512_loadu_si512(p); }
inline void _mm512_storeu_si512(void* p, __m512i a) { std::memcpy(p, a.B, 64); }
inline void _mm512_store_si512(void* p, __m512i a) { std::memcpy(p, a.B, 64); }
inline __m512i _mm512_maskz_loadu_epi8(__mmask64 k, const void* p) {
  return Avx512Emulation::MaskedLoad<uint8_t>(k, p);
}
inline __m512i _mm512_maskz_loadu_epi16(__mmask32 k, const void* p) {
  return Avx512Emulation::MaskedLoad<uint16_t>(k, p);
}
inline void _mm512_mask_storeu_epi8(void* p, __mmask64 k, __m512i a) { Avx512Emulation::MaskedStore<uint8_t>(p, k, a); }
inline void _mm512_mask_storeu_epi16(void* p, __mmask32 k, __m512i a) {
  Avx512Emulation::MaskedStore<uint16_t>(p, k, a);
}

inline __m512i _mm512_or_si512(__m512i a, __m512i b) {
  return Avx512Emulation::Each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return x | y; });
}
inline __m512i _mm512_and_si512(__m512i a, __m512i b) {
  return Avx512Emulation::Each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return x & y; });
}
inline __m512i _mm512_andnot_si512(__m512i a, __m512i b) {
  return Avx512Emulation::Each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return ~x & y; });
}
inline __m512i _mm512_add_epi64(__m512i a, __m512i b) {
  return Avx512Emulation::Each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return x + y; });
}
inline __m512i _mm512_sub_epi64(__m512i a, __m512i b) {
  return Avx512Emulation::Each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return x - y; });
}
inline __m512i _mm512_sub_epi16(__m512i a, __m512i b) {
  return Avx512Emulation::Each<uint16_t>(a, b, [](uint16_t x, uint16_t y) { return uint16_t(x - y); });
}
inline __m512i _mm512_srli_epi64(__m512i a, unsigned n) {
  return Avx512Emulation::Each<uint64_t>(a, a, [n](uint64_t x, uint64_t) { return n > 63 ? 0 : x >> n; });
}
inline __m512i _mm512_slli_epi64(__m512i a, unsigned n) {
  return Avx512Emulation::Each<uint64_t>(a, a, [n](uint64_t x, uint64_t) { return n > 63 ? 0 : x << n; });
}

inline __mmask64 _mm512_cmpeq_epi8_mask(__m512i a, __m512i b) {
  return Avx512Emulation::Compare<uint8_t>(~uint64_t(0), a, b, [](uint8_t x, uint8_t y) { return x == y; });
}
inline __mmask64 _mm512_mask_cmpeq_epi8_mask(__mmask64 k, __m512i a, __m512i b) {
  return Avx512Emulation::Compare<uint8_t>(k, a, b, [](uint8_t x, uint8_t y) { return x == y; });
}
inline __mmask64 _mm512_cmple_epu8_mask(__m512i a, __m512i b) {
  return Avx512Emulation::Compare<uint8_t>(~uint64_t(0), a, b, [](uint8_t x, uint8_t y) { return x <= y; });
}
inline __mmask64 _mm512_mask_cmple_epu8_mask(__mmask64 k, __m512i a, __m512i b) {
  return Avx512Emulation::Compare<uint8_t>(k, a, b, [](uint8_t x, uint8_t y) { return x <= y; });
}
inline __mmask64 _mm512_mask_test_epi8_mask(__mmask64 k, __m512i a, __m512i b) {
  return Avx512Emulation::Compare<uint8_t>(k, a, b, [](uint8_t x, uint8_t y) { return (x & y) != 0; });
}
inline __mmask32 _mm512_cmpeq_epi16_mask(__m512i a, __m512i b) {
  return static_cast<__mmask32>(
      Avx512Emulation::Compare<uint16_t>(~uint64_t(0), a, b, [](uint16_t x, uint16_t y) { return x == y; }));
}
inline __mmask32 _mm512_mask_cmpeq_epi16_mask(__mmask32 k, __m512i a, __m512i b) {
  return static_cast<__mmask32>(
      Avx512Emulation::Compare<uint16_t>(k, a, b, [](uint16_t x, uint16_t y) { return x == y; }));
}
inline __mmask32 _mm512_mask_cmple_epu16_mask(__mmask32 k, __m512i a, __m512i b) {
  return static_cast<__mmask32>(
      Avx512Emulation::Compare<uint16_t>(k, a, b, [](uint16_t x, uint16_t y) { return x <= y; }));
}
inline __mmask8 _mm512_cmpneq_epi64_mask(__m512i a, __m512i b) {
  return static_cast<__mmask8>(
      Avx512Emulation::Compare<uint64_t>(0xFF, a, b, [](uint64_t x, uint64_t y) { return x != y; }));
}
inline __mmask8 _mm512_test_epi64_mask(__m512i a, __m512i b) {
  return static_cast<__mmask8>(
      Avx512Emulation::Compare<uint64_t>(0xFF, a, b, [](uint64_t x, uint64_t y) { return (x & y) != 0; }));
}

inline __m512i _mm512_mask_mov_epi8(__m512i src, __mmask64 k, __m512i a) {
  return Avx512Emulation::MaskMov<uint8_t>(src, k, a);
}
inline __m512i _mm512_mask_mov_epi16(__m512i src, __mmask32 k, __m512i a) {
  return Avx512Emulation::MaskMov<uint16_t>(src, k, a);
}
inline __m512i _mm512_maskz_mov_epi64(__mmask8 k, __m512i a) {
  return Avx512Emulation::MaskMov<uint64_t>(__m512i{}, k, a);
}
inline __m512i _mm512_maskz_compress_epi8(__mmask64 k, __m512i a) { return Avx512Emulation::Compress<uint8_t>(k, a); }
inline __m512i _mm512_maskz_compress_epi16(__mmask32 k, __m512i a) { return Avx512Emulation::Compress<uint16_t>(k, a); }

// Within each 16-byte lane: the byte the low four bits of b name, or 0 where b's top bit is set.
inline __m512i _mm512_shuffle_epi8(__m512i a, __m512i b) {
  __m512i r;
  for (int i = 0; i < 64; ++i) r.B[i] = (b.B[i] & 0x80) ? 0 : a.B[(i & ~15) | (b.B[i] & 15)];
  return r;
}
inline __m512i _mm512_permutexvar_epi8(__m512i idx, __m512i a) {
  __m512i r;
  for (int i = 0; i < 64; ++i) r.B[i] = a.B[idx.B[i] & 63];
  return r;
}
inline __m512i _mm512_permutex2var_epi16(__m512i a, __m512i idx, __m512i b) {
  __m512i r;
  for (int i = 0; i < 32; ++i) {
    const uint16_t j = Avx512Emulation::Get<uint16_t>(idx, i);
    Avx512Emulation::Put<uint16_t>(r, i, Avx512Emulation::Get<uint16_t>(j & 32 ? b : a, j & 31));
  }
  return r;
}
// The 128 bytes of a (high) and b (low), moved down by n elements of 64 bits.
inline __m512i _mm512_alignr_epi64(__m512i a, __m512i b, int n) {
  __m512i r;
  for (int i = 0; i < 8; ++i) {
    const int j = i + (n & 7);
    Avx512Emulation::Put<uint64_t>(
        r, i, j < 8 ? Avx512Emulation::Get<uint64_t>(b, j) : Avx512Emulation::Get<uint64_t>(a, j - 8));
  }
  return r;
}
// Each byte of x times the 8 x 8 bit matrix of its 64-bit element of a: bit i of the result is
// the parity of x and byte 7 - i of the matrix, then added to bit i of c.
inline __m512i _mm512_gf2p8affine_epi64_epi8(__m512i x, __m512i a, int c) {
  __m512i r;
  for (int i = 0; i < 64; ++i) {
    const uint8_t* matrix = a.B + (i & ~7);
    uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const uint8_t parity = static_cast<uint8_t>(__builtin_popcount(matrix[7 - bit] & x.B[i]) & 1);
      out |= static_cast<uint8_t>((parity ^ ((c >> bit) & 1)) << bit);
    }
    r.B[i] = out;
  }
  return r;
}
inline __m256i _mm512_extracti64x4_epi64(__m512i a, int half) {
  __m256i r;
  std::memcpy(r.B, a.B + 32 * (half & 1), 32);
  return r;
}
inline long long _mm256_extract_epi64(__m256i a, int i) {
  long long x;
  std::memcpy(&x, a.B + 8 * (i & 3), 8);
  return x;
}

inline long long _mm_popcnt_u64(unsigned long long x) { return __builtin_popcountll(x); }
inline int _mm_popcnt_u32(unsigned x) { return __builtin_popcount(x); }
inline unsigned long long _pdep_u64(unsigned long long x, unsigned long long mask) {
  unsigned long long r = 0;
  for (unsigned long long bit = 1; mask; mask &= mask - 1, bit <<= 1) {
    if (x & bit) r |= mask & (0 - mask);
  }
  return r;
}
