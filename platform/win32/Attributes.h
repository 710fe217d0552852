// A file's attributes around its save: Windows replaces no read-only file, so the save clears
// them first and puts them back when it fails (after a save they stay cleared).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Rtl.h"

namespace Platform {

// What a file's attributes were before they were cleared (a link's target's, not the link's).
struct TSavedAttributes {
  std::wstring Target;
  uint32_t Value = 0;
  bool Known = false;
};
// Clears every attribute of the file and says what they were; the clearing itself may fail
// unnoticed (the save then fails on its own).
TSavedAttributes ClearFileAttributes(TTextView path);
void RestoreFileAttributes(const TSavedAttributes& saved);

}  // namespace Platform
