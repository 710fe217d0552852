#include "units/NbUtils.h"

#include "platform/Platform.h"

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

void AdjustDayNames(Rtl::TFormatSettings& settings) {
  for (auto& name : settings.ShortDayNames) {
    if (!name.empty() && name.back() == u'.') name.pop_back();
  }
}

void AdjustMonthNames(Rtl::TFormatSettings& settings) {
  for (auto& name : settings.ShortMonthNames) {
    TText upper = Platform::UpperCase(name);
    if (upper == u"JAN") {
      name = u"J\u00E4n";
    } else if (upper == u"MRZ") {
      name = u"M\u00E4r";
    }
  }
  for (auto& name : settings.LongMonthNames) {
    if (Platform::UpperCase(name) == u"JANUAR") {
      name = u"J\u00E4nner";
      break;
    }
  }
}

void Initialize() {
  AdjustDayNames();
  AdjustMonthNames();
}

}  // namespace NbUtils
