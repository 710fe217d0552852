// Opening, looking at and resolving a path of any length, and telling where an open folder is,
// through descriptors: a path the kernel refuses as too long is resolved piece by piece, each
// piece from the descriptor of the folder before it, so that it reaches what a shorter path would.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace FolderPath {

// open(2) for a path of any length: links and ".." on the way resolve as the kernel resolves
// them; flags and mode apply to the last component only. The descriptor, or -1 with errno.
int Open(const std::string& path, int flags, mode_t mode = 0);
// openat(2) likewise, relative to the folder open as dir (or AT_FDCWD).
int OpenAt(int dir, const std::string& path, int flags, mode_t mode = 0);
// A folder for reading its entries and for openat: O_RDONLY | O_DIRECTORY | O_CLOEXEC.
int OpenFolder(const std::string& path);

// stat(2) (follow) or lstat(2) for a path of any length; false with errno.
bool Stat(const std::string& path, struct stat& st, bool follow = true);
// realpath(3) for a path of any length: every link resolved, no "." or ".." left. False with
// errno when the path cannot be resolved.
bool RealPath(const std::string& path, std::string& real);

// Where the folder open as fd really is, every link resolved, however long: the kernel's name
// for it where it gives one, else the names found on the way up through its parents, checked
// to lead back to this folder. No delimiter at the end, except the root "/". False when it
// cannot be told (a folder removed, a parent that may not be read).
bool Place(int fd, std::string& place);

}  // namespace FolderPath
