// Clearing and restoring a file's attributes for its save.
#include "platform/win32/Attributes.h"

#include <windows.h>

#include "platform/Platform.h"
#include "platform/win32/Handle.h"
#include "platform/win32/LongPath.h"

namespace Platform {

TSavedAttributes ClearFileAttributes(TTextView path) {
  TSavedAttributes saved;
  saved.Target = LongPath(ToNative(path));
  // A link's attributes are its own; the target is what gets rewritten.
  DWORD attr = ::GetFileAttributesW(saved.Target.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
    TOwnedHandle h(OpenToQuery(saved.Target));
    std::wstring target;
    if (h.Valid() && FinalPathOf(h.Get(), saved.Target, target)) {
      saved.Target = target;
      attr = ::GetFileAttributesW(saved.Target.c_str());
    }
  }
  if (attr != INVALID_FILE_ATTRIBUTES) {
    saved.Value = attr;
    saved.Known = true;
  }
  ::SetFileAttributesW(saved.Target.c_str(), 0);
  return saved;
}

void RestoreFileAttributes(const TSavedAttributes& saved) {
  // Only what SetFileAttributesW can set; the rest is the file system's own.
  constexpr DWORD Settable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
  if (saved.Known) ::SetFileAttributesW(saved.Target.c_str(), saved.Value & Settable);
}

}  // namespace Platform
