#include "LongPath.h"

#include <windows.h>

namespace Platform {

namespace {
bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace

std::wstring LongFormOf(const std::wstring& p) {
  if (p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && (p[2] == L'?' || p[2] == L'.') && IsSep(p[3])) return p;
  if (p.size() >= 3 && p[1] == L':' && IsSep(p[2]) &&
      ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'))) {
    return L"\\\\?\\" + p;
  }
  if (p.size() >= 3 && IsSep(p[0]) && IsSep(p[1]) && !IsSep(p[2])) return L"\\\\?\\UNC\\" + p.substr(2);
  return p;
}

std::wstring LongPath(const std::wstring& path) {
  if (path.empty()) return path;
  if (path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
      path[3] == L'\\') {
    return path;
  }
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return LongFormOf(full);
}

}  // namespace Platform
