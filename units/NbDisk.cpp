#include "NbDisk.h"

#include "Paths.h"
#include "Platform.h"

namespace NbDisk {

int64_t DriveSize(TTextView path) {
  auto& sys = Platform::System();
  const uint32_t saved = sys.SetErrorMode(Platform::SEM_FAILCRITICALERRORS_VALUE);
  struct TGuard {
    uint32_t Mode;
    ~TGuard() { Platform::System().SetErrorMode(Mode); }
  } guard{saved};
  TText root = Paths::IncludeTrailingPathDelimiter(Paths::ExtractFileDrive(Paths::ExpandFileName(path)));
  int64_t total = -1;
  if (!Platform::GetDiskTotalBytes(root, total)) return -1;
  return total;
}

bool DriveReady(TTextView path) { return DriveSize(path) >= 0; }

}  // namespace NbDisk
