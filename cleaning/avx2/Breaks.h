// The AVX2 level's packers that write a lone line end as CR LF, included by its file inside
// its unnamed namespace before BlockRunLoop.h. A byte shuffle takes eight bytes (four 16-bit
// units) with a CR LF pair behind them in the same register; a table by the units' three
// states (left out, kept, kept as CR LF) gives the control that picks the kept units and the
// pair in place of each unit to be doubled.
#pragma once

struct TBreakTables {
  static constexpr int Bytes8 = 6561, Units4 = 81;  // 3^8 and 3^4 states
  uint16_t Digits[256];                             // the bits of a byte as digits of base 3
  alignas(16) unsigned char Bytes[Bytes8][16];
  alignas(16) unsigned char Units[Units4][16];
  TBreakTables() {
    for (unsigned b = 0; b < 256; ++b) {
      unsigned d = 0;
      for (unsigned i = 0, w = 1; i < 8; ++i, w *= 3) d += ((b >> i) & 1) * w;
      Digits[b] = static_cast<uint16_t>(d);
    }
    for (unsigned x = 0; x < Bytes8; ++x) Fill(Bytes[x], x, 8, 1);
    for (unsigned x = 0; x < Units4; ++x) Fill(Units[x], x, 4, 2);
  }
  // The bytes of the units n units of size bytes; the pair stands behind them.
  static void Fill(unsigned char* control, unsigned state, unsigned n, unsigned size) {
    std::memset(control, 0x80, 16);
    unsigned k = 0;
    for (unsigned i = 0; i < n; ++i, state /= 3) {
      const unsigned digit = state % 3;
      if (digit == 1) {
        for (unsigned b = 0; b < size; ++b) control[k++] = static_cast<unsigned char>(size * i + b);
      } else if (digit == 2) {
        for (unsigned b = 0; b < 2 * size; ++b) control[k++] = static_cast<unsigned char>(8 + b);
      }
    }
  }
};
const TBreakTables BreakTables;

// The state of eight units: each kept one counts once, each doubled one (also kept) twice.
RG_TARGET RG_INLINE unsigned BreakState(unsigned keep, unsigned doubled) {
  return static_cast<unsigned>(BreakTables.Digits[keep]) + BreakTables.Digits[doubled];
}

RG_TARGET RG_INLINE size_t PackBreaks8(char* out, const char* in, uint64_t keep, uint64_t doubled) {
  const __m128i pair = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, '\r', '\n', 0, 0, 0, 0, 0, 0);
  char* o = out;
  for (int g = 0; g < 8; ++g) {
    const unsigned k = static_cast<unsigned>(keep >> (8 * g)) & 0xFF,
                   d = static_cast<unsigned>(doubled >> (8 * g)) & 0xFF;
    const __m128i v = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * g)), pair);
    const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(BreakTables.Bytes[BreakState(k, d)]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(v, control));
    o += _mm_popcnt_u32(k) + _mm_popcnt_u32(d);
  }
  return static_cast<size_t>(o - out);
}

template <bool Little>
RG_TARGET RG_INLINE size_t PackBreaks16(char* out, const char* in, uint64_t keep, uint64_t doubled) {
  const __m128i pair = Little ? _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, '\r', 0, '\n', 0, 0, 0, 0, 0)
                              : _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, '\r', 0, '\n', 0, 0, 0, 0);
  char* o = out;
  for (int g = 0; g < 16; ++g) {
    const unsigned k = static_cast<unsigned>(keep >> (4 * g)) & 0xF,
                   d = static_cast<unsigned>(doubled >> (4 * g)) & 0xF;
    const __m128i v = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * g)), pair);
    const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(BreakTables.Units[BreakState(k, d)]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(v, control));
    o += 2 * (_mm_popcnt_u32(k) + _mm_popcnt_u32(d));
  }
  return static_cast<size_t>(o - out) / 2;
}
