#include "KeyRecords.h"

namespace KeyRecords {

bool KeyPending(IInputQueue& queue) {
  uint32_t count = 0;
  return queue.Count(count) && count > 0;
}

bool EscapePressed(IInputQueue& queue) {
  bool result = false;
  TInputRecord record;
  while (KeyPending(queue) && !result) {
    if (!queue.Read(record)) break;
    result = record.Kind == TEventKind::Key && record.KeyDown && record.VirtualKeyCode == VkEscape;
  }
  return result;
}

char16_t WaitKey(IInputQueue& queue) {
  TInputRecord record;
  while (queue.Read(record)) {
    if (record.Kind == TEventKind::Key && record.KeyDown && record.Char != 0) return record.Char;
  }
  return 0;
}

}  // namespace KeyRecords
