#include "FormatSettings.h"

#include <windows.h>

namespace Rtl {

TFormatSettings FormatSettings;

namespace {
TText LocaleText(LCTYPE type) {
  wchar_t buf[128];
  int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buf, 128);
  if (n <= 1) return TText();
  return TText(buf, buf + n - 1);
}
}  // namespace

void LoadFormatSettings(TFormatSettings& settings) {
  for (int i = 0; i < 12; ++i) {
    settings.ShortMonthNames[i] = LocaleText(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + i));
    settings.LongMonthNames[i] = LocaleText(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + i));
  }
  // Windows numbers the days from Monday; the settings start with Sunday.
  for (int i = 0; i < 7; ++i) {
    int win = (i + 6) % 7;
    settings.ShortDayNames[i] = LocaleText(static_cast<LCTYPE>(LOCALE_SABBREVDAYNAME1 + win));
    settings.LongDayNames[i] = LocaleText(static_cast<LCTYPE>(LOCALE_SDAYNAME1 + win));
  }
}

}  // namespace Rtl
