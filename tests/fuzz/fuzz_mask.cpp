// Checks the wildcard matching of the POSIX directory search against a plain model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/DirSearch.h"

namespace {
// Dynamic programming over (name position, mask position): obviously right, and never
// exponential.
bool Model(TTextView name, TTextView mask) {
  if (mask == u"*.*") return true;
  const size_t n = name.size(), m = mask.size();
  std::vector<std::vector<char>> ok(n + 1, std::vector<char>(m + 1, 0));
  ok[n][m] = 1;
  for (size_t j = m; j-- > 0;) ok[n][j] = mask[j] == u'*' && ok[n][j + 1];
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      if (mask[j] == u'*') {
        ok[i][j] = ok[i][j + 1] || ok[i + 1][j];
      } else {
        ok[i][j] = (mask[j] == u'?' || mask[j] == name[i]) && ok[i + 1][j + 1];
      }
    }
  }
  return ok[0][0];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  // Bytes 0..3 stand for '*', '?', '.', 'a'; the first 0xFF splits the name from the mask.
  TText name, mask;
  TText* into = &name;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && into == &name) {
      into = &mask;
      continue;
    }
    static const char16_t alphabet[] = {u'*', u'?', u'.', u'a', u'b'};
    *into += data[i] < 5 ? alphabet[data[i]] : static_cast<char16_t>(data[i]);
  }
  if (Rtl::MatchesMask(name, mask) != Model(name, mask)) std::abort();
  return 0;
}
