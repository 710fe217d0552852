#include "Handle.h"

#include <vector>

namespace Platform {

bool TOwnedHandle::Close() {
  bool ok = true;
  if (Valid()) ok = ::CloseHandle(FH) != 0;
  FH = INVALID_HANDLE_VALUE;
  return ok;
}

bool QueryFinalPath(const std::function<DWORD(wchar_t*, DWORD)>& query, std::wstring& path) {
  // The longest path the system handles, terminator included.
  constexpr DWORD Longest = 32768;
  DWORD size = MAX_PATH + 1;
  // The path may grow between two calls (a rename on the way): a few rounds, each sized anew.
  for (int round = 0; round < 8; ++round) {
    std::vector<wchar_t> buffer(size);
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = query(buffer.data(), size);
    if (n == 0) {
      const DWORD err = ::GetLastError();
      if ((err != ERROR_MORE_DATA && err != ERROR_NOT_ENOUGH_MEMORY) || size >= Longest) return false;
      size = size * 2 > Longest ? Longest : size * 2;
      continue;
    }
    if (n < size) {
      path.assign(buffer.data(), n);
      return true;
    }
    if (n > Longest || size >= Longest) return false;
    size = n;
  }
  return false;
}

namespace {

// The root of a \\?\ path's volume, with its delimiter: \\?\C:\ or \\?\UNC\server\share\.
std::wstring VolumeRootOf(const std::wstring& path) {
  const std::wstring unc = L"\\\\?\\UNC\\", local = L"\\\\?\\";
  if (path.compare(0, unc.size(), unc) == 0) {
    const size_t server = path.find(L'\\', unc.size());
    const size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
    return share == std::wstring::npos ? std::wstring() : path.substr(0, share + 1);
  }
  if (path.compare(0, local.size(), local) == 0 && path.size() >= 7 && path[5] == L':' && path[6] == L'\\') {
    return path.substr(0, 7);
  }
  return {};
}

bool PathInVolume(HANDLE h, const std::wstring& openedAs, std::wstring& path) {
  const std::wstring root = VolumeRootOf(openedAs);
  DWORD rootSerial = 0, serial = 0;
  if (root.empty() || !::GetVolumeInformationW(root.c_str(), nullptr, 0, &rootSerial, nullptr, nullptr, nullptr, 0) ||
      !::GetVolumeInformationByHandleW(h, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) || serial != rootSerial) {
    return false;
  }
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) return false;
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  std::wstring inVolume(info->FileName, info->FileNameLength / sizeof(wchar_t));
  if (inVolume.empty() || inVolume[0] != L'\\') return false;
  path = root.substr(0, root.size() - 1) + inVolume;
  return true;
}

}  // namespace

bool FinalPath(HANDLE h, std::wstring& path, const std::wstring& openedAs) {
  if (QueryFinalPath(
          [h](wchar_t* buffer, DWORD size) {
            return ::GetFinalPathNameByHandleW(h, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
          },
          path)) {
    return true;
  }
  const DWORD err = ::GetLastError();
  if (err == ERROR_MORE_DATA && PathInVolume(h, openedAs, path)) return true;
  ::SetLastError(err);
  return false;
}

bool QueryFile(HANDLE h, TFileFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  facts.Volume = info.dwVolumeSerialNumber;
  facts.File = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts.Size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.LastWrite = info.ftLastWriteTime;
  facts.Attributes = info.dwFileAttributes;
  facts.Links = info.nNumberOfLinks;
  return true;
}

bool WriteAll(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(h, data, chunk, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool ReadAt(HANDLE h, uint64_t offset, char* buffer, DWORD size, DWORD& got) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  got = 0;
  if (::ReadFile(h, buffer, size, &got, &at)) return true;
  return ::GetLastError() == ERROR_HANDLE_EOF;
}

HANDLE OpenToQuery(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace Platform
