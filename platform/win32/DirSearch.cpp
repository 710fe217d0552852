// The directory search over FindFirstFileW/FindNextFileW/FindClose: the file search passes
// over every entry with the directory attribute, the listing over none.
#include "platform/DirSearch.h"

#include <windows.h>

#include "platform/Platform.h"
#include "platform/win32/FindEntry.h"
#include "platform/win32/Handle.h"
#include "platform/win32/LongPath.h"

namespace Rtl {

namespace {

struct TListing {
  HANDLE Find = INVALID_HANDLE_VALUE;
  bool FilesOnly = false;
  ~TListing() {
    if (Find != INVALID_HANDLE_VALUE) ::FindClose(Find);
  }
};

bool Passes(const TListing& l, const WIN32_FIND_DATAW& d) {
  return !l.FilesOnly || (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void Fill(TSearchRec& rec, const WIN32_FIND_DATAW& d) {
  rec.Name = Platform::FromNative(d.cFileName);
  const TEntryTraits t = ClassifyFindData(d.dwFileAttributes, d.dwReserved0);
  rec.Kind = t.Kind;
  rec.Link = t.Link;
  rec.NotLocal = t.NotLocal;
}

}  // namespace

int FindFirst(TTextView pattern, TSearchFor what, TSearchRec& rec) {
  FindClose(rec);
  auto l = std::make_shared<TListing>();
  l->FilesOnly = what == TSearchFor::Files;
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

bool FolderUnreadable(int code) {
  // Nothing that matches, or the folder no longer there (or a file in its place): not a folder
  // that failed.
  return code != 0 && code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_FILES && code != ERROR_PATH_NOT_FOUND &&
         code != ERROR_DIRECTORY;
}

bool GetFolderId(TTextView folder, TFolderId& id) {
  // The walk enters no name surrogate, so on Windows itself it meets a folder twice only where
  // a server follows links inside its share (Samba by default) or Wine shows a bind mount: only
  // an ID that cannot be another folder's may make it pass one over.
  // FileIdInfo and its FILE_ID_INFO (Windows 8 on; before, the query fails and no folder is
  // passed over), as the headers for Windows 7 lack them.
  constexpr auto FileIdInfoClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
  struct {
    ULONGLONG VolumeSerialNumber;
    uint8_t FileId[16];
  } info;
  std::wstring p = Platform::LongPath(Platform::ToNative(folder));
  Platform::TOwnedHandle h(Platform::OpenToQuery(p));
  if (!h.Valid() || !::GetFileInformationByHandleEx(h.Get(), FileIdInfoClass, &info, sizeof info)) return false;
  return FolderIdFrom(info.VolumeSerialNumber, info.FileId, id);
}

bool OnKernelFileSystem(TTextView) { return false; }

bool SearchDelivers(TTextView folder, TTextView mask, TTextView name) {
  // The system's own name matching (long and short names) decides: ask it.
  TSearchRec rec;
  bool found = false;
  if (FindFirst(TText(folder) + TText(mask), TSearchFor::Files, rec) != 0) return false;
  do {
    found = rec.Name == name && !rec.Link;
  } while (!found && FindNext(rec) == 0);
  FindClose(rec);
  return found;
}

bool RealPath(TTextView path, TText& real) {
  std::wstring p = Platform::LongPath(Platform::ToNative(path));
  HANDLE h = ::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
