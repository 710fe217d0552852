// Texts as the program holds them (UTF-16 code units), and what every unit does with them:
// message patterns, trimming white space, numbers and ASCII literals as texts.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

using TText = std::u16string;
using TTextView = std::u16string_view;

namespace Rtl {

// Fills the "%s" placeholders of a pattern in order; surplus placeholders stay as they are.
TText Format(TTextView pattern, std::initializer_list<TTextView> args);

// True for the code units that trimming removes: U+0000 to U+0020.
template <typename Unit>
constexpr bool IsWhite(Unit c) {
  return static_cast<std::make_unsigned_t<Unit>>(c) <= 0x20;
}

template <typename Unit>
std::basic_string_view<Unit> TrimWhiteView(std::basic_string_view<Unit> s) {
  size_t b = 0, e = s.size();
  while (b < e && IsWhite(s[b])) ++b;
  while (e > b && IsWhite(s[e - 1])) --e;
  return s.substr(b, e - b);
}

inline TText TrimWhite(TTextView s) { return TText(TrimWhiteView(s)); }

TText IntToText(long long value);

// Texts of ASCII-only literals in narrow form, for messages built from system data.
TText AsciiToText(std::string_view s);

}  // namespace Rtl
