// Replacing a file by a new one: the new text goes to a work file beside the file, created
// exclusively and readable by the user only, and ReplaceFileW puts it in the file's place with
// the file's DACL, streams, attributes, creation time, short name and object ID. Whatever a
// failure of ReplaceFileW leaves behind, the old or the new text ends up under the name, and only
// a file that loses nothing (an empty reservation, a proven copy) is removed; no work file stays.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/ReplaceRecovery.h"
#include "platform/win32/Security.h"
#include "platform/win32/SaveSteps.h"
#include "platform/SignalHold.h"
#include "platform/WorkFiles.h"

namespace FileIO::Steps {

std::wstring FolderOf(const std::wstring& path) {
  const size_t pos = path.find_last_of(L"\\/");
  return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos + 1);
}

std::wstring NameOf(const std::wstring& path) {
  const size_t pos = path.find_last_of(L"\\/");
  return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

// The system's random bytes, so that no one who sees earlier names can make the next first.
void RandomTag(unsigned char (&tag)[FileIO::TagLength]) {
  static unsigned counter = 0;
  if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, tag, sizeof tag, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return;
  const unsigned long long mixed = ::GetTickCount64() ^
                                   (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20) ^
                                   (static_cast<unsigned long long>(++counter) * 0x9E3779B97F4A7C15ull);
  std::memcpy(tag, &mixed, sizeof tag);
}

namespace {

bool Exists(const std::wstring& name) { return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Whether the file open as a holds the same bytes as the file named b.
bool SameContent(HANDLE a, const std::wstring& b) {
  Platform::TOwnedHandle other(::CreateFileW(b.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  Platform::TFileFacts fa, fb;
  if (!other.Valid() || !Platform::QueryFile(a, fa) || !Platform::QueryFile(other.Get(), fb)) return false;
  if (fa.Size != fb.Size) return false;
  constexpr DWORD Piece = 64 << 10;
  std::vector<char> x(Piece), y(Piece);
  for (uint64_t at = 0; at < fa.Size;) {
    DWORD nx = 0, ny = 0;
    if (!Platform::ReadAt(a, at, x.data(), Piece, nx) || !Platform::ReadAt(other.Get(), at, y.data(), Piece, ny)) {
      return false;
    }
    if (nx == 0 || nx != ny || std::memcmp(x.data(), y.data(), nx) != 0) return false;
    at += nx;
  }
  return true;
}

// What a failed ReplaceFileW left behind, once put right.
enum class TPutRight {
  AsBefore,  // the old text under the name again, the work file beside it
  Gone,      // the name is free and the old file never came to the backup: another's doing
  Done,      // nothing more to try: the new text took the free name, or the old text stays
             // under the backup name beside another's file
};

// Puts right what a failed ReplaceFileW left: the old text back under the name where it went to
// the backup name, the new text under the name where the old one cannot go back.
TPutRight PutRight(const std::wstring& real, const std::wstring& backupName, const std::wstring& tempName) {
  TLeftBehind left;
  left.NameTaken = Exists(real);
  Platform::TOwnedHandle backup(::CreateFileW(backupName.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  left.BackupThere = backup.Valid() || Exists(backupName);
  Platform::TFileFacts facts;
  if (backup.Valid() && Platform::QueryFile(backup.Get(), facts)) {
    left.BackupEmpty = facts.Size == 0;
    left.BackupCopiesName = left.NameTaken && SameContent(backup.Get(), real);
  }
  backup.Close();
  TRecovery r = RecoveryAfterReplaceFailure(left);
  bool movedBack = false;
  if (r.Backup == TBackupStep::MoveBack) {
    movedBack = ::MoveFileExW(backupName.c_str(), real.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!movedBack) {
      left.MoveBackFailed = true;
      left.NameTaken = Exists(real);
      r = RecoveryAfterReplaceFailure(left);
    }
  }
  if (r.Backup == TBackupStep::Remove) ::DeleteFileW(backupName.c_str());
  if (r.NewFileIn) {
    ::MoveFileExW(tempName.c_str(), real.c_str(), MOVEFILE_WRITE_THROUGH);
    return TPutRight::Done;
  }
  if (r.Backup == TBackupStep::Keep) return TPutRight::Done;
  if (movedBack || left.NameTaken) return Exists(tempName) ? TPutRight::AsBefore : TPutRight::Done;
  return TPutRight::Gone;
}

// Removes the work file at the end of its scope unless it has taken the file's place.
struct TWorkFile {
  std::wstring Name;
  ~TWorkFile() {
    if (!Name.empty()) ::DeleteFileW(Name.c_str());
  }
};

}  // namespace

HANDLE CreateWorkFile(const std::wstring& folder, const std::wstring& base, std::wstring& name) {
  SECURITY_ATTRIBUTES* security = Platform::PrivateFileSecurity();
  if (!security) {
    ::SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = ERROR_FILE_EXISTS;
  std::wstring tag;
  const bool made = FileIO::MakeWorkFile<wchar_t>(
      base, RandomTag,
      [&](const std::wstring& candidate) {
        h = ::CreateFileW((folder + candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, security, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return FileIO::TTry::Created;
        err = ::GetLastError();
        return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? FileIO::TTry::Taken : FileIO::TTry::Failed;
      },
      tag);
  if (!made) {
    ::SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  name = folder + tag;
  return h;
}

namespace {

class TNewFile : public TSaveWay {
 public:
  explicit TNewFile(TReadSource& source) : FSource(source) {
    TReadSource::TState& s = source.State();
    const std::wstring folder = FolderOf(s.Real), base = NameOf(s.Real);
    FOut.Reset(CreateWorkFile(folder, base, FTemp.Name));
    if (!FOut.Valid()) {
      const DWORD err = ::GetLastError();
      // A folder that lets the user write the file but not add one.
      if (err == ERROR_ACCESS_DENIED) return;
      Fail(u"create", err);
    }
    FMade = true;
  }
  bool Made() const { return FMade; }

  bool Write(const char* data, size_t size) override {
    if (!FOk) return false;
    if (Platform::WriteAll(FOut.Get(), data, size)) return true;
    FErr = ::GetLastError();
    FOk = false;
    return false;
  }

  TReadSource& Old() override { return FSource; }

  void Commit() override {
    TReadSource& source = FSource;
    TReadSource::TState& s = source.State();
    const std::wstring folder = FolderOf(s.Real), base = NameOf(s.Real);
    TWorkFile &temp = FTemp, &backup = FBackup;
    Platform::TOwnedHandle& out = FOut;
    DWORD err = FErr;
    if (!FOk) Fail(u"write", err ? err : ERROR_WRITE_FAULT);
    if (!::FlushFileBuffers(out.Get()) || !out.Close()) Fail(u"write", ::GetLastError());

    for (int tries = 0;;) {
      // A name for the old file while the new one takes its place: without one, a failed move
      // of the new file would leave no file under the name at all.
      if (backup.Name.empty()) {
        Platform::TOwnedHandle reserve(CreateWorkFile(folder, base, backup.Name));
        if (!reserve.Valid()) Fail(u"create", ::GetLastError());
      }
      CheckUnchanged(s);
      if (::ReplaceFileW(s.Real.c_str(), temp.Name.c_str(), backup.Name.c_str(), 0, nullptr, nullptr)) break;
      err = ::GetLastError();
      ++tries;
      const TPutRight after = PutRight(s.Real, backup.Name, temp.Name);
      if (!Exists(backup.Name)) backup.Name.clear();
      if (after == TPutRight::Done) {
        // A backup that still holds the only old text stays; a work file that took the name is
        // the file now.
        if (!Exists(temp.Name)) temp.Name.clear();
        backup.Name.clear();
        Fail(u"replace", err);
      }
      const TReplaceStep step = after == TPutRight::Gone ? TReplaceStep::StartOver : StepAfterReplaceError(err, tries);
      switch (step) {
        case TReplaceStep::TryAgain:
          ::Sleep(10u << tries);
          continue;
        case TReplaceStep::StartOver:
          Changed(u"in use");
        case TReplaceStep::InPlace:
          RewriteInPlaceAfterAll();
          return;
      }
    }
    // The old file is under the backup name now, still held by the source until here.
    temp.Name.clear();
    source.Close();
  }

 private:
  // The volume or share will not have the file replaced: the work file's text goes over the file
  // itself, after a backup, and the work file goes once that is done or undone.
  void RewriteInPlaceAfterAll() {
    if (!FBackup.Name.empty()) ::DeleteFileW(FBackup.Name.c_str());
    FBackup.Name.clear();
    const std::unique_ptr<TSaveWay> inPlace = BeginRewriteInPlace(FSource);
    TReadSource made;
    made.Open(Platform::FromNative(FTemp.Name));
    std::vector<char> piece(1 << 20);
    while (const size_t n = made.Read(piece.data(), piece.size())) {
      if (!inPlace->Write(piece.data(), n)) break;
    }
    inPlace->Commit();
  }

  // From the work file's creation to its end, a console break waits: it leaves no work file.
  Platform::TSignalHold FHold;
  TReadSource& FSource;
  TWorkFile FTemp, FBackup;
  Platform::TOwnedHandle FOut;
  bool FMade = false;
  bool FOk = true;  // every write so far went in; else FErr says why one did not
  DWORD FErr = 0;
};

}  // namespace

std::unique_ptr<TSaveWay> BeginReplaceByNewFile(TReadSource& source) {
  auto way = std::make_unique<TNewFile>(source);
  if (!way->Made()) return nullptr;
  return way;
}

}  // namespace FileIO::Steps
