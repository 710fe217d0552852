// Rewriting a file in place, where a new file cannot take its place (several hard links, a name
// twin that differs only in case, a folder that allows no new file, a replace the volume or share
// refuses): first a complete copy of the old text, beside the file or else in a folder of the
// user's own under %TEMP%, both readable by the user only; then the file itself is written,
// keeping its identity, links, streams and protection. A failed write is undone from the copy;
// the copy is removed once the rewrite is done or undone, and stays only when it is the last
// complete old text.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win32/LongPath.h"
#include "platform/Platform.h"
#include "platform/win32/Security.h"
#include "platform/win32/SaveSteps.h"
#include "platform/SignalHold.h"
#include "platform/WorkFiles.h"

namespace FileIO::Steps {

namespace {

// Copies size bytes from the start of from to to's position; false with the error set. With
// mayGiveUp, a copy that the end of the process would cut off stops.
bool CopyContent(HANDLE from, uint64_t size, HANDLE to, bool mayGiveUp = false) {
  constexpr DWORD Piece = 1 << 20;
  std::vector<char> buffer(Piece);
  for (uint64_t at = 0; at < size;) {
    if (mayGiveUp && Platform::SaveMustGiveUp()) return ::SetLastError(ERROR_OPERATION_ABORTED), false;
    DWORD got = 0;
    const DWORD want = size - at < Piece ? static_cast<DWORD>(size - at) : Piece;
    if (!Platform::ReadAt(from, at, buffer.data(), want, got)) return false;
    if (got == 0) {
      ::SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    if (!Platform::WriteAll(to, buffer.data(), got)) return false;
    at += got;
  }
  return true;
}

bool ToOffset(HANDLE h, uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
}

// The complete copy of the old text, removed with this object unless it must stay.
class TBackup {
 public:
  TBackup(const std::wstring& real, HANDLE from, uint64_t size) {
    const std::wstring base = NameOf(real);
    FFile.Reset(CreatePrivateFile(FolderOf(real), base, FName, from));
    if (!FFile.Valid() && ::GetLastError() == ERROR_ACCESS_DENIED) MakeInTemp(base, from);
    if (!FFile.Valid()) {
      const DWORD err = ::GetLastError();
      RemoveFolder();
      Fail(u"backup", err);
    }
    if (!CopyContent(from, size, FFile.Get(), true) || !::FlushFileBuffers(FFile.Get()) || !FFile.Close()) {
      const DWORD err = ::GetLastError();
      Remove();
      Fail(u"backup", err);
    }
    // What the producer reads the old text from while the file itself is overwritten.
    try {
      FOld.Open(Platform::FromNative(FName));
    } catch (...) {
      Remove();
      throw;
    }
  }
  ~TBackup() {
    if (!FKeep) Remove();
  }
  TBackup(const TBackup&) = delete;
  TBackup& operator=(const TBackup&) = delete;
  TReadSource& Old() { return FOld; }
  HANDLE Get() { return FOld.State().Handle.Get(); }
  // The backup is the only complete old text now: it stays.
  void Keep() { FKeep = true; }

 private:
  // A folder that allows no new file: the copy goes to a folder of the user's own under %TEMP%.
  void MakeInTemp(const std::wstring& base, HANDLE like) {
    wchar_t temp[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, temp);
    if (n == 0 || n > MAX_PATH + 1) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return;
    }
    const std::wstring root = Platform::LongPath(std::wstring(temp, n));
    SECURITY_ATTRIBUTES* security = Platform::PrivateFolderSecurity();
    std::wstring folder;
    const bool made =
        security && FileIO::MakeWorkFile<wchar_t>(
                        L"randglatt", RandomTag,
                        [&](const std::wstring& name) {
                          if (::CreateDirectoryW((root + name).c_str(), security)) {
                            return FileIO::TTry::Created;
                          }
                          return ::GetLastError() == ERROR_ALREADY_EXISTS ? FileIO::TTry::Taken : FileIO::TTry::Failed;
                        },
                        folder);
    if (!made) return;
    FFolder = root + folder + L"\\";
    FFile.Reset(CreatePrivateFile(FFolder, base, FName, like));
  }
  void Remove() {
    FOld.Close();
    FFile.Close();
    if (!FName.empty()) RemoveWorkFile(FName);
    FName.clear();
    RemoveFolder();
  }
  void RemoveFolder() {
    if (!FFolder.empty()) ::RemoveDirectoryW(FFolder.c_str());
    FFolder.clear();
  }

  Platform::TOwnedHandle FFile;
  TReadSource FOld;
  std::wstring FName, FFolder;
  bool FKeep = false;
};

class TInPlace : public TSaveWay {
 public:
  TInPlace(TReadSource& source, Platform::TSavedAttributes& attributes) : FS(source.State()), FAttributes(attributes) {
    TReadSource::TState& s = FS;
    CheckUnchanged(s);
    FBackup.emplace(s.Real, s.Handle.Get(), s.Facts.Size);
    // The source's open keeps out writers, and so also this one: it is given up, and the file
    // opened for writing must then be the same, unwritten file.
    std::wstring held;
    const bool heldKnown = s.RealKnown && Platform::FinalPathOf(s.Handle.Get(), s.Real, held);
    source.Close();
    FFile.Reset(::CreateFileW(s.Real.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    Platform::TOwnedHandle& file = FFile;
    if (!file.Valid()) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) Changed(u"open");
      Fail(u"open", err);
    }
    std::wstring now;
    Platform::TFileFacts facts;
    Platform::TFileId id;
    if (!Platform::QueryFile(file.Get(), facts)) Fail(u"info", ::GetLastError());
    if (!Platform::FileIdOf(file.Get(), id)) id = {};
    const bool moved = heldKnown ? !Platform::FinalPathOf(file.Get(), s.Real, now) || !SamePath(now, held)
                                 : !Platform::OneFile(id, facts, s.Id, s.Facts);
    if (moved || facts.Size != s.Facts.Size || ::CompareFileTime(&facts.LastWrite, &s.Facts.LastWrite) != 0) {
      Changed(u"reopen");
    }
    FBegun = true;
  }

  // Not committed: the way back of a failed write, and the attributes back through the open that
  // holds the file (the source's was given up), not through its name.
  ~TInPlace() override {
    if (!FBegun || FDone) return;
    if (!FFinished) {
      try {
        Finish(false);
      } catch (...) {
      }
    }
    Platform::RestoreFileAttributes(FAttributes, FFile.Get());
    FAttributes.Known = false;
  }

  bool Write(const char* data, size_t size) override {
    // Given up before the last piece, what was written goes back from the copy.
    if (!FWrites.Open()) return false;
    FReached += size;
    return FWrites.Put(FFile.Get(), data, size);
  }

  TReadSource& Old() override { return FBackup->Old(); }

  void Commit() override { Finish(FWrites.Ok); }

 private:
  // What follows the new text: ok where all of it went in and is to stay.
  void Finish(bool ok) {
    FFinished = true;
    Platform::TOwnedHandle& file = FFile;
    TBackup& backup = *FBackup;
    DWORD err = FWrites.Err;
    // The new end cuts the old text short: from here on all of it goes back.
    if (ok) FReached = std::max(FReached, FS.Facts.Size);
    if (ok && !::SetEndOfFile(file.Get())) ok = false, err = ::GetLastError();
    if (ok && !::FlushFileBuffers(file.Get())) ok = false, err = ::GetLastError();
    if (ok) {
      FDone = true;
      return;
    }
    if (err == 0) err = ERROR_WRITE_FAULT;
    // The copy goes back over the same file, so that its links and everything else stay; the old
    // bytes beyond what was written are still there.
    const bool undone =
        ToOffset(file.Get(), 0) && CopyContent(backup.Get(), std::min(FReached, FS.Facts.Size), file.Get()) &&
        ToOffset(file.Get(), FS.Facts.Size) && ::SetEndOfFile(file.Get()) && ::FlushFileBuffers(file.Get());
    if (!undone) backup.Keep();
    Fail(u"write", err);
  }

  TReadSource::TState& FS;
  Platform::TSavedAttributes& FAttributes;
  // From the backup's making to the file's rewrite or restore, a console break waits.
  Platform::TSignalHold FHold;
  std::optional<TBackup> FBackup;
  Platform::TOwnedHandle FFile;
  bool FBegun = false, FFinished = false, FDone = false;
  TWrites FWrites;
  uint64_t FReached = 0;  // no byte past this one was written
};

}  // namespace

std::unique_ptr<TSaveWay> BeginRewriteInPlace(TReadSource& source, Platform::TSavedAttributes& attributes) {
  return std::make_unique<TInPlace>(source, attributes);
}

}  // namespace FileIO::Steps
