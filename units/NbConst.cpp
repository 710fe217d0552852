#include "units/NbConst.h"

namespace NbConst {

const TTextView YesNoText[2] = {u"Nein", u"Ja"};

}  // namespace NbConst
