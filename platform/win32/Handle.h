// Win32 handles: closing them, and the two questions every file step asks of an open file
// (where it really lies, which file it is), each answered here and nowhere else.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Platform {

class TOwnedHandle {
 public:
  explicit TOwnedHandle(HANDLE h = INVALID_HANDLE_VALUE) : FH(h) {}
  ~TOwnedHandle() { Close(); }
  TOwnedHandle(const TOwnedHandle&) = delete;
  TOwnedHandle& operator=(const TOwnedHandle&) = delete;
  TOwnedHandle(TOwnedHandle&& other) noexcept : FH(other.Release()) {}
  TOwnedHandle& operator=(TOwnedHandle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  HANDLE Get() const { return FH; }
  bool Valid() const { return FH != INVALID_HANDLE_VALUE && FH != nullptr; }
  void Reset(HANDLE h) {
    Close();
    FH = h;
  }
  HANDLE Release() {
    HANDLE h = FH;
    FH = INVALID_HANDLE_VALUE;
    return h;
  }
  // False when CloseHandle reports a failure (a write the system could not finish).
  bool Close();

 private:
  HANDLE FH;
};

// The buffer contract of GetFinalPathNameByHandleW, apart from the call: query(buffer, size)
// returns what the function returns for that buffer. A result below size is the length; one
// at or above it is the size needed, terminator included; 0 is a failure, except that
// ERROR_MORE_DATA or ERROR_NOT_ENOUGH_MEMORY with 0 (Wine past MAX_PATH) asks for a larger
// buffer too. False when no buffer up to the longest path the system allows suffices.
bool QueryFinalPath(const std::function<DWORD(wchar_t* buffer, DWORD size)>& query, std::wstring& path);

// The path the open really reached, every link and reparse point resolved, in its \\?\ form
// (\\?\C:\..., \\?\UNC\server\share\...). Where the system gives no final path at any size
// (Wine past MAX_PATH), the path within the volume is asked instead and put behind the volume
// of openedAs (a \\?\ path), when the handle's volume is that one.
bool FinalPath(HANDLE h, std::wstring& path, const std::wstring& openedAs = {});

// What a save and a walk ask of an open file, from one GetFileInformationByHandle.
struct TFileFacts {
  uint64_t Volume = 0, File = 0;  // the volume's serial and the file index
  uint64_t Size = 0;
  FILETIME LastWrite{};
  DWORD Attributes = 0, Links = 0;
};
bool QueryFile(HANDLE h, TFileFacts& facts);

// Every byte written at the handle's position; false with the error set.
bool WriteAll(HANDLE h, const char* data, size_t size);
// Up to size bytes from offset, whatever the handle's position; got is 0 at the end.
bool ReadAt(HANDLE h, uint64_t offset, char* buffer, DWORD size, DWORD& got);

// An open of an existing file or folder only to ask about it: every sharing mode allowed, so it
// disturbs no one; a link is followed.
HANDLE OpenToQuery(const std::wstring& path);

}  // namespace Platform
