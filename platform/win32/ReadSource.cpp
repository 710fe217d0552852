// TReadSource on Windows: one open of the file for reading, writers refused by the sharing rules
// for as long as it is held (also across the replace, which the sharing of deletes allows); the
// file's identity, its final path and the size it had at the open, beyond which nothing is read;
// and the look right before a replace that the name still leads to that same, unwritten file.
#include <algorithm>

#include "platform/Platform.h"
#include "platform/RetryPause.h"
#include "platform/win32/FindEntry.h"
#include "platform/win32/LongPath.h"
#include "platform/win32/SaveSteps.h"

namespace FileIO {

namespace Steps {

void Fail(const char16_t* what, DWORD err) {
  throw Rtl::EFileError(TText(what) + u": " + Rtl::IntToText(static_cast<long long>(err)));
}

void Changed(const char16_t* what) { throw EFileChanged(TText(what) + u": ge\u00E4ndert"); }

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

void CheckUnchanged(const TReadSource::TState& s) {
  // Where the held file is now: a rename by someone else moves it away from the name.
  std::wstring now;
  if (s.RealKnown && (!Platform::FinalPathOf(s.Handle.Get(), s.Real, now) || !SamePath(now, s.Real))) Changed(u"moved");
  // And what the name leads to: a file put in its place is another file, also on FAT, whose
  // file index is only a place in the folder, as long as the held file keeps its name.
  Platform::TOwnedHandle h(Platform::OpenToQuery(s.Real));
  if (!h.Valid()) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) Changed(u"gone");
    Fail(u"open", ::GetLastError());
  }
  Platform::TFileFacts named, held;
  Platform::TFileId namedId;
  if (!Platform::QueryFile(h.Get(), named) || !Platform::QueryFile(s.Handle.Get(), held)) {
    Fail(u"info", ::GetLastError());
  }
  if (!Platform::FileIdOf(h.Get(), namedId)) namedId = {};
  if (!Platform::OneFile(namedId, named, s.Id, s.Facts)) Changed(u"identity");
  if (held.Size != s.Facts.Size || ::CompareFileTime(&held.LastWrite, &s.Facts.LastWrite) != 0) Changed(u"size");
  // Deleted by another while held (the deletes are shared): the name goes once the file is
  // closed, and the delete is the other's last word on it.
  FILE_STANDARD_INFO standard;
  if (::GetFileInformationByHandleEx(s.Handle.Get(), FileStandardInfo, &standard, sizeof standard) &&
      standard.DeletePending) {
    Changed(u"deleted");
  }
}

}  // namespace Steps

using Steps::Fail;

TReadSource::TReadSource() : FState(std::make_unique<TState>()) {}
TReadSource::~TReadSource() { Close(); }

void TReadSource::Open(TTextView fileName, TTextView within) {
  Close();
  const std::wstring name = Platform::LongPath(Platform::ToNative(fileName));
  Platform::TOwnedHandle h;
  // A file that another process holds for a moment, or that is briefly away while another run
  // replaces it (ReplaceFileW is a sequence of renames), is waited for a little, as long as
  // another run's hold may last; one held longer, as a writer holds it, is a load failure.
  // Deletes are shared, so that the replace can work while this open keeps writers out.
  for (int attempt = 1;; ++attempt) {
    // A cloud file reached by a link, or one that became a placeholder since the scan, stays
    // where its content is: it is told by its attributes below, never fetched. The right to
    // change the attributes, where the user has it, lets the save clear them on this very file.
    for (const DWORD access : {GENERIC_READ | FILE_WRITE_ATTRIBUTES, DWORD(GENERIC_READ)}) {
      h.Reset(::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_NO_RECALL, nullptr));
      if (h.Valid()) break;
    }
    if (h.Valid()) break;
    const DWORD err = ::GetLastError();
    if (err != ERROR_SHARING_VIOLATION && err != ERROR_FILE_NOT_FOUND) Fail(u"open", err);
    if (!PauseBeforeRetry(attempt)) Fail(u"open", err);
  }
  // A reserved name (NUL, CON, COM1, ...) opens a device, which could block or never end.
  if (::GetFileType(h.Get()) != FILE_TYPE_DISK) Fail(u"open", ERROR_INVALID_FUNCTION);
  Platform::TFileFacts facts;
  if (!Platform::QueryFile(h.Get(), facts)) Fail(u"info", ::GetLastError());
  if (facts.Attributes & FILE_ATTRIBUTE_DIRECTORY) Fail(u"open", ERROR_DIRECTORY);
  if (Rtl::ContentAway(facts.Attributes)) throw ENotLocal(u"open: nicht lokal");
  // What the save rewrites is the file the open reached: a link, whatever the system shows it
  // as, stays a link. A file system that cannot tell the final path has the name as it is.
  std::wstring real;
  if (!Platform::FinalPathOf(h.Get(), name, real)) {
    if (!within.empty()) Fail(u"path", ::GetLastError());
    real = name;
  }
  if (!within.empty()) Steps::KeepInTree(real, Platform::ToNative(within));
  // The final path must lead back to this very file: some systems spell it as a name that has
  // lost its trailing dots and blanks (Wine), which is another file. The name as opened is
  // then what the save rewrites.
  Platform::TFileId id, thereId;
  if (!Platform::FileIdOf(h.Get(), id)) id = {};
  Platform::TOwnedHandle back(Platform::OpenToQuery(real));
  Platform::TFileFacts there;
  const bool known = back.Valid() && Platform::QueryFile(back.Get(), there) &&
                     Platform::FileIdOf(back.Get(), thereId) && Platform::OneFile(thereId, there, id, facts);
  if (!known) real = name;
  FState->Facts = facts;
  FState->Id = id;
  FState->Identity =
      id.Usable() ? TFileIdentity{id.Volume, id.Low(), true, id.High()} : TFileIdentity{facts.Volume, facts.File, true};
  FState->Real = std::move(real);
  FState->RealKnown = known;
  FState->Position = 0;
  FState->Handle = std::move(h);
}

void TReadSource::Close() { FState->Handle.Close(); }

bool TReadSource::IsOpen() const { return FState->Handle.Valid(); }
uint64_t TReadSource::Size() const { return FState->Facts.Size; }
const TFileIdentity& TReadSource::Identity() const { return FState->Identity; }

size_t TReadSource::Read(char* buffer, size_t size) {
  if (!IsOpen()) Fail(u"read", ERROR_INVALID_HANDLE);
  const uint64_t end = FState->Facts.Size;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, end - std::min(end, FState->Position)));
  size_t got = 0;
  while (got < want) {
    OVERLAPPED at{};
    const uint64_t offset = FState->Position + got;
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(want - got, 1u << 30));
    if (!::ReadFile(FState->Handle.Get(), buffer + got, chunk, &n, &at)) {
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
bool TReadSource::SeveralNames() const { return false; }

void TReadSource::ReadAll(std::string& bytes) {
  if (!IsOpen()) Fail(u"read", ERROR_INVALID_HANDLE);
  if (FState->Facts.Size > bytes.max_size() - 1) Fail(u"size", ERROR_FILE_TOO_LARGE);
  bytes.clear();
  bytes.resize(static_cast<size_t>(FState->Facts.Size));
  Seek(0);
  bytes.resize(Read(bytes.data(), bytes.size()));
}

}  // namespace FileIO
