#include "platform/win32/Handle.h"

#include <cstring>
#include <vector>

#include "platform/win32/LongPath.h"

namespace Platform {

bool TOwnedHandle::Close() {
  bool ok = true;
  if (Valid()) ok = ::CloseHandle(FH) != 0;
  FH = INVALID_HANDLE_VALUE;
  return ok;
}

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

bool FinalPathQuery(HANDLE h, std::wstring& path) {
  return FinalPathInSomeForm(
      [h](DWORD form, wchar_t* buf, DWORD size) { return ::GetFinalPathNameByHandleW(h, buf, size, form); }, path);
}

}  // namespace

std::optional<DWORD> NextFinalPathForm(DWORD form, DWORD err) {
  // Each fallback changes one half of the form, once.
  if (err == ERROR_ACCESS_DENIED && (form & FILE_NAME_OPENED) == 0) return form | FILE_NAME_OPENED;
  if (err == ERROR_PATH_NOT_FOUND && (form & VOLUME_NAME_GUID) == 0) return form | VOLUME_NAME_GUID;
  return std::nullopt;
}

bool FinalPathInSomeForm(const std::function<DWORD(DWORD, wchar_t*, DWORD)>& query, std::wstring& path) {
  for (std::optional<DWORD> form = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS; form;
       form = NextFinalPathForm(*form, ::GetLastError())) {
    if (QueryGrowing([&](wchar_t* buf, DWORD size) { return query(*form, buf, size); }, path)) return true;
  }
  return false;
}

bool FinalPathOf(HANDLE h, const std::wstring& openedAs, std::wstring& path) {
  if (FinalPathQuery(h, path)) return true;
  // Else the path on the volume, below the drive of the path as opened where that is the
  // handle's volume.
  const std::wstring opened = LongFormOf(openedAs);
  if (opened.size() < 7 || opened.compare(0, 4, L"\\\\?\\") != 0 || opened[5] != L':' || opened[6] != L'\\')
    return false;
  TOwnedHandle root(OpenToQuery(opened.substr(0, 7)));
  std::wstring volume, below;
  TFileFacts mine, its;
  if (!root.Valid() || !FinalPathQuery(root.Get(), volume) || !QueryFile(root.Get(), its) || !QueryFile(h, mine) ||
      mine.Volume != its.Volume || !PathOnVolume(h, below)) {
    return false;
  }
  while (!volume.empty() && volume.back() == L'\\') volume.pop_back();
  path = volume + below;
  return true;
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

uint64_t TFileId::Low() const {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | Id[i];
  return v;
}

uint64_t TFileId::High() const {
  uint64_t v = 0;
  for (int i = 15; i >= 8; --i) v = (v << 8) | Id[i];
  return v;
}

bool TFileId::Usable() const {
  constexpr uint64_t AllOnes = ~uint64_t(0);
  const uint64_t low = Low(), high = High();
  return !(low == 0 && high == 0) && !(low == AllOnes && (high == 0 || high == AllOnes));
}

bool TFileId::SameIdAs(const TFileId& other) const { return std::memcmp(Id, other.Id, sizeof Id) == 0; }

TSameFile SameFile(const TFileId& a, const TFileId& b) {
  if (!a.Usable() || !b.Usable()) return TSameFile::Unknown;
  const bool volumesTell = a.Volume != 0 && b.Volume != 0;
  if (a.Wide != b.Wide) {
    // A 32-bit serial is the low half of the 64-bit one; the two IDs are not comparable.
    return volumesTell && static_cast<uint32_t>(a.Volume) != static_cast<uint32_t>(b.Volume) ? TSameFile::No
                                                                                             : TSameFile::Unknown;
  }
  if (volumesTell && a.Volume != b.Volume) return TSameFile::No;
  return a.SameIdAs(b) ? TSameFile::Yes : TSameFile::No;
}

bool OneFile(const TFileId& a, const TFileFacts& fa, const TFileId& b, const TFileFacts& fb) {
  switch (SameFile(a, b)) {
    case TSameFile::Yes:
      return true;
    case TSameFile::No:
      return false;
    case TSameFile::Unknown:
      break;
  }
  return fa.Volume == fb.Volume && fa.File == fb.File;
}

bool FileIdOf(HANDLE h, TFileId& id) {
  id = TFileId();
  // FileIdInfo (18) and its FILE_ID_INFO, from Windows 8 on, beyond the headers of the Windows 7
  // the build targets.
  struct {
    ULONGLONG Volume;
    unsigned char Id[16];
  } info;
  if (::GetFileInformationByHandleEx(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(18), &info, sizeof info)) {
    id.Volume = info.Volume;
    std::memcpy(id.Id, info.Id, sizeof id.Id);
    id.Wide = true;
    return true;
  }
  // Systems before Windows 8 and some redirectors know only the 64-bit index.
  TFileFacts facts;
  if (!QueryFile(h, facts)) return false;
  id.Volume = facts.Volume;
  if (facts.File == ~0ull) {
    std::memset(id.Id, 0xFF, sizeof id.Id);
  } else {
    std::memcpy(id.Id, &facts.File, sizeof facts.File);
  }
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
