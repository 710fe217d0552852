// Replacing a file by a new one: the new text goes to a work file beside the file, created
// exclusively with the file's own protection, and ReplaceFileW puts it in the file's place with
// the file's streams, attributes, creation time, short name and object ID. Whatever a failure of
// ReplaceFileW leaves behind, the old or the new text ends up under the name, and only a file
// that loses nothing (an empty reservation, a proven copy) is removed; no work file stays. After
// a replace that worked, what it moved away is removed only when it is the held file.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <memory>
#include <utility>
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

// Removes the work file at the end of its scope unless it has taken the file's place.
struct TWorkFile {
  std::wstring Name;
  ~TWorkFile() {
    if (!Name.empty()) RemoveWorkFile(Name);
  }
};

// An open of the entry under a name itself (a link as a link) that may remove it, disturbing no one.
HANDLE OpenEntry(const std::wstring& name, DWORD share) {
  return ::CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Removes exactly the file open as h (with DELETE), whatever its name is by now.
bool RemoveOpen(HANDLE h) {
  FILE_DISPOSITION_INFO remove{TRUE};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove) != 0;
}

// Whose file is under the backup name after a replace that worked, looked at through entry (an
// open of it that may remove it).
TBackupOwner LookAtBackup(const TReadSource::TState& s, const std::wstring& backupName, Platform::TOwnedHandle& entry) {
  TBackupSeen seen;
  std::wstring held;
  seen.HeldThere = s.RealKnown && Platform::FinalPathOf(s.Handle.Get(), s.Real, held) && SamePath(held, backupName);
  entry.Reset(OpenEntry(backupName, ShareAll));
  if (!entry.Valid()) {
    seen.OpenError = ::GetLastError();
    return WhoseBackup(seen);
  }
  Platform::TFileId there, mine;
  seen.IdsTell = Platform::FileIdOf(entry.Get(), there) && Platform::FileIdOf(s.Handle.Get(), mine) && there.Usable() &&
                 mine.Usable();
  // Both in the file's folder, on its volume.
  seen.SameId = seen.IdsTell && there.SameIdAs(mine);
  if (!seen.IdsTell && !seen.HeldThere) {
    seen.BytesRead = true;
    seen.SameBytes = SameContent(s.Handle.Get(), backupName);
  }
  return WhoseBackup(seen);
}

// What the name leads to after a failed replace, told by IDs: nothing; the held file; the new one
// made (its ID); another's file, made there while the replace's first rename had left the name
// free; or a file that cannot be told (no ID, or one being made or removed just now).
enum class TNameHolds { Nothing, Held, Made, Anothers, Untold };

TNameHolds WhatTheNameHolds(const TReadSource::TState& s, const Platform::TFileId& made) {
  Platform::TOwnedHandle named(Platform::OpenToQuery(s.Real));
  if (!named.Valid()) {
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? TNameHolds::Nothing : TNameHolds::Untold;
  }
  Platform::TFileId id;
  if (!Platform::FileIdOf(named.Get(), id)) return TNameHolds::Untold;
  const Platform::TSameFile held = Platform::SameFile(id, s.Id), mine = Platform::SameFile(id, made);
  if (mine == Platform::TSameFile::Yes) return TNameHolds::Made;
  if (held == Platform::TSameFile::Yes) return TNameHolds::Held;
  if (held == Platform::TSameFile::No && mine == Platform::TSameFile::No) return TNameHolds::Anothers;
  return TNameHolds::Untold;
}

// What a failed ReplaceFileW left behind, once put right.
enum class TPutRight {
  AsBefore,    // the old text under the name again, the work file beside it
  Gone,        // the name is free and the old file never came to the backup: another's doing
  Done,        // nothing more to try: the old text stays under the backup name beside
               // another's file
  Replaced,    // the new file has the name: as after a replace that worked
  Superseded,  // another's file under the name replaced the held file, a copy of it, gone now
};

// Puts right what a failed ReplaceFileW left: the old text back under the name where it went to
// the backup name, the new text under the name where the old one cannot go back; the held file
// removed where another's file under the name replaced it. made is the new file's ID. Another
// program may be at the name meanwhile (a delete and a create): where what is seen does not
// hold still for the step it decides, the look is taken again, a few times.
TPutRight PutRight(const TReadSource::TState& s, const Platform::TFileId& made, const std::wstring& backupName,
                   const std::wstring& tempName) {
  const std::wstring& real = s.Real;
  constexpr int Looks = 10;
  for (int look = 1;; ++look) {
    const bool last = look == Looks;
    if (look > 1) ::Sleep(look < 6 ? 1u << look : 50u);
    TLeftBehind left;
    const TNameHolds holds = WhatTheNameHolds(s, made);
    // The new file under the name whatever the replace said: a replace that worked.
    if (holds == TNameHolds::Made) return TPutRight::Replaced;
    left.NameTaken = holds != TNameHolds::Nothing;
    left.NameAnothers = holds == TNameHolds::Anothers;
    Platform::TOwnedHandle held;
    left.BackupHeld = left.NameAnothers && LookAtBackup(s, backupName, held) == TBackupOwner::Ours;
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
    // Exactly the file held, whatever its name is by now; where it cannot go, it stays.
    if (r.Superseded) {
      if (r.Backup == TBackupStep::Remove && RemoveOpen(held.Get())) return TPutRight::Superseded;
      return TPutRight::Done;
    }
    held.Close();
    // The only old text would stay beside a file that cannot be told yet: look again.
    if (r.Backup == TBackupStep::Keep && holds == TNameHolds::Untold && !last) continue;
    bool movedBack = false;
    if (r.Backup == TBackupStep::MoveBack) {
      movedBack = ::MoveFileExW(backupName.c_str(), real.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
      if (!movedBack) {
        // Another took the free name first: whose file it is decides again.
        if (!last) continue;
        left.MoveBackFailed = true;
        left.NameTaken = Exists(real);
        r = RecoveryAfterReplaceFailure(left);
      }
    }
    if (r.Backup == TBackupStep::Remove) ::DeleteFileW(backupName.c_str());
    if (r.NewFileIn) {
      if (::MoveFileExW(tempName.c_str(), real.c_str(), MOVEFILE_WRITE_THROUGH)) return TPutRight::Replaced;
      if (!last) continue;
      return TPutRight::Done;
    }
    if (r.Backup == TBackupStep::Keep) return TPutRight::Done;
    if (movedBack || left.NameTaken) return Exists(tempName) ? TPutRight::AsBefore : TPutRight::Done;
    return TPutRight::Gone;
  }
}

// The new file made (its ID and size), put under the name by a replace that moved another's file
// to the backup name, gives the name back to that file: the new file goes to its work name (which
// the replace left free) and is removed there once it is shown to be the new file, unwritten and
// held by no writer; then the other file takes the name again. Whatever cannot be done leaves
// each file where it is: neither the other's file nor a file that is not the new file is removed.
// Another's file that the replace moved away, where its return did not go through: it takes the
// name where that is free, and goes only where it loses nothing, holding byte for byte what is
// under the name while no one writes to it (another run's new text beside the same text from a
// third, which may be giving its own back just now: the name is looked at a few times).
void SettleOther(const std::wstring& other, const std::wstring& real) {
  for (int look = 0; look < 8; ++look) {
    if (look > 0) ::Sleep(1u << look);
    if (::MoveFileExW(other.c_str(), real.c_str(), MOVEFILE_WRITE_THROUGH)) return;
    Platform::TOwnedHandle h(::CreateFileW(other.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.Valid()) return;
    if (!Exists(real)) continue;
    if (SameContent(h.Get(), real)) RemoveOpen(h.Get());
    return;
  }
}

void PutBack(const std::wstring& real, TWorkFile& backup, TWorkFile& temp, const Platform::TFileId& made,
             uint64_t madeSize) {
  const std::wstring other = std::exchange(backup.Name, {}), spot = std::exchange(temp.Name, {});
  if (!::MoveFileExW(real.c_str(), spot.c_str(), MOVEFILE_WRITE_THROUGH)) {
    SettleOther(other, real);
    return;
  }
  // Writers are refused while it is held, so what is shown stays so until it is removed.
  Platform::TOwnedHandle moved(OpenEntry(spot, FILE_SHARE_READ | FILE_SHARE_DELETE));
  Platform::TFileId id;
  Platform::TFileFacts facts;
  const bool mine = moved.Valid() && Platform::FileIdOf(moved.Get(), id) && id.Usable() && id.SameIdAs(made) &&
                    Platform::QueryFile(moved.Get(), facts) && facts.Size == madeSize;
  if (!mine) {
    // A third file came under the name meanwhile (another run's, giving back what it moved away
    // too), or a writer has the new file: back it goes, as the other's file does.
    moved.Close();
    SettleOther(spot, real);
    SettleOther(other, real);
    return;
  }
  // Where the name was taken again meanwhile, the other's file stays under the backup name unless
  // it is a copy of what took it; the new file goes either way.
  SettleOther(other, real);
  RemoveOpen(moved.Get());
}

// One exclusive create of a work file with the given protection.
HANDLE CreateExclusive(const std::wstring& folder, const std::wstring& base, std::wstring& name,
                       SECURITY_ATTRIBUTES* security) {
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

}  // namespace

bool RemoveWorkFile(const std::wstring& name) {
  if (::DeleteFileW(name.c_str())) return true;
  // The file's own protection may not let the user remove the work file (a DACL without delete,
  // in a folder that gives none either, as on a file the user may not write): as its owner, the
  // user may make it the user's alone first, which also keeps it so where it must stay.
  SECURITY_ATTRIBUTES* mine = Platform::PrivateFileSecurity();
  return mine && ::SetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, mine->lpSecurityDescriptor) &&
         ::DeleteFileW(name.c_str());
}

HANDLE CreatePrivateFile(const std::wstring& folder, const std::wstring& base, std::wstring& name, HANDLE like) {
  const HANDLE h = CreateWorkFile(folder, base, name);
  if (h != INVALID_HANDLE_VALUE || like == INVALID_HANDLE_VALUE) return h;
  const DWORD err = ::GetLastError();
  // A folder that takes no new file is no refusal of the protection: it stays the error.
  if (err == ERROR_ACCESS_DENIED || !Platform::ProtectionRefused(err)) return h;
  return CreateWorkFile(folder, base, name, like);
}

HANDLE CreateWorkFile(const std::wstring& folder, const std::wstring& base, std::wstring& name, HANDLE like) {
  if (like == INVALID_HANDLE_VALUE) {
    SECURITY_ATTRIBUTES* security = Platform::PrivateFileSecurity();
    if (!security) {
      ::SetLastError(ERROR_INVALID_SECURITY_DESCR);
      return INVALID_HANDLE_VALUE;
    }
    return CreateExclusive(folder, base, name, security);
  }
  Platform::TSecurityOf own(like);
  if (own.Error()) {
    ::SetLastError(own.Error());
    return INVALID_HANDLE_VALUE;
  }
  // What a new file beside the file gets by itself (the folder's inherited entries, the user as
  // owner) is most often what the file has, and is what a system that maps rights to other bits
  // (Wine's modes) keeps best: a file made so stays when it matches. Otherwise it goes, still
  // empty, and the file's own protection is given at the creation.
  const HANDLE plain = CreateExclusive(folder, base, name, nullptr);
  if (plain == INVALID_HANDLE_VALUE || own.Matches(plain)) return plain;
  const bool removed = RemoveOpen(plain);
  ::CloseHandle(plain);
  if (!removed) ::DeleteFileW(name.c_str());
  // No name of a file that is gone outlives it: a failure below leaves none to remove.
  name.clear();
  DWORD err = ERROR_INVALID_SECURITY_DESCR;
  SECURITY_ATTRIBUTES* security = nullptr;
  for (int n = 0; own.Try(n, security); ++n) {
    const HANDLE h = CreateExclusive(folder, base, name, security);
    if (h != INVALID_HANDLE_VALUE) return h;
    err = ::GetLastError();
    if (!Platform::ProtectionRefused(err)) break;
  }
  ::SetLastError(err);
  return INVALID_HANDLE_VALUE;
}

namespace {

class TNewFile : public TSaveWay {
 public:
  TNewFile(TReadSource& source, Platform::TSavedAttributes& attributes) : FSource(source), FAttributes(attributes) {
    TReadSource::TState& s = source.State();
    const std::wstring folder = FolderOf(s.Real), base = NameOf(s.Real);
    FOut.Reset(CreateWorkFile(folder, base, FTemp.Name, s.Handle.Get()));
    if (!FOut.Valid()) {
      const DWORD err = ::GetLastError();
      // A folder that lets the user write the file but not add one, or a file whose protection a
      // new file cannot carry here.
      if (Platform::ProtectionRefused(err)) return;
      Fail(u"create", err);
    }
    // A new file that the file system gives another owner than the file's would change the owner.
    if (!Platform::SameOwner(FOut.Get(), s.Handle.Get())) return;
    FMade = true;
  }
  // The work file, while it is still open as made, goes through that open, which may remove it
  // whatever protection it took (another owner's included).
  ~TNewFile() override {
    if (FOut.Valid() && RemoveOpen(FOut.Get())) FTemp.Name.clear();
  }
  bool Made() const { return FMade; }

  bool Write(const char* data, size_t size) override {
    // Given up before the last piece, the work file goes.
    return FWrites.Open() && FWrites.Put(FOut.Get(), data, size);
  }

  TReadSource& Old() override { return FSource; }

  void Commit() override {
    TReadSource& source = FSource;
    TReadSource::TState& s = source.State();
    const std::wstring folder = FolderOf(s.Real), base = NameOf(s.Real);
    TWorkFile &temp = FTemp, &backup = FBackup;
    Platform::TOwnedHandle& out = FOut;
    DWORD err = FWrites.Err;
    if (!FWrites.Ok) Fail(u"write", err ? err : ERROR_WRITE_FAULT);
    // The exchange is the last step and quick; the data's way to the disk may not be.
    if (Platform::SaveMustGiveUp()) Fail(u"write", ERROR_OPERATION_ABORTED);
    if (!::FlushFileBuffers(out.Get())) Fail(u"write", ::GetLastError());
    // Which file the new one is, to tell it after a replace that moved another's file.
    Platform::TFileId& made = FMadeId;
    Platform::TFileFacts madeFacts;
    if (!Platform::FileIdOf(out.Get(), made) || !Platform::QueryFile(out.Get(), madeFacts)) made = {};
    FMadeSize = madeFacts.Size;
    if (!out.Close()) Fail(u"write", ::GetLastError());

    for (int tries = 0;;) {
      // A name for the old file while the new one takes its place: without one, a failed move
      // of the new file would leave no file under the name at all.
      if (backup.Name.empty()) {
        Platform::TOwnedHandle reserve(CreatePrivateFile(folder, base, backup.Name, s.Handle.Get()));
        if (!reserve.Valid()) Fail(u"create", ::GetLastError());
      }
      CheckUnchanged(s);
      if (::ReplaceFileW(s.Real.c_str(), temp.Name.c_str(), backup.Name.c_str(), 0, nullptr, nullptr)) break;
      err = ::GetLastError();
      ++tries;
      const TPutRight after = PutRight(s, FMadeId, backup.Name, temp.Name);
      // What is under the backup name is then told as after a replace that worked.
      if (after == TPutRight::Replaced) break;
      if (after == TPutRight::Superseded) {
        // Its text gone with the held file, the work file goes too: the work starts over on the
        // other's file.
        backup.Name.clear();
        Changed(u"another's new file");
      }
      if (!Exists(backup.Name)) backup.Name.clear();
      if (after == TPutRight::Done) {
        // A backup that still holds the only old text stays; a work file that is gone is not
        // looked for again.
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
    // The new file has the name. What the replace moved away is the held file unless another put
    // its file there after the last look: that one is not removed, but gets the name back, and the
    // work starts over on it.
    Platform::TOwnedHandle moved;
    switch (LookAtBackup(s, backup.Name, moved)) {
      case TBackupOwner::Ours:
        if (RemoveOpen(moved.Get())) backup.Name.clear();
        break;
      case TBackupOwner::Gone:
      case TBackupOwner::Unknown:
        // Nothing there, or a file that cannot be told from another's: it stays, never removed.
        backup.Name.clear();
        break;
      case TBackupOwner::Another:
        moved.Close();
        PutBack(s.Real, backup, temp, made, FMadeSize);
        Changed(u"another's file");
    }
    temp.Name.clear();
    moved.Close();
    source.Close();
  }

 private:
  // The volume or share will not have the file replaced: the work file's text goes over the file
  // itself, after a backup, and the work file goes once that is done or undone.
  void RewriteInPlaceAfterAll() {
    if (!FBackup.Name.empty()) RemoveWorkFile(FBackup.Name);
    FBackup.Name.clear();
    const std::unique_ptr<TSaveWay> inPlace = BeginRewriteInPlace(FSource, FAttributes);
    TReadSource made;
    made.Open(Platform::FromNative(FTemp.Name));
    // The text is the work file's only while it is the file made and written, untouched since.
    Platform::TFileId id;
    if (made.Size() != FMadeSize ||
        (FMadeId.Usable() && (!Platform::FileIdOf(made.State().Handle.Get(), id) || !id.SameIdAs(FMadeId)))) {
      Changed(u"work file");
    }
    std::vector<char> piece(1 << 20);
    while (const size_t n = made.Read(piece.data(), piece.size())) {
      if (!inPlace->Write(piece.data(), n)) break;
    }
    inPlace->Commit();
  }

  // From the work file's creation to its end, a console break waits: it leaves no work file.
  Platform::TSignalHold FHold;
  TReadSource& FSource;
  Platform::TSavedAttributes& FAttributes;
  TWorkFile FTemp, FBackup;
  Platform::TOwnedHandle FOut;
  Platform::TFileId FMadeId;  // the work file as written, once closed
  uint64_t FMadeSize = 0;
  bool FMade = false;
  TWrites FWrites;
};

}  // namespace

std::unique_ptr<TSaveWay> BeginReplaceByNewFile(TReadSource& source, Platform::TSavedAttributes& attributes) {
  auto way = std::make_unique<TNewFile>(source, attributes);
  if (!way->Made()) return nullptr;
  return way;
}

}  // namespace FileIO::Steps
