// Descriptors that close themselves, the read and write loops every save step uses, and the two
// ways a save step fails (an error of the system, or a file someone else changed meanwhile).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace FileIO {

// Raises Rtl::EFileError naming the step and the system's message for err.
[[noreturn]] void Fail(const char* what, int err);
// Raises EFileChanged: someone else changed the file, nothing was replaced, the work may start over.
[[noreturn]] void Changed(const char* what);

class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd) {
    Close();
    FFd = fd;
  }
  int Release() {
    int fd = FFd;
    FFd = -1;
    return fd;
  }
  int Close();

 private:
  int FFd;
};

// Writes all of data at the descriptor's position; false with errno set. A full disk first
// frees the replaced files still held back for closing.
bool WriteAll(int fd, const char* data, size_t size);
// Writes all of data at offset; false with errno set.
bool WriteAllAt(int fd, const char* data, size_t size, uint64_t offset);
// Reads up to size bytes at offset, fewer only at the end of the file; false with errno set.
bool ReadAt(int fd, char* data, size_t size, uint64_t offset, size_t& got);
// Copies size bytes of from at fromOffset to to at toOffset (read and written at offsets, so
// that no position moves); false with errno set when a read or write failed or from was shorter.
bool CopyRange(int from, uint64_t fromOffset, uint64_t size, int to, uint64_t toOffset);

}  // namespace FileIO
