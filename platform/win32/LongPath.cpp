#include "platform/win32/LongPath.h"

#include <windows.h>

namespace Platform {

namespace {
bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// \\?\ and \\.\ paths go to the system as they stand.
bool HasDevicePrefix(const std::wstring& p) {
  return p.size() >= 4 && p[0] == L'\\' && p[1] == L'\\' && (p[2] == L'?' || p[2] == L'.') && p[3] == L'\\';
}

// The components from position from on, delimited by single backslashes; an empty text after
// the last delimiter (a folder path) is fine.
bool PlainComponents(const std::wstring& p, size_t from) {
  while (from < p.size()) {
    size_t end = p.find(L'\\', from);
    if (end == std::wstring::npos) end = p.size();
    const std::wstring_view name(p.data() + from, end - from);
    if (name.empty() || name == L"." || name == L".." || name.find(L'/') != std::wstring_view::npos) return false;
    from = end + 1;
  }
  return true;
}
}  // namespace

std::wstring LongFormOf(const std::wstring& p) {
  if (p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && (p[2] == L'?' || p[2] == L'.') && IsSep(p[3])) return p;
  if (p.size() >= 3 && p[1] == L':' && IsSep(p[2]) && IsLetter(p[0])) return L"\\\\?\\" + p;
  if (p.size() >= 3 && IsSep(p[0]) && IsSep(p[1]) && !IsSep(p[2])) return L"\\\\?\\UNC\\" + p.substr(2);
  return p;
}

bool IsPlainFullPath(const std::wstring& p) {
  if (p.size() >= 3 && IsLetter(p[0]) && p[1] == L':' && p[2] == L'\\') return PlainComponents(p, 3);
  if (p.size() < 3 || p[0] != L'\\' || p[1] != L'\\' || p[2] == L'?' || p[2] == L'.') return false;
  // \\server\share, then what lies below it.
  const size_t server = p.find(L'\\', 2);
  if (server == std::wstring::npos || server == 2) return false;
  const size_t share = p.find(L'\\', server + 1);
  if (share == server + 1 || server + 1 == p.size()) return false;
  return PlainComponents(p.substr(0, share == std::wstring::npos ? p.size() : share), 2) &&
         (share == std::wstring::npos || PlainComponents(p, share + 1));
}

std::wstring LongPath(const std::wstring& path) {
  if (path.empty() || HasDevicePrefix(path)) return path;
  // Never through GetFullPathNameW when not needed: it strips trailing dots and blanks and
  // turns device names into devices, so a name as found would open another file.
  if (IsPlainFullPath(path)) return LongFormOf(path);
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return LongFormOf(full);
}

}  // namespace Platform
