// The replace by a new file: the new content goes to a work file beside the file that gets all
// the file has (Metadata.cpp) and then takes its place in one step. That step exchanges the two
// names (renameat2 RENAME_EXCHANGE), so that the old file keeps a name until it is known that
// nobody opened it for writing in the meantime: a writer that found the old file by its name
// before the exchange breaks the lease on the open old file, and then the old file, with
// whatever that writer appends once the lease is given up, gets its name back and the replace
// starts over. The new file is watched by a lease of its own, so that a writer who opens the name
// while it leads to the new file is seen as well. No writer's bytes are lost, however long the
// exchange takes. On any failure the file is as it was and no work file stays behind, but for a
// new file that another writer holds: it stays, with that writer's bytes, under its work name.
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/LateClose.h"
#include "platform/RetryPause.h"
#include "platform/SignalHold.h"
#include "platform/WorkFiles.h"
#include "platform/posix/SaveSteps.h"

namespace FileIO {

namespace {

// Random bytes for a work file's name. Fetched for a few dozen names at a time: a generator
// seeded once would let anyone who sees two names tell the next and make it first.
void RandomTag(unsigned char (&tag)[FileIO::TagLength]) {
  thread_local unsigned char pool[32 * FileIO::TagLength];
  thread_local size_t used = sizeof pool;
  thread_local uint64_t fallback = static_cast<uint64_t>(::time(nullptr)) * 6364136223846793005ull +
                                   static_cast<uint64_t>(::getpid()) * 1442695040888963407ull;
  if (used == sizeof pool) {
    if (::getrandom(pool, sizeof pool, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof pool)) {
      // No random source yet: names that differ between runs; the exclusive create does the rest.
      uint64_t z = (fallback += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      static_assert(sizeof tag == sizeof z);
      std::memcpy(tag, &z, sizeof tag);
      return;
    }
    used = 0;
  }
  std::memcpy(tag, pool + used, sizeof tag);
  used += sizeof tag;
}

// The new file's pages go to the disk while later ones are made, a window at a time, so that a
// large text neither fills the page cache nor leaves all its writing to the wait before the
// exchange. Only where its data must reach the disk before the exchange at all.
class TWriteBehind {
 public:
  TWriteBehind(int fd, TFlush flush) : FFd(fd), FOn(flush != TFlush::None) {}
  void Wrote(size_t size) {
    FWritten += size;
    if (!FOn || FWritten - FStarted < Window) return;
    // Errors here are the flush's to report: it looks at every page again.
    (void)::sync_file_range(FFd, static_cast<off64_t>(FStarted), static_cast<off64_t>(FWritten - FStarted),
                            SYNC_FILE_RANGE_WRITE);
    // Two windows in flight at most: the one before the last must be written by now.
    if (FStarted >= Window) {
      (void)::sync_file_range(FFd, static_cast<off64_t>(FStarted - Window), static_cast<off64_t>(Window),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    FStarted = FWritten;
  }

 private:
  static constexpr uint64_t Window = uint64_t(8) << 20;
  int FFd;
  bool FOn;
  uint64_t FWritten = 0, FStarted = 0;
};

// The flush the file system needs before the new file takes the old one's place; false with
// errno set.
bool Flush(int fd, TFlush flush) {
  switch (flush) {
    case TFlush::None:
      return true;
    case TFlush::WaitWriteback:
      return ::sync_file_range(fd, 0, 0,
                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    case TFlush::Full:
      return ::fdatasync(fd) == 0;
  }
  return true;
}

// Nobody opened the old file, still open as s, for writing since it was opened (by its lease),
// nor changed it (without a lease, by its size and modification time; the exchange itself changes
// the change time).
bool OldFileUntouched(const TReadSource::TState& s) {
  if (s.Leased) return LeaseHeld(s);
  struct stat now;
  return ::fstat(s.Fd, &now) == 0 && now.st_size == s.St.st_size && SameTime(now.st_mtim, s.St.st_mtim);
}

// The new file as this process watches it from before the exchange until its place is decided:
// a descriptor of its own, opened for reading while the work file is still the process's alone,
// that holds a write lease once the writing descriptor is closed (the system grants it only while
// no other descriptor of the file is open, this process's own included, and this process must not
// open the file again while it holds it: its own open would break it). Whoever opens the new file
// after that, by whichever name, breaks the lease, and their open waits until it is given up.
struct TWatch {
  TFd Fd;
  bool Leased = false;
};

void LeaseNewFile(TWatch& watch, const struct stat& made) {
  struct stat st;
  if (watch.Fd.Get() < 0 || ::fstat(watch.Fd.Get(), &st) != 0 || !SameFile(st, made)) {
    watch.Fd.Close();
    return;
  }
#ifdef __linux__
  // Refused where another descriptor is open (someone found the work file) or the file system
  // has no leases: then the new file's size and modification time are all there is to go by.
  watch.Leased = ::fcntl(watch.Fd.Get(), F_SETLEASE, F_WRLCK) == 0;
#endif
}

// Whether someone opened the new file for writing since its lease was taken (a reader's open
// asks the lease to go down to a read lease only; the kernel also drops a lease not given up
// within fs.lease-break-time); without a lease, whether the new file was written to.
bool NewFileWritten(int dir, const std::string& name, const struct stat& made, const TWatch& watch) {
#ifdef __linux__
  if (watch.Leased) {
    const int lease = ::fcntl(watch.Fd.Get(), F_GETLEASE);
    return lease != F_WRLCK && lease != F_RDLCK;
  }
#endif
  struct stat now;
  const bool found = watch.Fd.Get() >= 0
                         ? ::fstat(watch.Fd.Get(), &now) == 0
                         : ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, made);
  return !found || now.st_size != made.st_size || !SameTime(now.st_mtim, made.st_mtim);
}

// A digest of the file's first size bytes, to tell whether someone changed them. False with
// errno set when they cannot be read.
bool Digest(int fd, uint64_t size, uint64_t& digest) {
  std::string buf(static_cast<size_t>(std::min<uint64_t>(size, uint64_t(1) << 20)), '\0');
  digest = size;
  for (uint64_t done = 0; done < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, buf.size()));
    size_t got = 0;
    if (!ReadAt(fd, buf.data(), want, done, got)) return false;
    if (got < want) {
      errno = EIO;
      return false;
    }
    digest = (digest ^ std::hash<std::string_view>{}(std::string_view(buf.data(), got))) * 0x9E3779B97F4A7C15ull;
    done += got;
  }
  return true;
}

// The old file has its name back, and a writer opened the new file while its name led there;
// its open waits on the new file's lease, so the new file is still as it was made. Once that
// writer has closed it, what it added behind the new text goes behind the old file's end, to be
// cleaned with it when the replace starts over: true, and the new file may go. False where the
// new file must stay, with the writer's bytes whole in it: the writer cut or rewrote the new
// text, keeps the file open, or its bytes could not be carried.
bool CarryOver(int dir, const std::string& base, const struct stat& made, TWatch& watch, const TReadSource::TState& s) {
#ifdef __linux__
  const int fd = watch.Fd.Get();
  const uint64_t first = static_cast<uint64_t>(made.st_size);
  uint64_t before = 0;
  if (!watch.Leased || !Digest(fd, first, before)) return false;
  // Given up, the writer's open goes on. Refused when the kernel has broken the lease already:
  // the writer may then have written while the digest was taken.
  if (::fcntl(fd, F_SETLEASE, F_UNLCK) != 0) return false;
  watch.Leased = false;
  // The writer is done once the lease can be had again: it is granted only while nobody else has
  // the file open, and from then on any open breaks it. A writer's few bytes take it a moment,
  // longer on a busy machine: up to ten seconds, a tenth at a time after the first pauses.
  for (int attempt = 1; ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0; ++attempt) {
    if (errno != EAGAIN || attempt > 100) return false;
    if (!PauseBeforeRetry(attempt)) ::usleep(100000);
  }
  watch.Leased = true;
  struct stat now;
  uint64_t after = 0;
  if (::fstat(fd, &now) != 0 || now.st_size < made.st_size || !Digest(fd, first, after) || after != before) {
    return false;
  }
  if (now.st_size > made.st_size) {
    TFd to(::openat(dir, base.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat old;
    if (to.Get() < 0 || ::fstat(to.Get(), &old) != 0 || !SameFile(old, s.St)) return false;
    // Appended, not written at an offset: the old file's own writer may be appending too.
    const uint64_t size = static_cast<uint64_t>(now.st_size);
    std::string buf(static_cast<size_t>(std::min<uint64_t>(size - first, uint64_t(1) << 20)), '\0');
    for (uint64_t done = first; done < size;) {
      size_t got = 0;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, buf.size()));
      if (!ReadAt(fd, buf.data(), want, done, got) || got == 0 || !WriteAll(to.Get(), buf.data(), got)) return false;
      done += got;
    }
  }
  // Nobody opened it again while its bytes were carried.
  return ::fcntl(fd, F_GETLEASE) == F_WRLCK;
#else
  (void)dir, (void)base, (void)made, (void)watch, (void)s;
  return false;
#endif
}

}  // namespace

// Created exclusively (an existing name or a link is never opened) and readable by its owner
// only until it gets the original's permissions.
int CreateWorkFile(int dir, const std::string& base, std::string& name) {
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[FileIO::TagLength];
    RandomTag(random);
    name = FileIO::NameFor<char>(base, random);
    int fd = ::openat(dir, name.c_str(), flags, 0600);
    // Replaced files not yet closed hold inodes too.
    if (fd < 0 && (errno == ENOSPC || errno == EDQUOT) && Platform::CloseHeldBack()) {
      fd = ::openat(dir, name.c_str(), flags, 0600);
    }
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

namespace {

// Removes the work file, whichever file it names by then.
struct TDiscard {
  int Dir;
  const std::string& Name;
  TFd& Fd;
  bool Armed = true;
  ~TDiscard() {
    if (!Armed || Name.empty()) return;
    Fd.Close();
    ::unlinkat(Dir, Name.c_str(), 0);
  }
};

class TNewFile : public TSaveWay {
 public:
  TNewFile(int dir, const std::string& base, TReadSource& source)
      : FDir(dir), FBase(base), FSource(source), FDiscard{dir, FTempName, FTemp} {
    TReadSource::TState& s = source.State();
    const struct stat& st = s.St;
    FTemp.Reset(CreateWorkFile(dir, base, FTempName));
    if (FTemp.Get() < 0) {
      // The name tried last is not ours to remove.
      const int err = errno;
      FTempName.clear();
      Fail("create", err);
    }
    // Opened while the work file is readable by its owner, whatever rights it gets.
    FWatch.Fd.Reset(::openat(dir, FTempName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));

    FPrivileges = ReadPrivileges(s.Fd, st);
    if (!GiveMetadata(s.Fd, st, FPrivileges, dir, FTemp.Get())) return;
    FFlush = FlushBeforeRename(st.st_dev);
    FBehind = TWriteBehind(FTemp.Get(), FFlush);
    FMade = true;
  }
  bool Made() const { return FMade; }

  bool Write(const char* data, size_t size) override {
    if (!FOk) return false;
    if (!WriteAll(FTemp.Get(), data, size)) {
      FErr = errno;
      FOk = false;
      return false;
    }
    FBehind.Wrote(size);
    return true;
  }

  TReadSource& Old() override { return FSource; }

  void Commit() override {
    const int dir = FDir;
    const std::string& base = FBase;
    const std::string& tempName = FTempName;
    TFd& temp = FTemp;
    TDiscard& discard = FDiscard;
    TWatch& watch = FWatch;
    TReadSource::TState& s = FSource.State();
    const TFlush flush = FFlush;
    bool ok = FOk;
    int err = FErr;
    if (!ok && err == 0) err = EIO;
    if (ok && !RestorePrivileges(temp.Get(), FPrivileges)) {
      ok = false;
      err = errno;
    }
    if (ok && !Flush(temp.Get(), flush)) {
      ok = false;
      err = errno;
    }
    struct stat made {};
    if (ok && ::fstat(temp.Get(), &made) != 0) {
      ok = false;
      err = errno;
    }
    if (ok && temp.Close() != 0) {
      ok = false;
      err = errno;
    }
    if (!ok) Fail("write", err);
    LeaseNewFile(watch, made);

    struct stat now;
    if (::fstatat(dir, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) Fail("stat", errno);
    CheckUnchanged(s, now);
    if (::renameat2(dir, tempName.c_str(), dir, base.c_str(), RENAME_EXCHANGE) != 0) {
      // A file system without the exchange: the plain rename, where a writer that found the old
      // file by name just before is not seen.
      if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) Fail("rename", errno);
      if (::renameat(dir, tempName.c_str(), dir, base.c_str()) != 0) Fail("rename", errno);
      discard.Armed = false;
      s.Replaced = true;
      return;
    }
    // The work file's name now holds the old file.
    if (OldFileUntouched(s)) {
      // The new file stays, whoever opened it since the exchange: they write to the file under the
      // name once the watch is closed. Unlinked, the old file lives on in the descriptor until the
      // source closes it.
      ::unlinkat(dir, tempName.c_str(), 0);
      discard.Armed = false;
      s.Replaced = true;
      return;
    }
    // The old file gets its name back, the writer's bytes with it.
    if (::renameat2(dir, tempName.c_str(), dir, base.c_str(), RENAME_EXCHANGE) != 0) {
      // Cannot happen short of a failing disk; the old file then stays under the work file's
      // name, with its bytes, for the user to find.
      discard.Armed = false;
      Fail("rename", errno);
    }
    // Broken anyway: given up, so that the old file's writer goes on at once.
    GiveUpLease(s);
    // Whoever opened the new file while the name led there keeps their bytes as well.
    if (NewFileWritten(dir, tempName, made, watch) && !CarryOver(dir, base, made, watch, s)) {
      // Both texts stay whole: the old file under the name, the new file under the work file's.
      discard.Armed = false;
      Fail("writer", EBUSY);
    }
    // Nobody wrote to the new file (a reader still reads it): it goes, and the replace starts over.
    ::unlinkat(dir, tempName.c_str(), 0);
    discard.Armed = false;
    Changed("writer");
  }

 private:
  // From the work file's creation to its end (or its removal), signals wait.
  Platform::TSignalHold FHold;
  int FDir;
  std::string FBase;
  TReadSource& FSource;
  std::string FTempName;
  TFd FTemp;
  TDiscard FDiscard;
  TWatch FWatch;
  TPrivileges FPrivileges;
  TFlush FFlush = TFlush::Full;
  TWriteBehind FBehind{-1, TFlush::None};
  bool FMade = false;
  bool FOk = true;  // every write so far went in; else FErr says why one did not
  int FErr = 0;
};

}  // namespace

std::unique_ptr<TSaveWay> BeginReplaceByNewFile(int dir, const std::string& base, TReadSource& source) {
  auto way = std::make_unique<TNewFile>(dir, base, source);
  if (!way->Made()) return nullptr;
  return way;
}

}  // namespace FileIO
