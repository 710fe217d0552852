// The process-wide locale texts, filled from the user's locale before the units start.
#pragma once

#include "platform/Rtl.h"

namespace Rtl {

struct TFormatSettings {
  TText ShortMonthNames[12];  // January first
  TText LongMonthNames[12];
  TText ShortDayNames[7];  // Sunday first
  TText LongDayNames[7];
};

extern TFormatSettings FormatSettings;

// Windows: the user's default locale; POSIX: LC_TIME of the environment.
void LoadFormatSettings(TFormatSettings& settings);

}  // namespace Rtl
