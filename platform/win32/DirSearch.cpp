// The directory search over FindFirstFileW/FindNextFileW/FindClose with the attribute filter.
#include "DirSearch.h"

#include <windows.h>

#include "Platform.h"

namespace Rtl {

namespace {

struct TListing {
  HANDLE Find = INVALID_HANDLE_VALUE;
  uint32_t Exclude = 0;
  ~TListing() {
    if (Find != INVALID_HANDLE_VALUE) ::FindClose(Find);
  }
};

bool Passes(const TListing& l, const WIN32_FIND_DATAW& d) { return (d.dwFileAttributes & l.Exclude) == 0; }

void Fill(TSearchRec& rec, const WIN32_FIND_DATAW& d) {
  rec.Name = Platform::FromNative(d.cFileName);
  rec.Attr = d.dwFileAttributes;
}

}  // namespace

int FindFirst(TTextView pattern, uint32_t attrMask, TSearchRec& rec) {
  FindClose(rec);
  auto l = std::make_shared<TListing>();
  l->Exclude = (faHidden | faSysFile | faDirectory) & ~attrMask;
  WIN32_FIND_DATAW d;
  std::wstring p = Platform::ToNative(pattern);
  l->Find = ::FindFirstFileW(p.c_str(), &d);
  if (l->Find == INVALID_HANDLE_VALUE) {
    int e = static_cast<int>(::GetLastError());
    return e ? e : ERROR_FILE_NOT_FOUND;
  }
  while (!Passes(*l, d)) {
    if (!::FindNextFileW(l->Find, &d)) {
      int e = static_cast<int>(::GetLastError());
      return e ? e : ERROR_NO_MORE_FILES;  // the listing closes with l
    }
  }
  Fill(rec, d);
  rec.Handle = l;
  return 0;
}

int FindNext(TSearchRec& rec) {
  auto* l = static_cast<TListing*>(rec.Handle.get());
  if (!l) return ERROR_NO_MORE_FILES;
  WIN32_FIND_DATAW d;
  do {
    if (!::FindNextFileW(l->Find, &d)) {
      int e = static_cast<int>(::GetLastError());
      return e ? e : ERROR_NO_MORE_FILES;
    }
  } while (!Passes(*l, d));
  Fill(rec, d);
  return 0;
}

void FindClose(TSearchRec& rec) { rec.Handle.reset(); }

bool GetFolderId(TTextView folder, TFolderId& id) {
  std::wstring p = Platform::ToNative(folder);
  HANDLE h = ::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!ok) return false;
  id.Volume = info.dwVolumeSerialNumber;
  id.File = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace Rtl
