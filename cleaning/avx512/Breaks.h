// The AVX-512 level's packers that write a lone line end as CR LF, included by its file inside
// its unnamed namespace before BlockRunLoop.h. Each unit is put twice into registers of twice
// the block (unit i at 2i and 2i + 1); a kept unit keeps its first copy, a doubled one both,
// as CR and LF; one compress a register packs them.
#pragma once

// The bits of x (32 of them) at the even places of a 64-bit mask, and at the odd ones.
RG_TARGET RG_INLINE uint64_t EvenBits(uint64_t x) { return _pdep_u64(x, 0x5555555555555555ull); }
RG_TARGET RG_INLINE uint64_t OddBits(uint64_t x) { return _pdep_u64(x, 0xAAAAAAAAAAAAAAAAull); }

RG_TARGET RG_INLINE size_t PackBreaks8(char* out, const char* in, uint64_t keep, uint64_t doubled) {
  // Byte i of the first register is unit i / 2, of the second 32 + i / 2.
  alignas(64) static constexpr struct TTwice {
    unsigned char Index[2][64];
    constexpr TTwice() : Index{} {
      for (unsigned i = 0; i < 64; ++i) Index[0][i] = static_cast<unsigned char>(i / 2), Index[1][i] = 32 + i / 2;
    }
  } twice;
  const __m512i v = _mm512_loadu_si512(in);
  const __m512i cr = _mm512_set1_epi8('\r'), lf = _mm512_set1_epi8('\n');
  char* o = out;
  for (int h = 0; h < 2; ++h) {
    const uint64_t k = (keep >> (32 * h)) & 0xFFFFFFFF, d = (doubled >> (32 * h)) & 0xFFFFFFFF;
    __m512i x = _mm512_permutexvar_epi8(_mm512_load_si512(twice.Index[h]), v);
    x = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(x, EvenBits(d), cr), OddBits(d), lf);
    const uint64_t kept = EvenBits(k) | OddBits(d);
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(kept, x));
    o += _mm_popcnt_u64(kept);
  }
  return static_cast<size_t>(o - out);
}

template <bool Little>
RG_TARGET RG_INLINE size_t PackBreaks16(char* out, const char* in, uint64_t keep, uint64_t doubled) {
  // Unit i of register r is unit 16 r + i / 2 of the block, from the two registers it is in.
  alignas(64) static constexpr struct TTwice {
    uint16_t Index[4][32];
    constexpr TTwice() : Index{} {
      for (unsigned r = 0; r < 4; ++r) {
        for (unsigned i = 0; i < 32; ++i) Index[r][i] = static_cast<uint16_t>(16 * r + i / 2);
      }
    }
  } twice;
  const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 64);
  const __m512i cr = _mm512_set1_epi16(Little ? 0x000D : 0x0D00), lf = _mm512_set1_epi16(Little ? 0x000A : 0x0A00);
  char* o = out;
  for (int r = 0; r < 4; ++r) {
    const uint64_t k = (keep >> (16 * r)) & 0xFFFF, d = (doubled >> (16 * r)) & 0xFFFF;
    __m512i x = _mm512_permutex2var_epi16(a, _mm512_load_si512(twice.Index[r]), b);
    const __mmask32 first = static_cast<__mmask32>(EvenBits(d)), second = static_cast<__mmask32>(OddBits(d));
    x = _mm512_mask_mov_epi16(_mm512_mask_mov_epi16(x, first, cr), second, lf);
    const __mmask32 kept = static_cast<__mmask32>(EvenBits(k) | OddBits(d));
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi16(kept, x));
    o += 2 * _mm_popcnt_u32(kept);
  }
  return static_cast<size_t>(o - out) / 2;
}
