// Directory search with an attribute filter, over FindFirstFileW/FindNextFileW/FindClose on
// Windows and opendir/readdir on POSIX.
//
// Of the attributes hidden, system and directory, those that the mask lacks exclude every entry
// that carries them; no other bit excludes. On POSIX an entry that is neither a regular file nor
// a folder (links followed) carries faDevice and is excluded unless the mask holds faDevice, so
// the file search (mask 39) never delivers a FIFO, a device, a socket or a dangling link.
//
// An entry that is a link to another name (a POSIX symbolic link; on Windows a folder with any
// reparse point, or a file whose reparse point names another file) carries faSymLink and has
// Link set; faSymLink never excludes.
#pragma once

#include <cstdint>
#include <memory>

#include "Rtl.h"

namespace Rtl {

constexpr uint32_t faReadOnly = 0x01;
constexpr uint32_t faHidden = 0x02;
constexpr uint32_t faSysFile = 0x04;
constexpr uint32_t faDirectory = 0x10;
constexpr uint32_t faArchive = 0x20;
constexpr uint32_t faDevice = 0x40;
constexpr uint32_t faSymLink = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
constexpr uint32_t faAnyFile = 0x1FF;
constexpr uint32_t faFileMask = faReadOnly | faHidden | faSysFile | faArchive;  // 39

struct TSearchRec {
  TText Name;        // the entry's long name
  uint32_t Attr = 0;
  bool Link = false;  // see above: a walk never enters it; a file is only followed inward
  std::shared_ptr<void> Handle;  // the open listing; owned by the search
};

// 0 with the first entry that passes the filter, or a non-zero error code with nothing open.
int FindFirst(TTextView pattern, uint32_t attrMask, TSearchRec& rec);
// 0 with the next entry that passes, non-zero at the end of the listing or on any error.
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);

// The pattern matching of the POSIX search: '*' any run (also none), '?' one unit,
// "*.*" every name; exact case otherwise.
bool MatchesMask(TTextView name, TTextView mask);

// Identity of a folder (volume and file ID; device and inode), links followed.
struct TFolderId {
  uint64_t Volume = 0, File = 0;
  bool operator<(const TFolderId& o) const { return Volume != o.Volume ? Volume < o.Volume : File < o.File; }
};
bool GetFolderId(TTextView folder, TFolderId& id);

// Whether the folder lies on a file system through which the kernel shows its own state
// (Linux: proc, sysfs, cgroup, debugfs and the like). Its "files" are no one's text, and some
// are settings that root may write: a walk that comes to such a mount from elsewhere does not
// go in. Always false on Windows.
bool OnKernelFileSystem(TTextView folder);

// Whether a file search over folder + mask (mask 39) delivers an entry of that name, the name
// being a regular file there (not a link).
bool SearchDelivers(TTextView folder, TTextView mask, TTextView name);

// The path of an existing file or folder with every link resolved (POSIX realpath; Windows
// GetFinalPathNameByHandleW). It ends in no delimiter, except the POSIX root "/". False when it
// cannot be resolved.
bool RealPath(TTextView path, TText& real);

}  // namespace Rtl
