// FileIO::TSave on POSIX: which way a file is saved. A new file takes the file's
// place where it can get everything the file has; otherwise the file is rewritten in place after
// a backup. Either way the file must still be the one read, unchanged, right before the replace,
// or EFileChanged says that nothing was written and the caller may start over.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/posix/FolderPath.h"
#include "platform/posix/SaveSteps.h"

namespace FileIO {

namespace {

// An append-only folder takes new names but lets none be removed or replaced: a new file made
// there could neither take the file's place nor be taken away again.
bool AppendOnly(int dirFd) {
#ifdef __linux__
  int flags = 0;
  return ::ioctl(dirFd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
  (void)dirFd;
  return false;
#endif
}

// A file mounted over another (a bind mount, as a container gets its /etc/hosts) cannot be
// renamed over, but it can be written.
bool MountedFile(int dirFd, const std::string& base) {
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx sx;
  return ::statx(dirFd, base.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
         (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
  (void)dirFd;
  (void)base;
  return false;
#endif
}

std::unique_ptr<TSaveWay> BeginInFolder(int dirFd, const std::string& base, TReadSource& source) {
  TReadSource::TState& s = source.State();
  struct stat st;
  if (::fstatat(dirFd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) Fail("stat", errno);
  if (!S_ISREG(st.st_mode)) Fail("stat", EINVAL);
  // The lease is looked at right before the replace; here the name must still lead to the file.
  if (!Unchanged(s.St, st)) Changed("stat");

  // Only what the user could change: the file must be writable for the process itself (not
  // merely its folder), or be the process's own write-protected file.
  static const uid_t euid = ::geteuid();
  bool ownProtected = false;
  if (::faccessat(dirFd, base.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno != EACCES || st.st_uid != euid) Fail("access", errno);
    ownProtected = true;
  }
  struct stat ds;
  if (::fstat(dirFd, &ds) != 0) Fail("fstat", errno);
  const bool folderWritable = ::faccessat(dirFd, ".", W_OK | X_OK, AT_EACCESS) == 0 && !AppendOnly(dirFd);
  // In a sticky folder only the owner of the file or the folder may rename over the file.
  const bool stickyForeign = (ds.st_mode & S_ISVTX) != 0 && euid != 0 && st.st_uid != euid && ds.st_uid != euid;
  if (st.st_nlink == 1 && folderWritable && !stickyForeign && !MountedFile(dirFd, base)) {
    if (std::unique_ptr<TSaveWay> way = BeginReplaceByNewFile(dirFd, base, source)) return way;
  }
  return BeginRewriteInPlace(dirFd, base, s, folderWritable, ownProtected);
}

}  // namespace

struct TSave::TState {
  TFd Dir;  // the folder, where the file was opened by its name
  std::unique_ptr<TSaveWay> Way;
};

TSave::TSave() = default;
TSave::~TSave() = default;

void TSave::Begin(TTextView fileName, TReadSource& source) {
  // A file size limit (ulimit -f) makes a write fail like a full disk, for this file alone; the
  // limit's signal would otherwise end the run once the file is restored.
  static const bool sizeLimitIsFailure = (::signal(SIGXFSZ, SIG_IGN), true);
  (void)sizeLimitIsFailure;
  FState.reset();
  auto state = std::make_unique<TState>();
  TReadSource::TState& s = source.State();
  if (s.Fd < 0) Fail("open", EBADF);
  if (s.Folder) {
    // Opened within a tree: the folder it was found in, never a name looked up again.
    state->Way = BeginInFolder(s.Folder->Fd, s.Base, source);
    FState = std::move(state);
    return;
  }
  std::string real = Platform::ToNative(fileName);
  struct stat st;
  if (!FolderPath::Stat(real, st, false)) Fail("stat", errno);
  if (S_ISLNK(st.st_mode)) {
    // A link stays a link: its target gets the new text.
    std::string resolved;
    if (!FolderPath::RealPath(real, resolved)) Fail("realpath", errno ? errno : ENOENT);
    real = resolved;
  }
  // From here on every name is taken relative to the one folder, so that nothing swapped into
  // the path meanwhile can move the new file elsewhere.
  std::string folder, base;
  SplitPath(real, folder, base);
  state->Dir.Reset(FolderPath::OpenFolder(folder));
  if (state->Dir.Get() < 0) Fail("open", errno);
  state->Way = BeginInFolder(state->Dir.Get(), base, source);
  FState = std::move(state);
}

bool TSave::Write(const char* data, size_t size) { return FState && FState->Way->Write(data, size); }

TReadSource& TSave::Old() {
  if (!FState) Fail("read", EBADF);
  return FState->Way->Old();
}

void TSave::Commit() {
  if (!FState) Fail("write", EBADF);
  // Done or failed, the save's work files and descriptors go at once, as its holds do.
  const std::unique_ptr<TState> state = std::move(FState);
  state->Way->Commit();
}

}  // namespace FileIO
