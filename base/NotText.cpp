#include "base/NotText.h"

namespace NotText {

bool Holds(const char* data, size_t size) {
  size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Four vectors a step: the test of the combined mask is the only branch.
  for (; i + 64 <= size; i += 64) {
    const auto* p = reinterpret_cast<const __m128i*>(data + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(Bytes(_mm_loadu_si128(p)), Bytes(_mm_loadu_si128(p + 1))),
                                     _mm_or_si128(Bytes(_mm_loadu_si128(p + 2)), Bytes(_mm_loadu_si128(p + 3))));
    if (_mm_movemask_epi8(any) != 0) return true;
  }
#endif
  for (; i < size; ++i) {
    if (IsNotTextUnit(static_cast<unsigned char>(data[i]))) return true;
  }
  return false;
}

bool Holds(const char16_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (IsNotTextUnit(data[i])) return true;
  }
  return false;
}

}  // namespace NotText
