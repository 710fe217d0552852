/*
 * Builds message texts, filling patterns in one pass and widening ASCII without decoding.
 */
#include "base/Text.h"

namespace Rtl {

TText Format(TTextView pattern, std::initializer_list<TTextView> args) {
  TText result;
  result.reserve(pattern.size() + 64);
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // An inserted argument is not scanned again, so a "%s" inside it stays; arguments left over
    // are dropped.
    if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u's' && next != args.end()) {
      result += *next++;
      ++i;
    } else {
      result += pattern[i];
    }
  }
  return result;
}

TText IntToText(long long value) {
  std::string s = std::to_string(value);
  return AsciiToText(s);
}

TText AsciiToText(std::string_view s) { return TText(s.begin(), s.end()); }

}  // namespace Rtl
