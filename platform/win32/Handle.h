// Win32 handles: closing them, writing and reading them whole, and the two questions every
// file step and the walk ask of an open file (where it really lies, which file it is), each
// answered here and nowhere else.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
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

// The length query of GetFinalPathNameByHandleW's kind: query(buffer, size) returns the length
// written (less than size), the size needed with its terminating null (size or more), or 0 on
// failure. The buffer grows to what the last answer asked, a few times at most, since the path
// may change between two calls. False on a zero answer, the error left for GetLastError.
bool QueryGrowing(const std::function<DWORD(wchar_t*, DWORD)>& query, std::wstring& out);

// The forms a final path is asked in, in turn (the flags of GetFinalPathNameByHandleW): first
// normalised names on the volume's drive letter; where a folder on the way may not be listed
// (ERROR_ACCESS_DENIED, as on a share) the names as opened; where the volume has no drive letter
// (ERROR_PATH_NOT_FOUND) the volume by its GUID name. The next form after form failed with err,
// or none.
std::optional<DWORD> NextFinalPathForm(DWORD form, DWORD err);
// The first form query(form, buffer, size) answers (a call of GetFinalPathNameByHandleW's
// kind, see QueryGrowing); false with the last failure's error set.
bool FinalPathInSomeForm(const std::function<DWORD(DWORD, wchar_t*, DWORD)>& query, std::wstring& path);

// Where the open of h really led, every link on the way resolved, in the \\?\ form that
// GetFinalPathNameByHandleW gives (in the first form it can, as above). openedAs
// is the path h was opened by: where the system gives only the path on the volume (Wine past
// MAX_PATH answers ERROR_MORE_DATA whatever the buffer), the drive of that path names the
// volume, provided it is the handle's volume. False when neither tells.
bool FinalPathOf(HANDLE h, const std::wstring& openedAs, std::wstring& path);

// What a save and a walk ask of an open file, from one GetFileInformationByHandle.
struct TFileFacts {
  uint64_t Volume = 0, File = 0;  // the volume's serial and the file index
  uint64_t Size = 0;
  FILETIME LastWrite{};
  DWORD Attributes = 0, Links = 0;
};
bool QueryFile(HANDLE h, TFileFacts& facts);

// Which file h is, for telling two files apart: the 128-bit identifier with the volume's 64-bit
// serial (FileIdInfo; the 64-bit index is not unique on ReFS), else the 64-bit index with its
// 32-bit serial. Not Usable where the file system has none to give: 0 and all ones mean nothing
// (MS-FSCC), and so does the 64-bit all ones widened.
struct TFileId {
  uint64_t Volume = 0;
  unsigned char Id[16] = {};
  bool Wide = false;  // from FileIdInfo
  bool Usable() const;
  // The identifier alone, for two files known to lie on one volume: a handle whose file was
  // renamed may no longer tell its volume (Wine gives 0 then).
  bool SameIdAs(const TFileId& other) const;
  uint64_t Low() const;
  uint64_t High() const;
};
bool FileIdOf(HANDLE h, TFileId& id);

// What two IDs tell of their files: Unknown where either tells nothing, or where the two come
// from different queries on what may be one volume. A volume of 0 tells nothing (see SameIdAs).
enum class TSameFile { Yes, No, Unknown };
TSameFile SameFile(const TFileId& a, const TFileId& b);
// Whether two opens are of one file: by their IDs, and where those tell nothing, by the volume
// serial and the 64-bit index (facts), which is all such a file system has.
bool OneFile(const TFileId& a, const TFileFacts& fa, const TFileId& b, const TFileFacts& fb);

// Every byte written at the handle's position; false with the error set.
bool WriteAll(HANDLE h, const char* data, size_t size);
// Up to size bytes from offset, whatever the handle's position; got is 0 at the end.
bool ReadAt(HANDLE h, uint64_t offset, char* buffer, DWORD size, DWORD& got);

// An open of an existing file or folder only to ask about it: every sharing mode allowed, so it
// disturbs no one; a link is followed.
HANDLE OpenToQuery(const std::wstring& path);

}  // namespace Platform
