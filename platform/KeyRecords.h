// Escape polls and key waits on a console input queue as Windows delivers it: records of
// several kinds, a key's press and its release each a record of its own. The Windows backend
// runs them on the real console; a scripted queue runs them anywhere.
#pragma once

#include <cstdint>

namespace KeyRecords {

enum class TEventKind : uint16_t { Key = 1, Mouse = 2, WindowBufferSize = 4, Menu = 8, Focus = 16 };

// What the polls look at of a record; the repeat count is carried but never looked at.
struct TInputRecord {
  TEventKind Kind = TEventKind::Key;
  bool KeyDown = false;
  uint16_t RepeatCount = 1;
  uint16_t VirtualKeyCode = 0;
  char16_t Char = 0;  // 0 for a key that yields none (Shift, cursor and function keys)
};

constexpr uint16_t VkEscape = 27;

class IInputQueue {
 public:
  virtual ~IInputQueue() = default;
  // Records waiting; false when the queue cannot be asked (the input is no console).
  virtual bool Count(uint32_t& count) = 0;
  // Reads and removes one record, blocking until one is there; false when the read fails.
  virtual bool Read(TInputRecord& record) = 0;
};

// Records are waiting; removes nothing.
bool KeyPending(IInputQueue& queue);
// Reads up to and including the first press of the Escape key (by its virtual key code, so
// Shift+Escape counts and Ctrl+[ does not); what lies behind it stays queued.
bool EscapePressed(IInputQueue& queue);
// Reads until a key press that yields a character and returns it; every other record is
// dropped. A failed read ends the wait with 0: there is no console to wait on.
char16_t WaitKey(IInputQueue& queue);

}  // namespace KeyRecords
