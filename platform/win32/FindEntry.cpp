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
  t.NotLocal = !folder && !t.Link && ContentAway(attributes);
  return t;
}

bool ContentAway(uint32_t attributes) {
  constexpr uint32_t Away =
      FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS | FILE_ATTRIBUTE_RECALL_ON_OPEN | FILE_ATTRIBUTE_OFFLINE;
  return (attributes & Away) != 0;
}

bool FolderIdFrom(uint64_t volumeSerial, const uint8_t (&fileId)[16], TFolderId& id) {
  uint64_t low = 0, high = 0;
  for (int i = 7; i >= 0; --i) {
    low = (low << 8) | fileId[i];
    high = (high << 8) | fileId[i + 8];
  }
  constexpr uint64_t AllOnes = ~uint64_t(0);
  const bool none = (low == 0 && high == 0) || (low == AllOnes && (high == 0 || high == AllOnes));
  if (none) return false;
  id.Volume = volumeSerial;
  id.FileHigh = high;
  id.File = low;
  return true;
}

}  // namespace Rtl
