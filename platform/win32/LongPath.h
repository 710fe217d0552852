// The \\?\ form of a path, which lets every file call take paths past MAX_PATH.
#pragma once

#include <string>

namespace Platform {

// The long form of a full path as it stands: C:\a -> \\?\C:\a, \\server\share\a ->
// \\?\UNC\server\share\a; a path already in a \\?\ or \\.\ form, or one that is not full,
// stays as it is.
std::wstring LongFormOf(const std::wstring& fullPath);

// The long form of any path: made full first (GetFullPathNameW, which also resolves . and ..
// and turns / into \, since the long form takes a path literally).
std::wstring LongPath(const std::wstring& path);

}  // namespace Platform
