// What the steps of a save share on POSIX: the state of an open source, the checks that the file
// is still the one read, and each step's entry point. Private to the backend.
#pragma once

#include <sys/stat.h>

#include <istream>
#include <memory>
#include <string>

#include "platform/FileIO.h"
#include "platform/SaveWay.h"
#include "platform/posix/Descriptor.h"

namespace FileIO {

struct TReadSource::TState {
  int Fd = -1;
  struct stat St {};  // as it was once the lease was held
  bool Leased = false;
  uint64_t Position = 0;
  TFileIdentity Identity;
  // Opened within a tree: the folder that holds the file, and the file's name in it.
  std::shared_ptr<TFolder> Folder;
  std::string Base;
  // Renamed over: the descriptor holds the old file's last reference.
  bool Replaced = false;
};

// A folder opened and found to lie in the tree (TreeOpen.cpp).
struct TReadSource::TFolder {
  int Fd = -1;
  std::string Path, Within;
  ~TFolder();
};

// ---- ReadSource.cpp

bool SameFile(const struct stat& a, const struct stat& b);
bool SameTime(const struct timespec& a, const struct timespec& b);
// The file is the one opened, with the size and times it had then.
bool Unchanged(const struct stat& was, const struct stat& now);
// Nobody has opened the file for writing since the open (always true without a lease).
bool LeaseHeld(const TReadSource::TState& s);
void GiveUpLease(TReadSource::TState& s);
// Raises EFileChanged unless now shows the file unchanged and the lease still held.
void CheckUnchanged(const TReadSource::TState& s, const struct stat& now);

// ---- TreeOpen.cpp

// Opens the file name with flags inside the tree within (resolved, ending in '/'); folder and
// base are where it was opened. -1 with errno set where the file itself could not be opened;
// raises Rtl::EFileError where its folder could not.
int OpenWithin(const std::string& name, const std::string& within, int flags,
               std::shared_ptr<TReadSource::TFolder>& folder, std::string& base);
// Splits a path into the folder that holds it and its own name; raises for "", "." and "..".
void SplitPath(const std::string& path, std::string& folder, std::string& base);

// ---- FlushPolicy.cpp

enum class TFlush {
  None,           // the file system does not outlive a crash
  WaitWriteback,  // it commits renames in order after what was written: write the data, and wait
  Full,           // nothing is known of its order: the data must be flushed before the rename
};
// What a new file on device needs before it takes the old one's place.
TFlush FlushBeforeRename(dev_t device);
// The same for a file system of type (as a mount table names it); journalled: the kernel
// reports a journal for it.
TFlush FlushPolicyOf(const std::string& type, bool journalled);
// The same from a table in the form of /proc/self/mountinfo; Full for a device not in it.
TFlush FlushPolicyOf(std::istream& mountinfo, dev_t device, bool journalled);
// Whether the kernel, through the sysfs mounted at sys, reports a journal for the ext3 or ext4
// file system on device; false where it tells nothing.
bool Ext4Journalled(const std::string& sys, dev_t device);

// ---- Metadata.cpp

// What a write takes from a file and the save must give back after the content: the set-ID
// bits (cleared by a write of anyone but root) and the file capabilities (cleared by any write).
struct TPrivileges {
  mode_t Mode = 0;
  bool HasCapability = false;
  std::string Capability;
};
TPrivileges ReadPrivileges(int fd, const struct stat& st);
// Gives the new file to in dir the owner, group, inode flags, project ID, extent size hints and
// extended attributes of from; false when it cannot have one of them (the file must then be
// rewritten in place).
bool GiveMetadata(int from, const struct stat& st, const TPrivileges& privileges, int dir, int to);
// After the content: the mode, then the capability; false with errno set when one fails.
bool RestorePrivileges(int fd, const TPrivileges& privileges);

// ---- ReplaceByNewFile.cpp

// A new file beside base in dir, made exclusively under a work-file name. -1 with errno set.
int CreateWorkFile(int dir, const std::string& base, std::string& name);
// The new content in a new file that takes the file's place in one step: the work file made,
// with all the file has but its content. None, with nothing left behind and nothing changed,
// where the new file cannot get all that the file has. Abandoned, it leaves nothing behind.
std::unique_ptr<TSaveWay> BeginReplaceByNewFile(int dir, const std::string& base, TReadSource& source);

// ---- RewriteInPlace.cpp

// The new content written over the file itself after a complete backup, which the old text is
// read from instead of the file. Abandoned, the old bytes come back (with what another writer
// appended meanwhile); only where that fails does the backup stay.
std::unique_ptr<TSaveWay> BeginRewriteInPlace(int dir, const std::string& base, TReadSource::TState& s,
                                              bool folderWritable, bool ownProtected);

}  // namespace FileIO
