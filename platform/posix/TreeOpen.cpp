// Opens that stay inside the start folder's tree: the folder that holds a file is opened and its
// real place checked against the tree, and the file is then opened in that folder's descriptor,
// never through a link, so that nothing swapped into the path after the walk found the file can
// lead the open, or the replace, anywhere else; also for folders deeper than PATH_MAX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/FolderPath.h"
#include "platform/posix/SaveSteps.h"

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

// 0 when the open folder lies in the tree within (resolved, ending in '/') now, else the error
// of a folder outside it.
int PlaceError(int dir, const std::string& within) {
  std::string place;
  if (!FolderPath::Place(dir, place)) return ELOOP;
  if (place.back() != '/') place += '/';
  return place.compare(0, within.size(), within) == 0 ? 0 : EXDEV;
}

// Opens the folder and checks that it lies in the tree within.
int OpenFolderWithin(const std::string& folder, const std::string& within) {
  TFd dir(FolderPath::OpenFolder(folder));
  if (dir.Get() < 0) Fail("open", errno);
  if (const int err = PlaceError(dir.Get(), within)) Fail("open", err);
  return dir.Release();
}

// A walk takes a folder's files one after the other, so the last one is kept for the next file:
// the descriptor stays the folder that was checked, wherever a name in its path may lead
// meanwhile, as long as it still lies in the tree. Moved out of it, the folder is looked up by
// its name again, as for a file in any other folder.
thread_local std::shared_ptr<TReadSource::TFolder> LastFolder;

std::shared_ptr<TReadSource::TFolder> FolderWithin(const std::string& path, const std::string& within, bool fresh) {
  if (!fresh && LastFolder && LastFolder->Path == path && LastFolder->Within == within &&
      PlaceError(LastFolder->Fd, within) == 0) {
    return LastFolder;
  }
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
    if (!FolderPath::RealPath(name, path)) Fail("realpath", errno ? errno : ENOENT);
  }
}

}  // namespace FileIO
