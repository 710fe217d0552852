// What an open handle tells of its file.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace Platform {

// Where the open of h really led, every link on the way resolved, in the \\?\ form that
// GetFinalPathNameByHandleW gives (normalised names, the volume by its drive letter). openedAs
// is the path h was opened by: where the system gives only the path on the volume, the drive
// of that path names the volume, provided it is the handle's volume. False when neither tells.
bool FinalPathOf(HANDLE h, const std::wstring& openedAs, std::wstring& path);

// The length query of GetFinalPathNameByHandleW's kind: query(buffer, size) returns the length
// written (less than size), the size needed with its terminating null (size or more), or 0 on
// failure. The buffer grows to what the last answer asked, a few times at most, since the path
// may change between two calls. False on a zero answer, the error left for GetLastError.
bool QueryGrowing(const std::function<DWORD(wchar_t*, DWORD)>& query, std::wstring& out);

}  // namespace Platform
