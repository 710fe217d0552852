// The standard output text file: opened at its first use, its code page fixed then,
// flushed after every write on a character device. On Windows a file or a pipe gets its text
// line by line: each text that ends a line goes out with what came before it, so that a log
// holds each finished line even when the run is cut off; on POSIX every text goes out at once
// there too. Either way a failed write stops the run at once.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/Platform.h"
#include "platform/Rtl.h"

namespace Rtl {

class TStdOutFile {
 public:
  // Converts and writes the text; raises EInOutError when the write or the flush fails.
  void Write(TTextView text);
  void Flush();
  // Writes what is buffered; the file opens again at the next write.
  void Close();
  // Forgets the open state and the buffered bytes: the next write opens the standard output of
  // the system installed then.
  void Reset();
  // Right before the process is ended from outside its course (a break, the console's close):
  // writes out what is buffered, a failure ignored; later writes are dropped until Reset, so
  // that no line is begun that the end would cut. Called on any thread; a write under way on
  // another one is waited for a moment, not for ever (a pipe that nobody reads).
  void FlushBeforeExit() noexcept;
  // The standard handle the texts go to from the next open on: the output unless told (POSIX:
  // the error output where the output carries a diff or a filtered text).
  void SetTarget(Platform::TStdHandle which) {
    Close();
    FWhich = which;
  }

 private:
  void Open();
  void WriteOut(const char* data, size_t size);
  void FlushLocked();

  std::timed_mutex FLock;
  bool FOpen = false;
  std::atomic<bool> FEnded{false};
  Platform::TStdHandle FWhich = Platform::TStdHandle::Output;
  Platform::THandle FHandle = 0;
  Platform::TOutputTarget FTarget;
  std::string FBuffer;
};

TStdOutFile& StdOut();

}  // namespace Rtl
