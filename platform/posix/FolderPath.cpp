#include "platform/posix/FolderPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace FolderPath {

namespace {

// The folders on the way are only passed through: a descriptor that needs search rights alone.
#if defined(O_PATH)
constexpr int PassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int PassFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int PassFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Pieces well below PATH_MAX, cut after a delimiter.
constexpr size_t PieceLimit = PATH_MAX / 2;

class TOwned {
 public:
  explicit TOwned(int fd = -1) : FFd(fd) {}
  ~TOwned() { Reset(-1); }
  TOwned(const TOwned&) = delete;
  TOwned& operator=(const TOwned&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd) {
    if (FFd >= 0) {
      const int saved = errno;
      ::close(FFd);
      errno = saved;
    }
    FFd = fd;
  }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int OpenAt(int dir, const std::string& path, int flags, mode_t mode) {
  if (path.size() < PieceLimit) return ::openat(dir, path.c_str(), flags, mode);
  TOwned at;
  int base = dir;
  size_t from = 0;
  if (path[0] == '/') {
    at.Reset(::open("/", PassFlags));
    if (at.Get() < 0) return -1;
    base = at.Get();
    from = 1;
  }
  while (path.size() - from >= PieceLimit) {
    // The last delimiter within the limit ends this piece; a name longer than that cannot be
    // opened by any path.
    const size_t cut = path.rfind('/', from + PieceLimit - 1);
    if (cut == std::string::npos || cut < from) {
      errno = ENAMETOOLONG;
      return -1;
    }
    if (cut == from) {  // a run of delimiters
      ++from;
      continue;
    }
    const std::string piece = path.substr(from, cut - from);
    const int next = ::openat(base, piece.c_str(), PassFlags);
    if (next < 0) return -1;
    at.Reset(next);
    base = next;
    from = cut + 1;
  }
  const std::string rest = from < path.size() ? path.substr(from) : std::string(".");
  return ::openat(base, rest.c_str(), flags, mode);
}

int Open(const std::string& path, int flags, mode_t mode) { return OpenAt(AT_FDCWD, path, flags, mode); }

int OpenFolder(const std::string& path) { return Open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

bool Stat(const std::string& path, struct stat& st, bool follow) {
  const int how = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(AT_FDCWD, path.c_str(), &st, how) == 0) return true;
  if (errno != ENAMETOOLONG || path.size() < PieceLimit) return false;
  // The last component is looked at in its folder, which is opened piece by piece. A trailing
  // delimiter asks for what a link there leads to, as "." behind it does.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string base = slash + 1 < path.size() ? path.substr(slash + 1) : std::string(".");
  TOwned dir(Open(slash == 0 ? std::string("/") : path.substr(0, slash), PassFlags));
  return dir.Get() >= 0 && ::fstatat(dir.Get(), base.c_str(), &st, how) == 0;
}

bool RealPath(const std::string& path, std::string& real) {
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    real = resolved;
    std::free(resolved);
    return true;
  }
  if (errno != ENAMETOOLONG) return false;
  // Too long for realpath: a folder's place from its descriptor, a file's links read one by one
  // from the folder that holds each.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  for (int hops = 0; hops < 40; ++hops) {
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    TOwned dir(OpenFolder(folder));
    std::string place;
    if (dir.Get() < 0 || !Place(dir.Get(), place)) return false;
    if (base.empty() || base == "." || base == "..") {
      TOwned self(OpenAt(dir.Get(), base.empty() ? "." : base, PassFlags));
      if (self.Get() < 0 || !Place(self.Get(), place)) return false;
      real = place;
      return true;
    }
    struct stat st;
    if (::fstatat(dir.Get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const std::string here = (place == "/" ? "" : place) + "/" + base;
    if (S_ISDIR(st.st_mode)) {
      TOwned self(OpenAt(dir.Get(), base, PassFlags | O_NOFOLLOW));
      struct stat now;
      if (self.Get() < 0 || ::fstat(self.Get(), &now) != 0) return false;
      if (!Same(now, st)) {
        errno = ENOENT;
        return false;
      }
      real = here;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      real = here;
      return true;
    }
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(dir.Get(), base.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
      if (n >= 0) errno = ENOENT;
      return false;
    }
    target.resize(static_cast<size_t>(n));
    name = target[0] == '/' ? target : (place == "/" ? "" : place) + "/" + target;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
  }
  errno = ELOOP;
  return false;
}

bool Place(int fd, std::string& place) {
#ifdef __linux__
  {
    // The kernel's own name for the open folder: no lookup by name that could be raced. A name
    // that fills the buffer may have been cut.
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf && buf[0] == '/') {
      place.assign(buf, static_cast<size_t>(n));
      return true;
    }
  }
#endif
  // Up through the parents, each time finding the entry that is the folder below.
  struct stat self;
  if (::fstat(fd, &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  std::vector<std::string> names;
  TOwned current(::openat(fd, ".", PassFlags));
  if (current.Get() < 0) return false;
  struct stat here = self;
  for (;;) {
    TOwned parent(::openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.Get() < 0) return false;
    struct stat up;
    if (::fstat(parent.Get(), &up) != 0) return false;
    if (Same(up, here)) break;  // the root
    const int listFd = ::dup(parent.Get());
    if (listFd < 0) return false;
    DIR* list = ::fdopendir(listFd);
    if (!list) {
      ::close(listFd);
      return false;
    }
    bool found = false;
    while (dirent* e = ::readdir(list)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // The entry's own identity: a mount point's listed inode is the one beneath the mount.
      if (::fstatat(parent.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && Same(st, here)) {
        names.push_back(name);
        found = true;
        break;
      }
    }
    ::closedir(list);
    if (!found) return false;
    here = up;
    current.Reset(parent.Release());
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + *it;
  if (path.empty()) path = "/";
  // Renamed meanwhile: the names found must still lead to this folder.
  TOwned check(Open(path, PassFlags));
  struct stat st;
  if (check.Get() < 0 || ::fstat(check.Get(), &st) != 0 || !Same(st, self)) return false;
  place = path;
  return true;
}

}  // namespace FolderPath
