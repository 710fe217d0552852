// The keyboard of a POSIX terminal, as a queue of key records.
#pragma once

#include <deque>
#include <string>

#include "Platform.h"

namespace PosixTerminal {

// Puts the terminal on standard input into non-canonical, no-echo mode, only when it is a
// terminal and standard output is no pipe (a pager there owns the terminal), and only while
// the process is in the terminal's foreground (again after `fg`). Restores the mode on every
// way out: normal exit, Ctrl+C, Ctrl+Z and every signal that ends the process.
void Setup();
void Restore();
// The keyboard can be read now.
bool Active();
// A key wait has a reader: the keyboard can be read and standard output is that terminal.
bool WaitSeen();

// Turns terminal bytes into key records: a lone ESC is Escape; ESC [ ... and ESC O x (cursor
// and function keys) are one key that yields no character; UTF-8 becomes its UTF-16 unit(s).
class TKeyDecoder {
 public:
  void Feed(const char* data, size_t size);
  // Completes a lone ESC at the end of the input as the Escape key.
  void Flush();
  bool Pop(Platform::TInputRecord& record);
  size_t Pending() const { return FRecords.size(); }
  bool HasPartial() const { return !FBytes.empty(); }

 private:
  void Decode(bool final);
  std::string FBytes;
  std::deque<Platform::TInputRecord> FRecords;
};

// Records waiting on standard input, without blocking.
bool CountEvents(uint32_t& count);
// One record; blocks until there is one. False when standard input is no terminal.
bool ReadEvent(Platform::TInputRecord& record);

}  // namespace PosixTerminal
