// The control code units that plain text does not hold: a file whose text holds one is not text
// (a zlib or gzip stream, an image, an archive, a PDF with binary streams) and is never rewritten.
//
// Not text: U+0000..U+0006, U+000E..U+0019, U+001C..U+001F. Text may hold BEL, BS, TAB, LF, VT,
// FF and CR, which is what the file(1) magic treats as text, and also SUB (Ctrl+Z, the end mark
// of old DOS files) and ESC (colour sequences in logs). The same set for bytes and for UTF-16
// units: in UTF-8 and in every Windows code page such a unit is a byte of its own value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace NotText {

// Bit u is set for every unit u below U+0020 that text does not hold.
constexpr uint32_t Controls = 0xF3FFC07Fu;

constexpr bool IsNotTextUnit(uint32_t unit) { return unit < 0x20 && ((Controls >> unit) & 1) != 0; }

// The units that the cleaning trims at the ends of the text and of its lines: U+0000 to U+0020
// but ESC, which is content: trimming it would tear a colour sequence at a line's start or end.
constexpr bool IsTrimmedUnit(uint32_t unit) { return unit <= 0x20 && unit != 0x1B; }
template <typename Unit>
constexpr bool IsTrimmed(Unit c) {
  return IsTrimmedUnit(static_cast<std::make_unsigned_t<Unit>>(c));
}

// Whether the units hold one that text does not hold.
bool Holds(const char* data, size_t size);
bool Holds(const char16_t* data, size_t size);

#if defined(__SSE2__) || defined(_M_X64)
// 0xFF in every byte of v that text does not hold.
inline __m128i Bytes(__m128i v) {
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(0x07));  // BEL..CR: 0..6
  const __m128i format = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(6)), t);
  const __m128i s = _mm_sub_epi8(v, _mm_set1_epi8(0x1A));  // SUB, ESC: 0, 1
  const __m128i subEsc = _mm_cmpeq_epi8(_mm_min_epu8(s, _mm_set1_epi8(1)), s);
  return _mm_andnot_si128(_mm_or_si128(format, subEsc), control);
}
#endif

}  // namespace NotText
