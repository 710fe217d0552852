#include "SignalHold.h"

namespace Platform {

// Windows has no signal mask: a console break ends the program through its control handler,
// which this hold does not reach.
TSignalHold::TSignalHold() {}
TSignalHold::~TSignalHold() {}

}  // namespace Platform
