// Opens that stay inside the start folder's tree: the folder that holds a file is opened and its
// real place checked against the tree, and the file is then opened in that folder's descriptor,
// never through a link, so that nothing swapped into the path after the walk found the file can
// lead the open, or the replace, anywhere else. Folders deeper than PATH_MAX are opened one name
// at a time below the deepest part the system takes whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "SaveSteps.h"

namespace FileIO {

TReadSource::TFolder::~TFolder() {
  if (Fd >= 0) ::close(Fd);
}

void SplitPath(const std::string& path, std::string& folder, std::string& base) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") Fail("open", EINVAL);
}

namespace {

// Where the folder open as fd really is, every link resolved; false when that cannot be told.
bool FolderPlace(int fd, std::string& place) {
#ifdef __linux__
  // The kernel's own name for the open folder: no second lookup by name that could be raced.
  char buf[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n > 0 && buf[0] == '/') {
    place.assign(buf, static_cast<size_t>(n));
    if (place.back() != '/') place += '/';
    return true;
  }
#endif
  (void)fd;
  return false;
}

}  // namespace

int OpenFolderChain(const std::string& path, const std::string& within) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags);
  // The leading part: up to the last delimiter that leaves it shorter than PATH_MAX.
  size_t cut = path.rfind('/', PATH_MAX - 2);
  if (cut == std::string::npos || cut == 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  TFd dir(::open(path.substr(0, cut).c_str(), flags));
  if (dir.Get() < 0) return -1;
  if (!within.empty()) {
    std::string place;
    if (!FolderPlace(dir.Get(), place)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    if (place.compare(0, within.size(), within) != 0) {
      errno = EXDEV;
      return -1;
    }
  }
  for (size_t from = cut + 1; from < path.size();) {
    size_t end = path.find('/', from);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(from, end - from);
    from = end + 1;
    if (name.empty() || name == ".") continue;
    // A name that leads up or through a link would leave the part whose place is known.
    if (name == "..") {
      errno = EXDEV;
      return -1;
    }
    int next = ::openat(dir.Get(), name.c_str(), flags | O_NOFOLLOW);
    if (next < 0) return -1;
    dir.Reset(next);
  }
  return dir.Release();
}

namespace {

// Opens the folder and checks that it lies in the tree within (resolved, ending in '/').
int OpenFolderWithin(const std::string& folder, const std::string& within) {
  TFd dir(OpenFolderChain(folder, within));
  if (dir.Get() < 0) Fail("open", errno);
  // A folder opened one name at a time was checked on the way.
  if (folder.size() >= PATH_MAX) return dir.Release();
  std::string place;
  if (!FolderPlace(dir.Get(), place)) {
    // No kernel name for it: the folder's resolved name, as long as it is still this folder.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) Fail("realpath", errno);
    place = resolved;
    std::free(resolved);
    struct stat a, b;
    if (::fstat(dir.Get(), &a) != 0 || ::stat(place.c_str(), &b) != 0 || !SameFile(a, b)) Fail("open", ELOOP);
    if (place.back() != '/') place += '/';
  }
  if (place.compare(0, within.size(), within) != 0) Fail("open", EXDEV);
  return dir.Release();
}

// A walk takes a folder's files one after the other, so the last one is kept for the next file:
// the descriptor stays the folder that was checked, wherever a name in its path may lead meanwhile.
std::shared_ptr<TReadSource::TFolder> LastFolder;

std::shared_ptr<TReadSource::TFolder> FolderWithin(const std::string& path, const std::string& within, bool fresh) {
  if (!fresh && LastFolder && LastFolder->Path == path && LastFolder->Within == within) return LastFolder;
  LastFolder.reset();
  auto folder = std::make_shared<TReadSource::TFolder>();
  folder->Fd = OpenFolderWithin(path, within);
  folder->Path = path;
  folder->Within = within;
  LastFolder = folder;
  return folder;
}

}  // namespace

int OpenWithin(const std::string& name, const std::string& within, int flags,
               std::shared_ptr<TReadSource::TFolder>& folder, std::string& base) {
  std::string path = name, folderPath;
  for (int round = 0;; ++round) {
    SplitPath(path, folderPath, base);
    const bool cached = LastFolder && LastFolder->Path == folderPath && LastFolder->Within == within;
    folder = FolderWithin(folderPath, within, false);
    int fd = ::openat(folder->Fd, base.c_str(), flags | O_NOFOLLOW);
    if (fd >= 0) return fd;
    if (errno == ENOENT && cached) {
      // The folder kept from the last file may have been replaced by a new one of its name.
      folder = FolderWithin(folderPath, within, true);
      fd = ::openat(folder->Fd, base.c_str(), flags | O_NOFOLLOW);
      if (fd >= 0) return fd;
    }
    // A file link is followed once, to a target whose folder is checked in turn.
    if (errno != ELOOP || round > 0) return -1;
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (!resolved) Fail("realpath", errno);
    path = resolved;
    std::free(resolved);
  }
}

}  // namespace FileIO
