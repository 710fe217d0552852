// Keeping an open inside the start folder's tree: the path the open really took, every link,
// junction and mount point on the way resolved, must lie below the start folder as resolved the
// same way. A link found by the walk that leads out (one the system shows as a plain file, too),
// or a folder swapped for a junction after the scan, is refused before a byte is read.
#include "platform/win32/SaveSteps.h"

namespace FileIO::Steps {

bool PathWithin(const std::wstring& real, const std::wstring& within) {
  if (within.empty() || real.size() <= within.size()) return false;
  const wchar_t last = within.back();
  if (last != L'\\' && last != L'/') return false;
  // Final paths spell every name as the folder holds it; case still counts for nothing here.
  return SamePath(real.substr(0, within.size()), within);
}

void KeepInTree(const std::wstring& real, const std::wstring& within) {
  if (!PathWithin(real, within)) throw EOutsideTree(u"open: au\u00DFerhalb");
}

}  // namespace FileIO::Steps
