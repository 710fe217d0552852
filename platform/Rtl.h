// The runtime every unit builds on, each part in a file of its own: texts (Text.h), failure
// classes (Failures.h) and exit procedures (ExitProcs.h).
#pragma once

#include "base/Failures.h"
#include "base/Text.h"
#include "platform/ExitProcs.h"
