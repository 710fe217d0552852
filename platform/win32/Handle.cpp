#include "Handle.h"

#include <vector>

#include "LongPath.h"

namespace Platform {

bool QueryGrowing(const std::function<DWORD(wchar_t*, DWORD)>& query, std::wstring& out) {
  DWORD size = MAX_PATH + 1;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::wstring buf(size, L'\0');
    const DWORD n = query(buf.data(), size);
    if (n == 0) return false;
    if (n < size) {
      buf.resize(n);
      out = std::move(buf);
      return true;
    }
    size = n;
  }
  ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return false;
}

namespace {

// The path of h on its volume, from its root (\dir\file): FileNameInfo, grown to the length it
// reports when the buffer is too small.
bool PathOnVolume(HANDLE h, std::wstring& path) {
  std::vector<DWORD> buf((sizeof(FILE_NAME_INFO) + (MAX_PATH + 1) * sizeof(wchar_t)) / sizeof(DWORD) + 1);
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
    const DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(DWORD));
    if (::GetFileInformationByHandleEx(h, FileNameInfo, info, bytes)) {
      path.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
      return !path.empty() && path[0] == L'\\';
    }
    if (::GetLastError() != ERROR_MORE_DATA) return false;
    buf.resize((sizeof(FILE_NAME_INFO) + info->FileNameLength) / sizeof(DWORD) + 2);
  }
  return false;
}

bool VolumeSerial(HANDLE h, DWORD& serial) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  serial = info.dwVolumeSerialNumber;
  return true;
}

bool FinalPathQuery(HANDLE h, std::wstring& path) {
  return QueryGrowing(
      [h](wchar_t* buf, DWORD size) { return ::GetFinalPathNameByHandleW(h, buf, size, FILE_NAME_NORMALIZED); },
      path);
}

}  // namespace

bool FinalPathOf(HANDLE h, const std::wstring& openedAs, std::wstring& path) {
  if (FinalPathQuery(h, path)) return true;
  // Some systems give no final path past MAX_PATH (Wine answers ERROR_MORE_DATA whatever the
  // buffer). The path on the volume is then put behind the volume's own final path, found
  // through the drive of the path h was opened by, when that is the handle's volume.
  if (::GetLastError() != ERROR_MORE_DATA) return false;
  const std::wstring opened = LongFormOf(openedAs);
  if (opened.size() < 7 || opened.compare(0, 4, L"\\\\?\\") != 0 || opened[5] != L':' || opened[6] != L'\\') return false;
  const std::wstring root = opened.substr(0, 7);
  HANDLE r = ::CreateFileW(root.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (r == INVALID_HANDLE_VALUE) return false;
  std::wstring volume, below;
  DWORD mine = 0, its = 0;
  const bool ok = FinalPathQuery(r, volume) && VolumeSerial(r, its) && VolumeSerial(h, mine) && mine == its &&
                  PathOnVolume(h, below);
  ::CloseHandle(r);
  if (!ok) return false;
  while (!volume.empty() && volume.back() == L'\\') volume.pop_back();
  path = volume + below;
  return true;
}

}  // namespace Platform
