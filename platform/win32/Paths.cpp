#include "platform/Paths.h"

#include <windows.h>

#include "platform/Platform.h"
#include "platform/win32/Handle.h"
#include "platform/win32/LongPath.h"
#include "platform/win32/Paths.h"

namespace Paths {

TText ExpandFileName(TTextView path) {
  std::wstring p = Platform::ToNative(path);
  // The prefix asks for the names as they stand; GetFullPathNameW would still strip a
  // trailing dot or blank, or resolve "..", and so name another file.
  if (p.rfind(L"\\\\?\\", 0) == 0) return TText(path);
  DWORD n = ::GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (n == 0) return TText();
  std::wstring buf(n, L'\0');
  n = ::GetFullPathNameW(p.c_str(), n, buf.data(), nullptr);
  if (n == 0 || n >= buf.size()) return TText();
  buf.resize(n);
  return Platform::FromNative(buf);
}

bool NoFolderThere(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    // A link that leads round in a circle, or one the system cannot follow.
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_CANT_ACCESS_FILE:
      return true;
    default:
      return false;
  }
}

bool DirectoryExists(TTextView path) {
  // Past MAX_PATH too, and a folder such as "sub." as it is spelled.
  std::wstring p = Platform::LongPath(Platform::ToNative(path));
  DWORD attr = ::GetFileAttributesW(p.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return !NoFolderThere(::GetLastError());
  if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A link or junction: its target must be there. Asked for its attributes only and sharing
  // everything, so that another program holding that folder open changes nothing.
  Platform::TOwnedHandle h(Platform::OpenToQuery(p));
  if (!h.Valid() && NoFolderThere(::GetLastError())) return false;
  return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace Paths
