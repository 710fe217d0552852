#pragma once

#include <bitset>

#include "platform/FormatSettings.h"
#include "platform/Rtl.h"

namespace NbUtils {

// A set of 8-bit character codes.
using TCharSet = std::bitset<256>;

extern const TTextView GermanLetters;  // Ä Ö Ü ä ö ü ß
extern const TTextView OemLetters;     // their code page 850/437 bytes, read as code page 1252

// Replaces the seven German letters so that the text, written in code page 1252, reads right
// in code page 850 or 437.
TText ToOemLetters(TTextView text);

// Short day names lose one trailing full stop.
void AdjustDayNames(Rtl::TFormatSettings& settings = Rtl::FormatSettings);
// Austrian German month names: Jän, Mär, Jänner.
void AdjustMonthNames(Rtl::TFormatSettings& settings = Rtl::FormatSettings);

// Unit start-up.
void Initialize();

}  // namespace NbUtils
