// The records of a console's input queue as Windows delivers them: records of several kinds, a
// key's press and its release each a record of its own. The Windows backend reads them from the
// real console, the POSIX backend makes a key press of each key of the terminal, and a scripted
// queue stands in for both in tests.
#pragma once

#include <cstdint>

namespace Platform {

enum class TEventKind : uint16_t { Key = 1, Mouse = 2, WindowBufferSize = 4, Menu = 8, Focus = 16 };

// What the console unit looks at of a record; the repeat count is carried but never looked at.
struct TInputRecord {
  TEventKind Kind = TEventKind::Key;
  bool KeyDown = false;
  uint16_t RepeatCount = 1;
  uint16_t VirtualKeyCode = 0;
  char16_t Char = 0;  // 0 for a key that yields none (Shift, cursor and function keys)
};

constexpr uint16_t VkEscape = 27;

}  // namespace Platform
