// What an entry of FindFirstFileW/FindNextFileW is, from its attributes and reparse tag.
#pragma once

#include <cstdint>

#include "platform/DirSearch.h"

namespace Rtl {

struct TEntryTraits {
  TEntryKind Kind = TEntryKind::File;
  bool Link = false;
  bool NotLocal = false;
};

// attributes: dwFileAttributes; reparseTag: dwReserved0, which holds the tag only when the
// attributes carry FILE_ATTRIBUTE_REPARSE_POINT. Only a name surrogate (symbolic link,
// junction, mount point) leads to another name; other reparse points (cloud files,
// deduplication) are the file or folder itself; a reparse point without a tag counts as a link. A file whose content
// must first be fetched (recall on data access or on open, offline) is not local.
TEntryTraits ClassifyFindData(uint32_t attributes, uint32_t reparseTag);

}  // namespace Rtl
