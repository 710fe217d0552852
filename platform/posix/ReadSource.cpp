// TReadSource: one open of a file for reading that learns of every writer. On Linux the open
// takes a read lease before it looks at the file, so that any later open for writing breaks the
// lease and the save sees it; without a lease, identity, size, mtime and ctime are compared right
// before the replace. Reads never go past the size seen at open.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/posix/FolderPath.h"
#include "platform/Platform.h"
#include "platform/posix/LateClose.h"
#include "platform/RetryPause.h"
#include "platform/posix/SaveSteps.h"

namespace FileIO {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A write changes the size or the modification time, anything else about the file (a new
// name, a link, its mode) the change time.
bool Unchanged(const struct stat& was, const struct stat& now) {
  return SameFile(was, now) && was.st_size == now.st_size && SameTime(was.st_mtim, now.st_mtim) &&
         SameTime(was.st_ctim, now.st_ctim);
}

// A lease broken since the open means someone has opened the file for writing (or is about to):
// their open waits until the lease is given up, and what they write must not be replaced.
bool LeaseHeld(const TReadSource::TState& s) {
#ifdef __linux__
  return !s.Leased || ::fcntl(s.Fd, F_GETLEASE) == F_RDLCK;
#else
  (void)s;
  return true;
#endif
}

void GiveUpLease(TReadSource::TState& s) {
#ifdef __linux__
  if (s.Leased) (void)::fcntl(s.Fd, F_SETLEASE, F_UNLCK);
#endif
  s.Leased = false;
}

void CheckUnchanged(const TReadSource::TState& s, const struct stat& now) {
  if (!Unchanged(s.St, now)) Changed("stat");
  if (!LeaseHeld(s)) Changed("lease");
}

namespace {

// Opens the file and takes its lease. Busy (false) while another process has the file open for
// writing, or holds a write lease on it: another run rewriting it in place.
bool OpenLeased(const std::string& name, const std::string& within, TFd& fd, bool& leased,
                std::shared_ptr<TReadSource::TFolder>& folder, std::string& base) {
  // Non-blocking, so that a FIFO put in the file's place cannot stop the run, and so that
  // another's write lease turns the open away at once instead of after the lease break time.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int got = within.empty() ? FolderPath::Open(name, flags) : OpenWithin(name, within, flags, folder, base);
  if (got < 0) {
    if (errno == EWOULDBLOCK) return false;
    Fail("open", errno);
  }
  fd.Reset(got);
  leased = false;
#ifdef __linux__
  // A lease break is told by SIGIO, whose default would end the program; the lease is looked at
  // instead when it matters.
  static const bool ignored = (::signal(SIGIO, SIG_IGN), true);
  (void)ignored;
  // The lease comes before the one fstat, so that the state compared before the replace is one
  // the lease has guarded from the start. Only a regular file can be leased (anything else gets
  // EINVAL), and only it can be open for writing elsewhere (EAGAIN).
  if (::fcntl(fd.Get(), F_SETLEASE, F_RDLCK) == 0) {
    leased = true;
  } else if (errno == EAGAIN) {
    fd.Close();
    return false;
  }
  // Otherwise (not the owner, a file system without leases, not a regular file) the comparison
  // before the replace holds alone.
#endif
  return true;
}

}  // namespace

TReadSource::TReadSource() : FState(std::make_unique<TState>()) {}
TReadSource::~TReadSource() { Close(); }

void TReadSource::Open(TTextView fileName, TTextView within) {
  Close();
  const std::string name = Platform::ToNative(fileName);
  const std::string tree = within.empty() ? std::string() : Platform::ToNative(within);
  TFd fd;
  std::shared_ptr<TFolder> folder;
  std::string base;
  bool leased = false;
  // A writer that is about to finish, or another run that rewrites the file, is waited for a
  // little before the file counts as one that cannot be loaded.
  for (int attempt = 1; !OpenLeased(name, tree, fd, leased, folder, base); ++attempt) {
    if (!PauseBeforeRetry(attempt)) Fail("lease", EBUSY);
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) Fail("fstat", errno);
  if (!S_ISREG(st.st_mode)) Fail("open", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  FState->St = st;
  FState->Leased = leased;
  FState->Position = 0;
  FState->Identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  FState->Fd = fd.Release();
  FState->Folder = std::move(folder);
  FState->Base = base;
}

void TReadSource::Close() {
  // Gives up the lease. The old file of a replaced one is freed on closing: that is left to a
  // background thread, the file having its new content already.
  if (FState->Fd >= 0) {
    if (FState->Replaced) {
      Platform::CloseLater(FState->Fd, static_cast<uint64_t>(FState->St.st_blocks) * 512);
    } else {
      ::close(FState->Fd);
    }
  }
  FState->Fd = -1;
  FState->Replaced = false;
  FState->Folder.reset();
  FState->Base.clear();
  FState->Leased = false;
  FState->Identity = {};
}

bool TReadSource::IsOpen() const { return FState->Fd >= 0; }
uint64_t TReadSource::Size() const { return static_cast<uint64_t>(FState->St.st_size); }
const TFileIdentity& TReadSource::Identity() const { return FState->Identity; }

size_t TReadSource::Read(char* buffer, size_t size) {
  if (FState->Fd < 0) Fail("read", EBADF);
  const uint64_t left = Size() - std::min(Size(), FState->Position);
  size_t got = 0;
  if (!ReadAt(FState->Fd, buffer, static_cast<size_t>(std::min<uint64_t>(size, left)), FState->Position, got)) {
    Fail("read", errno);
  }
  FState->Position += got;
  return got;
}

void TReadSource::Seek(uint64_t offset) { FState->Position = offset; }
bool TReadSource::Leased() const { return FState->Leased; }
bool TReadSource::SeveralNames() const { return FState->St.st_nlink > 1; }

void TReadSource::ReadAll(std::string& bytes) {
  if (FState->Fd < 0) Fail("read", EBADF);
  const uint64_t size64 = Size();
  if (size64 > bytes.max_size() - 1) Fail("read", EFBIG);
  const size_t size = static_cast<size_t>(size64);
  bytes.clear();
#ifdef MADV_HUGEPAGE
  if (size + 1 > bytes.capacity() && size >= (64u << 20)) {
    // A large buffer is touched page by page when it is first filled; in huge pages that costs
    // a five-hundredth of the page faults.
    bytes.reserve(size + 1);
    const auto start = reinterpret_cast<uintptr_t>(bytes.data());
    const uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t from = (start + huge - 1) & ~(huge - 1);
    const uintptr_t to = (start + bytes.capacity()) & ~(huge - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
#endif
  bytes.resize(size);
  size_t got = 0;
  if (!ReadAt(FState->Fd, bytes.data(), size, 0, got)) Fail("read", errno);
  // Shorter than at open: cut meanwhile; the save will see the change.
  bytes.resize(got);
  FState->Position = got;
}

}  // namespace FileIO
