/*
 * Checks UTF-8 and converts it to and from UTF-16. Utf8SequenceLength alone decides what is valid,
 * for the check and for the decoding, so the two cannot disagree. Both conversions to UTF-16 run
 * through Decode and differ only in what an invalid byte becomes; TextToUtf8 turns the units that
 * carry such a byte back into it.
 */
#include "base/Utf8.h"

#include <cstdint>
#include <cstring>

namespace Rtl {

size_t Utf8SequenceLength(const unsigned char* s, size_t size) {
  if (size == 0) return 0;
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  // The bound is tested first: a sequence cut off by the end of the input is invalid, and nothing
  // past it is read.
  auto cont = [&](size_t i) { return i < size && (s[i] & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so the two-byte leads start at 0xC2.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && s[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && s[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool IsValidUtf8(std::string_view bytes) {
  auto s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0, n = bytes.size();
  while (i < n) {
    // ASCII runs dominate text: skip them eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      // A set top bit marks a byte outside ASCII; the ASCII bytes before it in this word are then
      // passed singly below.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = Utf8SequenceLength(s + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {
// An invalid byte becomes the lone surrogate that carries it, or U+FFFD.
TText Decode(std::string_view bytes, bool replace) {
  TText out;
  out.reserve(bytes.size());
  auto s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0, n = bytes.size();
  while (i < n) {
    size_t len = Utf8SequenceLength(s + i, n - i);
    if (len == 0) {
      // Only bytes from 0x80 up can be invalid, so the carrier lies in U+DC80..U+DCFF. Just one
      // byte is consumed, since the next may begin a valid sequence.
      out += replace ? u'\uFFFD' : static_cast<char16_t>(0xDC00 + s[i]);
      ++i;
      continue;
    }
    uint32_t cp;
    switch (len) {
      case 1:
        cp = s[i];
        break;
      case 2:
        cp = ((s[i] & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
        break;
      case 3:
        cp = ((s[i] & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
        break;
      default:
        cp = ((s[i] & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
    }
    if (cp >= 0x10000) {
      // U+1F600, for example, leaves 0xF600: its upper bits 0x3D give 0xD83D, its lower ten bits
      // 0x200 give 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}
}  // namespace

TText Utf8ToText(std::string_view bytes) { return Decode(bytes, false); }

TText SystemTextToText(std::string_view bytes) { return Decode(bytes, true); }

std::string TextToUtf8(TTextView text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // Pairs must be recognised before raw bytes: the low half of a real pair may also lie in
    // U+DC80..U+DCFF and would otherwise go out as a single byte.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out += static_cast<char>(c - 0xDC00);  // a raw byte of a name
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Any other unpaired surrogate has no UTF-8 form, so it is replaced and its value lost.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace Rtl
