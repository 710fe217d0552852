// The directory search of the scan, over FindFirstFileW/FindNextFileW/FindClose on Windows and
// over a folder's descriptor on POSIX (a folder of any path length). Every entry comes with its
// name, its kind and whether it is a link.
//
// The file search delivers every entry that is not a folder (Windows: every entry without the
// directory attribute, hidden, system and read-only ones alike; POSIX: regular files and links
// to them, never a FIFO, a device, a socket or a dangling link). The listing delivers every
// entry, "." and ".." included.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Rtl.h"

namespace Rtl {

// POSIX: what the entry is with links followed; Other is neither a regular file nor a folder
// (and a link that leads nowhere). Windows: a folder or a file.
enum class TEntryKind { File, Folder, Other };

enum class TSearchFor { Files, Entries };

struct TSearchRec {
  TText Name;  // the entry's long name
  TEntryKind Kind = TEntryKind::Other;
  // The entry leads to another name (a POSIX symbolic link; on Windows a name-surrogate
  // reparse point: symbolic link, junction, mount point). A walk never enters it; a file is
  // only followed inward.
  bool Link = false;
  // Windows: the content is not on the disk (a cloud placeholder, an offline file); opening it
  // would fetch it.
  bool NotLocal = false;
  std::shared_ptr<void> Handle;  // the open listing; owned by the search
};

// 0 with the first entry the search delivers, or a non-zero error code with nothing open. The
// last component of the pattern may hold '*' and '?'.
int FindFirst(TTextView pattern, TSearchFor what, TSearchRec& rec);
// 0 with the next entry, non-zero at the end of the listing or on any error.
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);
// Whether the code of a failed start means that the folder could not be opened or read (no
// rights, no descriptor left, a path too long, ...), rather than that nothing in it matches or
// that it is no longer there.
bool FolderUnreadable(int code);

// The pattern matching of the POSIX search: '*' any run (also none), '?' one unit,
// "*.*" every name; exact case otherwise.
bool MatchesMask(TTextView name, TTextView mask);

// Identity of a folder, links followed: device and inode; on Windows the volume's serial and the
// 128-bit file ID (FileHigh its upper half), never the 64-bit file index, which ReFS does not
// keep unique.
struct TFolderId {
  uint64_t Volume = 0, FileHigh = 0, File = 0;
  bool operator<(const TFolderId& o) const {
    if (Volume != o.Volume) return Volume < o.Volume;
    return FileHigh != o.FileHigh ? FileHigh < o.FileHigh : File < o.File;
  }
};
// False when the folder cannot be opened, or its file system gives it no identity (Windows: an
// ID of 0 or all ones): a walk then cannot tell whether it was there before.
bool GetFolderId(TTextView folder, TFolderId& id);

// Whether the folder lies on a file system through which the kernel shows its own state
// (Linux: proc, sysfs, cgroup, debugfs and the like). Its "files" are no one's text, and some
// are settings that root may write: a walk that comes to such a mount from elsewhere does not
// go in. Always false on Windows.
bool OnKernelFileSystem(TTextView folder);

// Whether a file search over folder + mask delivers an entry of that name, the name being a
// file there and not a link.
bool SearchDelivers(TTextView folder, TTextView mask, TTextView name);

// The path of an existing file or folder with every link resolved (POSIX realpath, also past
// PATH_MAX; Windows GetFinalPathNameByHandleW). It ends in no delimiter, except the POSIX root
// "/". False when it cannot be resolved.
bool RealPath(TTextView path, TText& real);

}  // namespace Rtl
