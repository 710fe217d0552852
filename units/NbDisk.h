// Whether the drive or share that holds a path is ready.
#pragma once

#include <cstdint>

#include "platform/Rtl.h"

namespace NbDisk {

// Total bytes of the volume that holds the path, or -1 when the system cannot tell.
// Never shows a system dialog; the error mode is the same afterwards as before.
int64_t DriveSize(TTextView path);
bool DriveReady(TTextView path);

}  // namespace NbDisk
