#include "NbUtils.h"

namespace NbUtils {

const TTextView GermanLetters = u"\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC\u00DF";
const TTextView OemLetters = u"\u017D\u2122\u0161\u201E\u201D\u0081\u00E1";

TText ToOemLetters(TTextView text) {
  TText result(text);
  for (auto& c : result) {
    auto pos = GermanLetters.find(c);
    if (pos != TTextView::npos) c = OemLetters[pos];
  }
  return result;
}

}  // namespace NbUtils
