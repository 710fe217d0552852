// The directory search over FindFirstFileW/FindNextFileW/FindClose with the attribute filter.
#include "DirSearch.h"

#include <windows.h>

#include "Handle.h"
#include "LongPath.h"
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
  // Any reparse point on a folder (junction, symbolic link, mount point) leads elsewhere; on a
  // file only a name surrogate does (others, such as cloud or deduplicated files, are the file).
  const bool reparse = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  rec.Link = reparse && ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsReparseTagNameSurrogate(d.dwReserved0));
}

}  // namespace

int FindFirst(TTextView pattern, uint32_t attrMask, TSearchRec& rec) {
  FindClose(rec);
  auto l = std::make_shared<TListing>();
  l->Exclude = (faHidden | faSysFile | faDirectory) & ~attrMask;
  WIN32_FIND_DATAW d;
  // The folder as found, not as GetFullPathNameW would respell it (a trailing dot or blank
  // dropped), and past MAX_PATH too.
  std::wstring p = Platform::LongPath(Platform::ToNative(pattern));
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
  std::wstring p = Platform::LongPath(Platform::ToNative(folder));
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

bool OnKernelFileSystem(TTextView) { return false; }

bool SearchDelivers(TTextView folder, TTextView mask, TTextView name) {
  // The system's own name matching (long and short names) decides: ask it.
  TSearchRec rec;
  bool found = false;
  if (FindFirst(TText(folder) + TText(mask), faFileMask, rec) != 0) return false;
  do {
    found = rec.Name == name && !rec.Link;
  } while (!found && FindNext(rec) == 0);
  FindClose(rec);
  return found;
}

bool RealPath(TTextView path, TText& real) {
  std::wstring p = Platform::LongPath(Platform::ToNative(path));
  HANDLE h = ::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring buf;
  const bool ok = Platform::FinalPathOf(h, p, buf);
  ::CloseHandle(h);
  if (!ok) return false;
  while (buf.size() > 1 && buf.back() == L'\\') buf.pop_back();
  real = Platform::FromNative(buf);
  return true;
}

}  // namespace Rtl
