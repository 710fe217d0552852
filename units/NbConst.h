#pragma once

#include "platform/Rtl.h"

namespace NbConst {

// Indexed by a Boolean: false gives "Nein", true gives "Ja".
extern const TTextView YesNoText[2];

}  // namespace NbConst
