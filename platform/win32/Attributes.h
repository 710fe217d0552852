// A file's attributes around its save: Windows replaces no read-only file, so the save clears
// them first and puts them back when it fails (after a save they stay cleared).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/win32/Handle.h"

namespace Platform {

// What a file's attributes were before they were cleared, and which file they belong to.
struct TSavedAttributes {
  std::wstring Real;  // where the file lies (its final path)
  TFileId Id;         // which file it is
  TFileFacts Facts;   // ... where the ID tells nothing: the serial and the 64-bit index
  uint32_t Value = 0;
  bool Known = false;
};
// Clears every attribute of the file that held reached (a link's target, not the link), not of
// whatever its name leads to by now, and says what they were. held needs the right to write
// attributes; without it nothing is cleared (the save then fails on its own where it must).
// real: the file's final path.
TSavedAttributes ClearFileAttributes(HANDLE held, const std::wstring& real);
// Puts them back through held where it is still open, else on the file at its final path,
// provided it is still that file.
void RestoreFileAttributes(const TSavedAttributes& saved, HANDLE held);

}  // namespace Platform
