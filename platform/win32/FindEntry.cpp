#include "platform/win32/FindEntry.h"

#include <windows.h>

// Older SDK headers lack the cloud-file attributes.
#ifndef FILE_ATTRIBUTE_RECALL_ON_OPEN
#define FILE_ATTRIBUTE_RECALL_ON_OPEN 0x00040000
#endif
#ifndef FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
#define FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS 0x00400000
#endif

namespace Rtl {

TEntryTraits ClassifyFindData(uint32_t attributes, uint32_t reparseTag) {
  TEntryTraits t;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  t.Kind = folder ? TEntryKind::Folder : TEntryKind::File;
  // Tag 0 is reserved and never a real reparse point's: the search did not deliver the tag (Wine
  // shows every symbolic link so), and what cannot be told is taken as a link.
  t.Link =
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (IsReparseTagNameSurrogate(reparseTag) || reparseTag == 0);
  // A folder that is fetched on open is still listed and walked: only a file's content is
  // downloaded by reading it.
  constexpr uint32_t Away =
      FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS | FILE_ATTRIBUTE_RECALL_ON_OPEN | FILE_ATTRIBUTE_OFFLINE;
  t.NotLocal = !folder && !t.Link && (attributes & Away) != 0;
  return t;
}

}  // namespace Rtl
