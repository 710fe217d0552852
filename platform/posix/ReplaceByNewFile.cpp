// The replace by a new file: the new content goes to a work file beside the file that gets all
// the file has (Metadata.cpp) and then takes its place in one step. That step exchanges the two
// names (renameat2 RENAME_EXCHANGE), so that the old file keeps a name until it is known that
// nobody opened it for writing in the meantime: a writer that found the old file by its name
// before the exchange breaks the lease on the open old file, and then the old file, with
// whatever that writer appends once the lease is given up, gets its name back and the replace
// starts over. No writer's bytes are lost, however long the exchange takes. On any failure no
// work file stays behind and the file is as it was.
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
#include <string>

#include "LateClose.h"
#include "SignalHold.h"
#include "WorkFiles.h"
#include "SaveSteps.h"

namespace FileIO {

namespace {

// Random bytes for a work file's name. Fetched for a few dozen names at a time: a generator
// seeded once would let anyone who sees two names tell the next and make it first.
void RandomTag(unsigned char (&tag)[WorkFiles::TagLength]) {
  static unsigned char pool[32 * WorkFiles::TagLength];
  static size_t used = sizeof pool;
  static uint64_t fallback = static_cast<uint64_t>(::time(nullptr)) * 6364136223846793005ull +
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

// Writes the producer's content to fd; false with err set on failure.
bool Produce(int fd, const TProducer& producer, TReadSource& old, int& err) {
  err = 0;
  bool ok = producer(
      [fd, &err](const char* data, size_t size) {
        if (WriteAll(fd, data, size)) return true;
        err = errno;
        return false;
      },
      old);
  if (!ok && err == 0) err = EIO;
  return ok;
}

// The flush the mount needs before the new file takes the old one's place; false with errno set.
bool Flush(int fd, dev_t device) {
  switch (FlushBeforeRename(device)) {
    case TFlush::None: return true;
    case TFlush::WaitWriteback:
      return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    case TFlush::Full: return ::fdatasync(fd) == 0;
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

// After the old file got its name back: what someone wrote to the new file in the moment its
// name led there (their open came after the exchange) goes behind the old file's end, so that
// it is cleaned with it when the replace starts over. made is the new file as it was written.
// False with errno set when those bytes could not be carried over.
bool CarryOver(int dir, const std::string& newName, const std::string& base, const struct stat& made,
               TReadSource::TState& s) {
  TFd from(::openat(dir, newName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat now;
  if (from.Get() < 0 || ::fstat(from.Get(), &now) != 0 || !SameFile(now, made)) return true;  // not ours
  if (now.st_size == made.st_size && SameTime(now.st_mtim, made.st_mtim)) return true;
  // The old file's lease is broken anyway: given up, so that this process's own open does not
  // wait for it.
  GiveUpLease(s);
  TFd to(::openat(dir, base.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat old;
  if (to.Get() < 0 || ::fstat(to.Get(), &old) != 0) return false;
  if (!SameFile(old, s.St)) {
    errno = EEXIST;
    return false;
  }
  // Appended there, read until the new file grows no more.
  uint64_t done = static_cast<uint64_t>(made.st_size);
  std::string buf;
  for (;;) {
    if (::fstat(from.Get(), &now) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(now.st_size);
    if (size <= done) return true;
    buf.resize(static_cast<size_t>(std::min<uint64_t>(size - done, uint64_t(1) << 20)));
    size_t got = 0;
    if (!ReadAt(from.Get(), buf.data(), buf.size(), done, got)) return false;
    if (got == 0) return true;
    if (!WriteAll(to.Get(), buf.data(), got)) return false;
    done += got;
  }
}

}  // namespace

// Created exclusively (an existing name or a link is never opened) and readable by its owner
// only until it gets the original's permissions.
int CreateWorkFile(int dir, const std::string& base, std::string& name) {
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[WorkFiles::TagLength];
    RandomTag(random);
    name = WorkFiles::NameFor<char>(base, random);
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

bool ReplaceByNewFile(int dir, const std::string& base, TReadSource& source, const TProducer& producer) {
  Platform::TSignalHold hold;
  TReadSource::TState& s = source.State();
  const struct stat& st = s.St;
  std::string tempName;
  TFd temp(CreateWorkFile(dir, base, tempName));
  if (temp.Get() < 0) Fail("create", errno);
  // Removes the work file, whichever file it names by then.
  struct TDiscard {
    int Dir;
    const std::string& Name;
    TFd& Fd;
    bool Armed = true;
    ~TDiscard() {
      if (!Armed) return;
      Fd.Close();
      ::unlinkat(Dir, Name.c_str(), 0);
    }
  } discard{dir, tempName, temp};

  const TPrivileges privileges = ReadPrivileges(s.Fd, st);
  if (!GiveMetadata(s.Fd, st, privileges, dir, temp.Get())) return false;
  int err = 0;
  bool ok = Produce(temp.Get(), producer, source, err);
  if (ok && !RestorePrivileges(temp.Get(), privileges)) {
    ok = false;
    err = errno;
  }
  if (ok && !Flush(temp.Get(), st.st_dev)) {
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
    return true;
  }
  // The work file's name now holds the old file.
  if (!OldFileUntouched(s)) {
    // The old file gets its name back, the writer's bytes with it; the new file goes.
    if (::renameat2(dir, tempName.c_str(), dir, base.c_str(), RENAME_EXCHANGE) != 0) {
      // Cannot happen short of a failing disk; the old file then stays under the work file's
      // name, with its bytes, for the user to find.
      discard.Armed = false;
      Fail("rename", errno);
    }
    if (!CarryOver(dir, tempName, base, made, s)) {
      // Their bytes stay in the new file, under the work file's name, for the user to find.
      const int carryErr = errno;
      discard.Armed = false;
      Fail("write", carryErr);
    }
    Changed("writer");
  }
  // Unlinked, the old file lives on in the descriptor until the source closes it.
  ::unlinkat(dir, tempName.c_str(), 0);
  discard.Armed = false;
  s.Replaced = true;
  return true;
}

}  // namespace FileIO
