#include "platform/FormatSettings.h"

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

// The runtime's own names where the locale gives none.
const char16_t* const DefaultShortMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const DefaultLongMonths[12] = {u"January",   u"February", u"March",    u"April",
                                               u"May",       u"June",     u"July",     u"August",
                                               u"September", u"October",  u"November", u"December"};
const char16_t* const DefaultShortDays[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const char16_t* const DefaultLongDays[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                            u"Thursday", u"Friday", u"Saturday"};

TText LocaleTextOr(LCTYPE type, const char16_t* fallback) {
  TText t = LocaleText(type);
  return t.empty() ? TText(fallback) : t;
}
}  // namespace

void LoadFormatSettings(TFormatSettings& settings) {
  for (int i = 0; i < 12; ++i) {
    settings.ShortMonthNames[i] =
        LocaleTextOr(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + i), DefaultShortMonths[i]);
    settings.LongMonthNames[i] = LocaleTextOr(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + i), DefaultLongMonths[i]);
  }
  // Windows numbers the days from Monday; the settings start with Sunday.
  for (int i = 0; i < 7; ++i) {
    int win = (i + 6) % 7;
    settings.ShortDayNames[i] = LocaleTextOr(static_cast<LCTYPE>(LOCALE_SABBREVDAYNAME1 + win), DefaultShortDays[i]);
    settings.LongDayNames[i] = LocaleTextOr(static_cast<LCTYPE>(LOCALE_SDAYNAME1 + win), DefaultLongDays[i]);
  }
}

}  // namespace Rtl
