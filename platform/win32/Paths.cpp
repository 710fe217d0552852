#include "platform/Paths.h"

#include <windows.h>

#include "platform/Platform.h"
#include "platform/win32/LongPath.h"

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

bool DirectoryExists(TTextView path) {
  // Past MAX_PATH too, and a folder such as "sub." as it is spelled.
  std::wstring p = Platform::LongPath(Platform::ToNative(path));
  DWORD attr = ::GetFileAttributesW(p.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_NOT_READY:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
        return false;
      default:
        return true;
    }
  }
  if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace Paths
