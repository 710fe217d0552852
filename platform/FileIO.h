// Reading a file once and replacing its content without loss; one backend per platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Rtl.h"

namespace FileIO {

// Which file was read (device and inode; volume serial and file ID, 128 bits where the system
// gives them), so that a save can refuse to put one file's text into another that has taken its
// name in between.
struct TFileIdentity {
  uint64_t Volume = 0, File = 0;
  bool Known = false;
  uint64_t FileHigh = 0;  // the upper half of a 128-bit ID
};

// The file was changed or replaced by someone else between its open and the replace: nothing
// was written, and the work may start again from a new open.
class EFileChanged : public Rtl::EFileError {
 public:
  using Rtl::EFileError::EFileError;
  TText ClassName() const override { return u"EFileChanged"; }
};

// The system had no room for the save: the disk or the quota full, no descriptor or inode left.
// Nothing was written; the same save may succeed once other work has given room back.
class ENoRoom : public Rtl::EFileError {
 public:
  using Rtl::EFileError::EFileError;
  TText ClassName() const override { return u"ENoRoom"; }
};

// A file the walk found leads out of the tree it was found in (a link, whatever the system shows
// it as): it was not read, and the walk leaves it alone as it leaves such links.
class EOutsideTree : public Rtl::EFileError {
 public:
  using Rtl::EFileError::EFileError;
  TText ClassName() const override { return u"EOutsideTree"; }
};

// A file whose content is not on the disk (Windows: a cloud placeholder, an offline file, as the
// open finds it, links followed): reading it would fetch it, so it was not read.
class ENotLocal : public Rtl::EFileError {
 public:
  using Rtl::EFileError::EFileError;
  TText ClassName() const override { return u"ENotLocal"; }
};

// One open of an existing regular file for reading, with other readers allowed and writers
// refused (on Linux: a read lease where the system grants one; a file open for writing fails to
// open). Size, identity and times are those of this open; reads never go past the size it had
// then. Kept open until the replace is done, so that the replace can tell whether anyone wrote
// to the file or put another in its place meanwhile.
class TReadSource {
 public:
  TReadSource();
  ~TReadSource();
  TReadSource(const TReadSource&) = delete;
  TReadSource& operator=(const TReadSource&) = delete;

  // Raises Rtl::EFileError (a folder, a device, a file open for writing, no access; ENotLocal).
  // With within
  // (a folder with every link resolved, ending in the delimiter) the file must really lie in
  // that folder's tree when it is opened: a file link is followed to its target, the folder that
  // holds the file is opened and its place checked, and the file itself is then opened in it
  // without following a link, so that nothing swapped into the path after a scan found the file
  // can lead the open, or the replace, anywhere else. (Windows: the path the open really took,
  // every reparse point resolved, must lie in the tree, else EOutsideTree; the save rewrites the
  // file at that path.)
  void Open(TTextView fileName, TTextView within = {});
  void Close();
  bool IsOpen() const;
  uint64_t Size() const;
  const TFileIdentity& Identity() const;
  // The next bytes, at most size of them; 0 at the size seen at open. Raises Rtl::EFileError.
  size_t Read(char* buffer, size_t size);
  // To offset bytes from the start.
  void Seek(uint64_t offset);
  // Whether the system tells this open when another process opens the file for writing (a
  // Linux read lease); without that only the comparison right before the replace holds.
  bool Leased() const;
  // Whether the file has other names too (hard links; Windows: not asked, false).
  bool SeveralNames() const;
  // Every byte up to the size seen at open, from the start, into bytes (its memory reused).
  void ReadAll(std::string& bytes);

  struct TState;   // the backend's handle and what it saw at open
  struct TFolder;  // POSIX: the folder a file in a tree was opened in
  TState& State() { return *FState; }

 private:
  std::unique_ptr<TState> FState;
};

// One save: new content put in place of the content of the file that a source has open, the
// object's life the save's, as an atomic file has it. Begin chooses the way and makes what it
// needs, the new content follows in Writes, and Commit puts it in the file's place; a save
// destroyed without a Commit that returned is abandoned, and the file is as it was.
//
// The file is the one the source reached (a link is followed, and stays a link). Only a file the
// process may write is rewritten (or, on POSIX, a write-protected file of its own, which keeps its
// mode). The new content goes to a new file beside the file, created exclusively and never
// through a link, that gets the file's owner, group, mode and extended attributes (ACLs) and then
// takes its place in one step; where the new file could not carry all of that (several hard
// links, an owner, group or attribute the process cannot give, a folder it may not write), the
// file is rewritten in place after a complete backup copy. Right before the replace the file must
// still be the one opened, with the size and times it had then; else EFileChanged and nothing is
// written. On any failure, and on an abandonment, no work file stays behind and the file is byte
// for byte as it was. Catchable signals wait from Begin until the replace or restore is done.
// Windows: the file's attributes (a link's target's) are cleared at Begin, so that a read-only
// file can be replaced; a failed or abandoned save puts them back, a save leaves them cleared.
class TSave {
 public:
  TSave();
  ~TSave();
  TSave(const TSave&) = delete;
  TSave& operator=(const TSave&) = delete;

  // Begins the save of the file named fileName that source has open. Raises Rtl::EFileError
  // (EFileChanged, ENoRoom), with nothing left begun.
  void Begin(TTextView fileName, TReadSource& source);
  // The next bytes of the new content. False when they could not be written: the save then
  // stops taking any, and Commit raises what the write met.
  bool Write(const char* data, size_t size);
  // Where the old content may be read while the new one is written: the source itself, or, where
  // the file is rewritten in place, the source's complete backup (the file itself is being
  // overwritten then, and the source given up).
  TReadSource& Old();
  // Puts the new content in the file's place. Raises as Begin does; the file is then as it was.
  void Commit();

  struct TState;  // the backend's way of saving, once begun

 private:
  std::unique_ptr<TState> FState;
};

}  // namespace FileIO
