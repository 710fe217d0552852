// What an entry of FindFirstFileW/FindNextFileW is, from its attributes and reparse tag; whether
// an open file's content is on the disk; which folder an open folder is.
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

// Whether a file with these attributes (of its open, links followed, or of its entry) must
// first be fetched to be read: a cloud placeholder (recall on data access or on open), an
// offline file.
bool ContentAway(uint32_t attributes);

// A folder's identity from FileIdInfo: the volume's serial and the 128-bit file ID, low byte
// first. False where the ID names no file: 0 and all ones, which a file system without IDs
// reports, and the 64-bit "none" (all ones) widened to 128 bits.
bool FolderIdFrom(uint64_t volumeSerial, const uint8_t (&fileId)[16], TFolderId& id);

}  // namespace Rtl
