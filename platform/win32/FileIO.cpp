#include "FileIO.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "Handle.h"
#include "LongPath.h"
#include "ReplaceRecovery.h"
#include "Platform.h"
#include "WorkFiles.h"

namespace FileIO {

struct TReadSource::TState {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  uint64_t Size = 0, Position = 0;
  FILETIME LastWrite{};
  TFileIdentity Identity;
};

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
  void Reset(HANDLE h) {
    Close();
    FH = h;
  }
  HANDLE Release() {
    HANDLE h = FH;
    FH = INVALID_HANDLE_VALUE;
    return h;
  }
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
  const std::wstring folder = FolderOf(target), base = NameOf(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The system's random bytes, so that no one who sees earlier names can make the next first.
    unsigned char random[WorkFiles::TagLength];
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      unsigned long long tag = ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20) ^
                               (static_cast<unsigned long long>(++counter) * 0x9E3779B97F4A7C15ull);
      std::memcpy(random, &tag, sizeof random);
    }
    tempName = folder + WorkFiles::NameFor<wchar_t>(base, random);
    HANDLE h = ::CreateFileW(tempName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}


[[noreturn]] void Changed(const char16_t* what) { throw EFileChanged(TText(what) + u": ge\u00E4ndert"); }

// What the name now leads to must be the file the source opened, with the size and the time of
// the last write it had then.
void CheckUnchanged(const TReadSource::TState& s, const std::wstring& real) {
  THandleGuard h(::CreateFileW(real.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) Changed(u"gone");  // moved away by another
    Fail(u"open", ::GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.Get(), &info)) Fail(u"info", ::GetLastError());
  const uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (s.Identity.Known && (info.dwVolumeSerialNumber != s.Identity.Volume || index != s.Identity.File)) {
    Changed(u"identity");
  }
  if (size != s.Size || ::CompareFileTime(&info.ftLastWriteTime, &s.LastWrite) != 0) Changed(u"size");
}

// Whether the folder also holds a name that differs from the file's only in case (a folder
// that tells case apart, as under Wine or with case sensitivity switched on). The renames of a
// replace would then find the twin for the file's name: only an in-place rewrite is safe there.
bool HasCaseTwin(const std::wstring& real) {
  const std::wstring base = NameOf(real);
  if (base.empty()) return false;
  // A pattern, since a plain name is looked up as that one name: its last letter any.
  std::wstring pattern = real;
  pattern.back() = L'?';
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool twin = false;
  do {
    twin = twin || (base != found.cFileName &&
                    ::CompareStringOrdinal(base.c_str(), -1, found.cFileName, -1, TRUE) == CSTR_EQUAL);
  } while (!twin && ::FindNextFileW(find, &found));
  ::FindClose(find);
  return twin;
}

bool Exists(const std::wstring& name) { return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFile(const std::wstring& name, const TFileIdentity& identity) {
  THandleGuard h(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.Valid() || !::GetFileInformationByHandle(h.Get(), &info)) return false;
  return identity.Known && info.dwVolumeSerialNumber == identity.Volume &&
         ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == identity.File;
}

// After a failed ReplaceFileW: the old file back under its name where the failure left it
// under the backup name; the backup name cleared (empty on return) unless it holds the only
// copy of the old file.
void ResolveReplaceFailure(const std::wstring& real, std::wstring& backupName, const TFileIdentity& old) {
  switch (RecoveryAfterReplaceFailure(IsFile(backupName, old), Exists(real))) {
    case TReplaceRecovery::RemoveBackup:
      ::DeleteFileW(backupName.c_str());
      break;
    case TReplaceRecovery::MoveBackupBack:
      if (::MoveFileExW(backupName.c_str(), real.c_str(), MOVEFILE_WRITE_THROUGH)) break;
      [[fallthrough]];
    case TReplaceRecovery::KeepBackup:
      break;  // the only complete old content: it stays
  }
  backupName.clear();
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

// Whether the file open as h lies below within (a folder as GetFinalPathNameByHandleW gives it,
// ending in the delimiter).
bool FinalPathWithin(HANDLE h, const std::wstring& openedAs, const std::wstring& within) {
  std::wstring buf;
  if (!Platform::FinalPathOf(h, openedAs, buf)) return false;
  return buf.size() > within.size() && buf.compare(0, within.size(), within) == 0;
}

}  // namespace

TReadSource::TReadSource() : FState(std::make_unique<TState>()) {}
TReadSource::~TReadSource() { Close(); }

void TReadSource::Open(TTextView fileName, TTextView within) {
  Close();
  std::wstring name = Platform::LongPath(Platform::ToNative(fileName));
  // Writers are refused while the file is in work, and so is a replace by another run (Windows
  // lets no file that is open be replaced).
  THandleGuard h;
  // A file that another process holds for a moment, or that is briefly away while another run
  // replaces it (ReplaceFileW is a sequence of renames), is waited for a little; one held longer,
  // as a writer holds it, is a load failure.
  for (int attempt = 0;; ++attempt) {
    h.Reset(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (h.Valid()) break;
    const DWORD err = ::GetLastError();
    if ((err != ERROR_SHARING_VIOLATION && err != ERROR_FILE_NOT_FOUND) || attempt == 4) Fail(u"open", err);
    ::Sleep(20);
  }
  // A reserved name (NUL, CON, COM1, ...) opens a device, which could block or never end.
  if (::GetFileType(h.Get()) != FILE_TYPE_DISK) Fail(u"open", ERROR_INVALID_FUNCTION);
  // Where the open really led, every reparse point on the way resolved: a folder swapped for a
  // junction after the scan found the file must not lead out of the tree.
  if (!within.empty() && !FinalPathWithin(h.Get(), name, Platform::ToNative(within))) Fail(u"open", ERROR_ACCESS_DENIED);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.Get(), &info)) Fail(u"info", ::GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Fail(u"open", ERROR_DIRECTORY);
  FState->Identity = {info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
  FState->Size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  FState->LastWrite = info.ftLastWriteTime;
  FState->Position = 0;
  FState->Handle = h.Release();
}

void TReadSource::Close() {
  if (FState->Handle != INVALID_HANDLE_VALUE) ::CloseHandle(FState->Handle);
  FState->Handle = INVALID_HANDLE_VALUE;
}

bool TReadSource::IsOpen() const { return FState->Handle != INVALID_HANDLE_VALUE; }
uint64_t TReadSource::Size() const { return FState->Size; }
const TFileIdentity& TReadSource::Identity() const { return FState->Identity; }

size_t TReadSource::Read(char* buffer, size_t size) {
  if (!IsOpen()) Fail(u"read", ERROR_INVALID_HANDLE);
  const uint64_t left = FState->Size - std::min(FState->Size, FState->Position);
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, left));
  size_t got = 0;
  while (got < want) {
    OVERLAPPED at{};
    const uint64_t offset = FState->Position + got;
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(want - got, 1u << 30));
    if (!::ReadFile(FState->Handle, buffer + got, chunk, &n, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      Fail(u"read", ::GetLastError());
    }
    if (n == 0) break;
    got += n;
  }
  FState->Position += got;
  return got;
}

void TReadSource::Seek(uint64_t offset) { FState->Position = offset; }
// Writers are refused by the open itself.
bool TReadSource::Leased() const { return IsOpen(); }

bool SourceReadableDuringReplace() { return false; }

void TReadSource::ReadAll(std::string& bytes) {
  if (!IsOpen()) Fail(u"read", ERROR_INVALID_HANDLE);
  if (FState->Size > bytes.max_size() - 1) Fail(u"size", ERROR_FILE_TOO_LARGE);
  bytes.clear();
  bytes.resize(static_cast<size_t>(FState->Size));
  Seek(0);
  size_t got = Read(bytes.data(), bytes.size());
  bytes.resize(got);
}

namespace {
void Replace(TTextView fileName, TReadSource& source, const TProducer& producer) {
  TReadSource::TState& s = source.State();
  if (!source.IsOpen()) Fail(u"open", ERROR_INVALID_HANDLE);
  std::wstring name = Platform::LongPath(Platform::ToNative(fileName));
  // The real location, links resolved: a link stays a link and its target gets the new text.
  std::wstring real = name;
  DWORD links = 1;
  {
    THandleGuard h(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) Changed(u"gone");
      Fail(u"open", ::GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(h.Get(), &info)) links = info.nNumberOfLinks;
    DWORD attr = ::GetFileAttributesW(name.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
      std::wstring buf(32768, L'\0');
      DWORD n = ::GetFinalPathNameByHandleW(h.Get(), buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
      if (n == 0 || n >= buf.size()) Fail(u"path", ::GetLastError());
      buf.resize(n);
      real = Platform::LongPath(buf);
    }
  }
  CheckUnchanged(s, real);
  // The source's handle keeps writers out until here; the replace needs the file to itself.
  source.Close();
  if (links > 1 || HasCaseTwin(real)) {
    RewriteInPlace(real, producer);
    return;
  }

  std::wstring tempName, backupName;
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
  if (ok) {
    // A name for the old file while the new one takes its place: without one, a failed move
    // of the new file would leave no file under the name at all.
    THandleGuard reserve(CreateTemp(real, backupName));
    if (!reserve.Valid()) {
      ok = false;
      err = ::GetLastError();
      backupName.clear();
    }
  }
  // ReplaceFileW gives the new file the old one's ACL, streams, attributes, creation time and
  // short name, which a rename of a new file would not.
  if (ok && !::ReplaceFileW(real.c_str(), tempName.c_str(), backupName.c_str(), 0, nullptr, nullptr)) {
    ok = false;
    err = ::GetLastError();
    ResolveReplaceFailure(real, backupName, s.Identity);
  }
  if (!ok) {
    ::DeleteFileW(tempName.c_str());
    if (!backupName.empty()) ::DeleteFileW(backupName.c_str());
    // Someone else has the file open (another run reading it, say): once they let go, the work
    // can start again from a new open.
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_UNABLE_TO_REMOVE_REPLACED ||
        err == ERROR_FILE_NOT_FOUND) {
      // Runs that met at one file should not meet again at once.
      ::Sleep(5 + (::GetCurrentProcessId() * 7 + ::GetTickCount()) % 25);
      Changed(u"in use");
    }
    Fail(u"write", err);
  }
  ::DeleteFileW(backupName.c_str());
}

}  // namespace

void ReplaceFileContent(TTextView fileName, TReadSource& source, const TProducer& producer) {
  // A producer that abandons the save counts as a failed write, so that the file is put back as
  // it was; then the abandonment goes on in place of that failure.
  std::exception_ptr abandoned;
  const TProducer guarded = [&producer, &abandoned](const TSink& sink) {
    try {
      return producer(sink);
    } catch (const ESaveAbandoned&) {
      abandoned = std::current_exception();
      return false;
    }
  };
  try {
    Replace(fileName, source, guarded);
  } catch (...) {
    if (abandoned) std::rethrow_exception(abandoned);
    throw;
  }
  if (abandoned) std::rethrow_exception(abandoned);
}

}  // namespace FileIO
