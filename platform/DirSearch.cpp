#include "platform/DirSearch.h"

namespace Rtl {

bool MatchesMask(TTextView name, TTextView mask) {
  if (mask == u"*.*" || mask == u"*") return true;
  // One backtrack point for the last star: no exponential blow-up on many stars.
  size_t n = 0, m = 0, starM = TTextView::npos, starN = 0;
  while (n < name.size()) {
    // The star first: a name may hold a '*' itself (POSIX), and the mask's star stays a wildcard.
    if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (starM != TTextView::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

}  // namespace Rtl
