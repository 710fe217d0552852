// Path operations. Windows: the backslash delimits, a colon ends a drive letter.
// POSIX: the slash delimits and there are no drives.
#pragma once

#include "platform/Rtl.h"

namespace Paths {

#ifdef _WIN32
constexpr char16_t PathDelim = u'\\';
constexpr bool HasDrives = true;
#else
constexpr char16_t PathDelim = u'/';
constexpr bool HasDrives = false;
#endif

// The absolute form: relative to the current folder, "." and ".." resolved, wildcards and a
// trailing delimiter kept, nothing tested for existence. Empty when none can be formed.
TText ExpandFileName(TTextView path);
// C: of C:\Daten; \\server\share of \\server\share\Daten\a.txt; empty otherwise (always on POSIX).
TText ExtractFileDrive(TTextView path);
// Up to and including the last delimiter (or drive colon).
TText ExtractFilePath(TTextView path);
// After the last delimiter (or drive colon).
TText ExtractFileName(TTextView path);
// The text with a delimiter at its end; the empty text becomes the delimiter alone.
TText IncludeTrailingPathDelimiter(TTextView path);

// True when the path names an existing folder, links followed; wildcards never do.
bool DirectoryExists(TTextView path);

}  // namespace Paths
