// The Windows side of the folder test (Paths::DirectoryExists), where a test needs it.
#pragma once

#include <windows.h>

namespace Paths {

// Whether a failed look at a path (its attributes, or the open of a reparse point's target)
// means that no folder is there: nothing of that name, a drive not ready, a share not there, a
// name the system refuses. Any other failure (no access, a sharing violation) means something
// is there that may not be looked at now.
bool NoFolderThere(DWORD err);

}  // namespace Paths
