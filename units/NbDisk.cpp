#include "units/NbDisk.h"

#include "platform/Paths.h"
#include "platform/Platform.h"

namespace NbDisk {

int64_t DriveSize(TTextView path) {
  Platform::TFailCriticalErrors guard;
  TText root = Paths::IncludeTrailingPathDelimiter(Paths::ExtractFileDrive(Paths::ExpandFileName(path)));
  int64_t total = -1;
  if (!Platform::GetDiskTotalBytes(root, total)) return -1;
  return total;
}

bool DriveReady(TTextView path) { return DriveSize(path) >= 0; }

}  // namespace NbDisk
