// The keyboard of a POSIX terminal: its mode while the program runs, and its keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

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

// Turns terminal bytes into keys, each the character it yields: a lone ESC is Escape (27);
// ESC [ ... and ESC O x (cursor and function keys) are one key that yields none (0), also when
// cut short, so that no byte read is lost without a key; LF is Enter (13); UTF-8 becomes its
// UTF-16 unit(s), a byte that is no UTF-8 a raw byte U+DC80..FF.
class TKeyDecoder {
 public:
  void Feed(const char* data, size_t size);
  // Completes what is held back at the end of the input: a lone ESC is the Escape key.
  void Flush();
  bool Pop(char16_t& key);
  size_t Pending() const { return FKeys.size(); }
  bool HasPartial() const { return !FBytes.empty(); }

 private:
  void Decode(bool final);
  std::string FBytes;
  std::deque<char16_t> FKeys;
};

// Keys that can be read without waiting: those decoded already, and one more while bytes wait
// in the terminal (found by a poll, none read). False when the keyboard cannot be read and no
// key is decoded.
bool KeysWaiting(uint32_t& count);
// One key, waiting for its first byte as long as it takes and reading that key's bytes and no
// more; false when the keyboard cannot be read or the input ends.
bool ReadKey(char16_t& key);

}  // namespace PosixTerminal
