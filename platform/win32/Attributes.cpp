// Clearing and restoring a file's attributes for its save, on the file itself: never through its
// name alone, which someone may have swapped for a link to another file since it was opened.
#include "platform/win32/Attributes.h"

#include "platform/win32/Handle.h"

namespace Platform {

namespace {

// Only the attributes; no time changes (0 leaves a time as it is).
bool SetAttributes(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO info{};
  // 0 would mean "leave them": none at all is spelled NORMAL.
  info.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

bool Open(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

}  // namespace

TSavedAttributes ClearFileAttributes(HANDLE held, const std::wstring& real) {
  TSavedAttributes saved;
  TFileFacts facts;
  if (!Open(held) || !QueryFile(held, facts)) return saved;
  saved.Real = real;
  if (!FileIdOf(held, saved.Id)) saved.Id = {};
  saved.Facts = facts;
  saved.Value = facts.Attributes;
  saved.Known = true;
  SetAttributes(held, 0);
  return saved;
}

void RestoreFileAttributes(const TSavedAttributes& saved, HANDLE held) {
  if (!saved.Known) return;
  // Only what can be set; the rest is the file system's own.
  constexpr DWORD Settable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
  const DWORD value = saved.Value & Settable;
  if (Open(held)) {
    SetAttributes(held, value);
    return;
  }
  // The open was given up for a rewrite in place: the file at the path, if it is the same one.
  // Attribute access takes no part in the sharing rules, so this open disturbs no one.
  TOwnedHandle h(::CreateFileW(saved.Real.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  TFileFacts facts;
  TFileId id;
  if (h.Valid() && QueryFile(h.Get(), facts) && FileIdOf(h.Get(), id) && OneFile(id, facts, saved.Id, saved.Facts)) {
    SetAttributes(h.Get(), value);
  }
}

}  // namespace Platform
