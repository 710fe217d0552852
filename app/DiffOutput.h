// The diff of a file that a run would change, on the standard output: read again and cleaned in
// memory (MemoryClean), so that the text shown is the text a run would write; named relative to
// the current folder, as `patch -p0` there finds it. A UTF-16 text, which a line diff cannot
// show, is named in one line that patch and git pass over, and so is a file of more than 16 MiB
// or of more than 1,048,576 lines.
#pragma once

#include "platform/Rtl.h"

namespace DiffOutput {

// within: as for FileIO::TReadSource::Open. False when the file could not be read; nothing is
// written for a file found tidy or not text by now.
bool Write(const TText& fullPath, const TText& within);

// The file's name in a diff, every link resolved: its path below the current folder, or the full
// path elsewhere.
std::string DiffName(const TText& fullPath);

// Writes bytes to the standard output as they are; raises Rtl::EInOutError when it cannot.
void WriteBytes(std::string_view bytes);

}  // namespace DiffOutput
