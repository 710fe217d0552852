#include "FileIO.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "Platform.h"

namespace FileIO {

namespace {

[[noreturn]] void Fail(const char16_t* what, DWORD err) {
  throw Rtl::EFileError(TText(what) + u": " + Rtl::IntToText(static_cast<long long>(err)));
}

class THandleGuard {
 public:
  explicit THandleGuard(HANDLE h = INVALID_HANDLE_VALUE) : FH(h) {}
  ~THandleGuard() { Close(); }
  THandleGuard(const THandleGuard&) = delete;
  THandleGuard& operator=(const THandleGuard&) = delete;
  HANDLE Get() const { return FH; }
  bool Valid() const { return FH != INVALID_HANDLE_VALUE; }
  bool Close() {
    bool ok = true;
    if (Valid()) ok = ::CloseHandle(FH) != 0;
    FH = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE FH;
};

bool WriteAll(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(h, data, chunk, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool Produce(HANDLE h, const TProducer& producer, DWORD& err) {
  err = 0;
  bool ok = producer([h, &err](const char* data, size_t size) {
    if (WriteAll(h, data, size)) return true;
    err = ::GetLastError();
    return false;
  });
  if (!ok && err == 0) err = ERROR_WRITE_FAULT;
  return ok;
}

std::wstring FolderOf(const std::wstring& path) {
  size_t pos = path.find_last_of(L"\\/");
  return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos + 1);
}

std::wstring NameOf(const std::wstring& path) {
  size_t pos = path.find_last_of(L"\\/");
  return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

// A new file beside target, created exclusively (an existing name or link is never opened).
HANDLE CreateTemp(const std::wstring& target, std::wstring& tempName) {
  static unsigned counter = 0;
  std::wstring base = NameOf(target);
  if (base.size() > 200) base.resize(200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long tag = ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20) ^
                             (static_cast<unsigned long long>(++counter) * 0x9E3779B97F4A7C15ull);
    wchar_t suffix[32];
    wsprintfW(suffix, L".rg-%08lx", static_cast<unsigned long>(tag & 0xFFFFFFFFu));
    tempName = FolderOf(target) + L"." + base + suffix;
    HANDLE h = ::CreateFileW(tempName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

// Rewrites a file with several hard links in place, with a complete copy kept beside it until
// the rewrite has succeeded.
void RewriteInPlace(const std::wstring& real, const TProducer& producer) {
  std::wstring backupName;
  {
    THandleGuard probe(CreateTemp(real, backupName));
    if (!probe.Valid()) Fail(u"backup", ::GetLastError());
  }
  if (!::CopyFileW(real.c_str(), backupName.c_str(), FALSE)) {
    DWORD e = ::GetLastError();
    ::DeleteFileW(backupName.c_str());
    Fail(u"backup", e);
  }
  THandleGuard file(::CreateFileW(real.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    DWORD e = ::GetLastError();
    ::DeleteFileW(backupName.c_str());
    Fail(u"open", e);
  }
  DWORD err = 0;
  bool ok = Produce(file.Get(), producer, err);
  if (ok && !::SetEndOfFile(file.Get())) {
    ok = false;
    err = ::GetLastError();
  }
  if (ok && !::FlushFileBuffers(file.Get())) {
    ok = false;
    err = ::GetLastError();
  }
  file.Close();
  if (ok) {
    ::DeleteFileW(backupName.c_str());
    return;
  }
  // The copy goes back over the same file object, so the links stay; only then is it removed.
  if (::CopyFileW(backupName.c_str(), real.c_str(), FALSE)) ::DeleteFileW(backupName.c_str());
  Fail(u"write", err);
}

}  // namespace

void ReadWholeFile(TTextView fileName, std::string& bytes, TFileIdentity& identity) {
  std::wstring name = Platform::ToNative(fileName);
  THandleGuard h(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.Valid()) Fail(u"open", ::GetLastError());
  // A reserved name (NUL, CON, COM1, ...) opens a device, which could block or never end.
  if (::GetFileType(h.Get()) != FILE_TYPE_DISK) Fail(u"open", ERROR_INVALID_FUNCTION);
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(h.Get(), &info)) {
    identity = {info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
  } else {
    identity = {};
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h.Get(), &size)) Fail(u"size", ::GetLastError());
  bytes.clear();
  bytes.resize(static_cast<size_t>(size.QuadPart) + 1);
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - used, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(h.Get(), bytes.data() + used, want, &got, nullptr)) Fail(u"read", ::GetLastError());
    if (got == 0) break;
    used += got;
  }
  bytes.resize(used);
}

bool ScanFile(TTextView fileName, uint64_t minimumSize, const TConsumer& consume) {
  std::wstring name = Platform::ToNative(fileName);
  THandleGuard h(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.Valid() || ::GetFileType(h.Get()) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h.Get(), &size) || static_cast<uint64_t>(size.QuadPart) < minimumSize) return false;
  // A piece small enough to stay in the cache while it is looked at.
  static char buffer[256 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.Get(), buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    if (!consume(buffer, got)) return false;
  }
}

void ReplaceFileContent(TTextView fileName, const TFileIdentity& expected, const TProducer& producer) {
  std::wstring name = Platform::ToNative(fileName);
  // The real location, links resolved: a link stays a link and its target gets the new text.
  std::wstring real = name;
  DWORD links = 1;
  {
    THandleGuard h(::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) Fail(u"open", ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(h.Get(), &info)) {
      links = info.nNumberOfLinks;
      uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
      // Another file has taken the name since it was read: its content must not be replaced.
      if (expected.Known && (info.dwVolumeSerialNumber != expected.Volume || index != expected.File)) {
        Fail(u"changed", ERROR_FILE_INVALID);
      }
    }
    DWORD attr = ::GetFileAttributesW(name.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
      std::wstring buf(32768, L'\0');
      DWORD n = ::GetFinalPathNameByHandleW(h.Get(), buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
      if (n == 0 || n >= buf.size()) Fail(u"path", ::GetLastError());
      buf.resize(n);
      real = buf;
    }
  }
  if (links > 1) {
    RewriteInPlace(real, producer);
    return;
  }

  std::wstring tempName;
  THandleGuard temp(CreateTemp(real, tempName));
  if (!temp.Valid()) Fail(u"create", ::GetLastError());
  DWORD err = 0;
  bool ok = Produce(temp.Get(), producer, err);
  if (ok && !::FlushFileBuffers(temp.Get())) {
    ok = false;
    err = ::GetLastError();
  }
  if (!temp.Close() && ok) {
    ok = false;
    err = ::GetLastError();
  }
  if (ok && !::MoveFileExW(tempName.c_str(), real.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    err = ::GetLastError();
  }
  if (!ok) {
    ::DeleteFileW(tempName.c_str());
    Fail(u"write", err);
  }
}

}  // namespace FileIO
