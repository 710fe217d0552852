// What the steps of a Windows save share: the state of an open and the failures they raise.
// Each step lives in a file of its own: ReadSource, TreeOpen, ReplaceByNewFile, RewriteInPlace,
// SaveStrategy.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/FileIO.h"
#include "platform/SaveWay.h"
#include "platform/SignalHold.h"
#include "platform/WorkFiles.h"
#include "platform/win32/Attributes.h"
#include "platform/win32/Handle.h"

namespace FileIO {

struct TReadSource::TState {
  Platform::TOwnedHandle Handle;
  std::wstring Real;           // where the open really led: what a save rewrites
  bool RealKnown = false;      // false where the system could not tell it: Real is the name
  Platform::TFileFacts Facts;  // as the open found the file
  Platform::TFileId Id;        // which file it is (not Usable where the system tells none)
  uint64_t Position = 0;
  TFileIdentity Identity;
};

namespace Steps {

[[noreturn]] void Fail(const char16_t* what, DWORD err);
// Someone else changed the file, or holds it: nothing was written; the work may start again.
[[noreturn]] void Changed(const char16_t* what);

// What a way's writes met, for its commit to raise: after the first that failed, none is tried.
// The session's end gives a save up before its next piece, as a write that failed.
struct TWrites {
  bool Ok = true;
  DWORD Err = 0;  // why one did not go in
  // Whether the next piece may go.
  bool Open() {
    if (Ok && Platform::SaveMustGiveUp()) Ok = false, Err = ERROR_OPERATION_ABORTED;
    return Ok;
  }
  bool Put(HANDLE h, const char* data, size_t size) {
    if (Platform::WriteAll(h, data, size)) return true;
    Err = ::GetLastError();
    return Ok = false;
  }
};

// ReadSource.cpp. Right before a replace: the name still leads to the file the source holds,
// and its size and time of last write are those of the open.
void CheckUnchanged(const TReadSource::TState& s);
bool SamePath(const std::wstring& a, const std::wstring& b);

// TreeOpen.cpp. Whether real (a final path) lies below within (a final path ending in the
// delimiter); KeepInTree raises EOutsideTree when it does not.
bool PathWithin(const std::wstring& real, const std::wstring& within);
void KeepInTree(const std::wstring& real, const std::wstring& within);

// ReplaceByNewFile.cpp. A work file's tag from the system's random source.
void RandomTag(unsigned char (&tag)[FileIO::TagLength]);
// A new file, created exclusively in folder (ending in the delimiter), named for the file named
// base, with the protection of the file open as like (the user's alone without one); invalid
// with the error set on failure.
HANDLE CreateWorkFile(const std::wstring& folder, const std::wstring& base, std::wstring& name,
                      HANDLE like = INVALID_HANDLE_VALUE);
// A file for the old text (a backup) or to reserve a name: the user's alone, or, where the volume
// or share refuses that protection, the protection of the file open as like.
HANDLE CreatePrivateFile(const std::wstring& folder, const std::wstring& base, std::wstring& name, HANDLE like);
// Removes a work file made by CreateWorkFile or CreatePrivateFile, also one whose protection (the
// file's own) does not let the user remove it; false where it stays.
bool RemoveWorkFile(const std::wstring& name);
std::wstring FolderOf(const std::wstring& path);
std::wstring NameOf(const std::wstring& path);
// Begins putting the new content in place of the file by a new file and ReplaceFileW. None, with
// nothing changed and no work file left, where the file must be rewritten in place instead. Where
// the volume or share refuses the replace at the commit, the file is rewritten in place then, with
// the work file's text.
std::unique_ptr<TSaveWay> BeginReplaceByNewFile(TReadSource& source, Platform::TSavedAttributes& attributes);

// RewriteInPlace.cpp. Begins rewriting the file itself after a complete backup copy. The source's
// open is given up for one that writes: a rewrite that is undone puts the attributes back through
// that one (and marks them so).
std::unique_ptr<TSaveWay> BeginRewriteInPlace(TReadSource& source, Platform::TSavedAttributes& attributes);

}  // namespace Steps
}  // namespace FileIO
