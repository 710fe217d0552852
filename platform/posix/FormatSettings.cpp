#include "platform/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>

#include "base/Utf8.h"

namespace Rtl {

TFormatSettings FormatSettings;

void LoadFormatSettings(TFormatSettings& settings) {
  locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return;
  auto get = [loc](nl_item item) { return Utf8ToText(nl_langinfo_l(item, loc)); };
  for (int i = 0; i < 12; ++i) {
    settings.ShortMonthNames[i] = get(static_cast<nl_item>(ABMON_1 + i));
    settings.LongMonthNames[i] = get(static_cast<nl_item>(MON_1 + i));
  }
  for (int i = 0; i < 7; ++i) {
    settings.ShortDayNames[i] = get(static_cast<nl_item>(ABDAY_1 + i));
    settings.LongDayNames[i] = get(static_cast<nl_item>(DAY_1 + i));
  }
  freelocale(loc);
}

}  // namespace Rtl
