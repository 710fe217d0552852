// The literal \\?\ form of a path: the system takes its names as they stand (a trailing dot or
// blank, a device name such as AUX or CON.TXT, past MAX_PATH) instead of normalising them into
// another file's name.
#pragma once

#include <string>

namespace Platform {

// The long form of a full path as it stands: C:\a -> \\?\C:\a, \\server\share\a ->
// \\?\UNC\server\share\a; a path already in a \\?\ or \\.\ form, or one that is not full,
// stays as it is.
std::wstring LongFormOf(const std::wstring& fullPath);

// Whether a path is full and spelled as the system spells full paths: a drive root or a UNC
// share, backslashes only, no empty, "." or ".." component. Such a path names its file
// literally; any other needs GetFullPathNameW first.
bool IsPlainFullPath(const std::wstring& path);

// The form every file call takes. A plain full path (every path the program builds from a name
// a search found) gets the prefix as it stands, so its names stay exactly as found; any other
// path is made full first (GetFullPathNameW). A path already in a \\?\ or \\.\ form stays.
std::wstring LongPath(const std::wstring& path);

}  // namespace Platform
