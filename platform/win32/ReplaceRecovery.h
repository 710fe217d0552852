// What to do after ReplaceFileW failed, decided from what the failure left behind as it is seen
// afterwards, never from a file index (on FAT and exFAT that is the place of the folder entry,
// which the rename to the backup name may change).
#pragma once

namespace FileIO {

// ReplaceFileW moves the old file to the backup name (reserved by an empty file of ours) before
// the new file takes the name. By its documentation a failure leaves both files under their own
// names (ERROR_UNABLE_TO_MOVE_REPLACEMENT, ERROR_UNABLE_TO_REMOVE_REPLACED, any other error) or
// the old file under the backup name and nothing under the name (..._REPLACEMENT_2).
struct TLeftBehind {
  bool NameTaken = false;         // a file is under the file's name
  bool BackupThere = false;       // a file is under the backup name
  bool BackupEmpty = false;       // it holds no byte: the file that reserved the name
  bool BackupCopiesName = false;  // it has the size and every byte of the file under the name
  bool MoveBackFailed = false;    // moving it into the free name was tried, and failed
  // The file under the name is shown by its ID to be neither the file held nor the new one, and
  // the file under the backup name to be the file held: another made a file of its own under the
  // name while the replace's first rename had left it free.
  bool NameAnothers = false;
  bool BackupHeld = false;
};

enum class TBackupStep {
  None,      // nothing under the backup name
  Remove,    // nothing is lost with it: it is empty, or a copy of what stays under the name
  MoveBack,  // the only copy of the old text, and the name is free: it goes back there
  Keep,      // the only copy of the old text, and the name is taken or will not take it
};

struct TRecovery {
  TBackupStep Backup = TBackupStep::None;
  // The old text stays under the backup name and the name is free: the new file takes it, so
  // that one of the two texts is there.
  bool NewFileIn = false;
  // Another's file under the name replaced the held file, as a CREATE_ALWAYS, a rename over it or
  // a delete and a create would have had the held file been there still: the other's file is
  // the file now, and the new text goes. The held file goes too only where it is a copy of the
  // other's (Remove: the work starts over on that file); else it stays beside (Keep), the only
  // old text, and the save fails.
  bool Superseded = false;
};

TRecovery RecoveryAfterReplaceFailure(const TLeftBehind& left);

// After a ReplaceFileW that worked: whose file is under the backup name. It is the file the
// source holds unless someone put another under the name between the last look and the replace
// (another run's new file, an editor's save by rename): ReplaceFileW then moved that one.
struct TBackupSeen {
  bool HeldThere = false;       // the held file's final path is the backup name
  unsigned long OpenError = 0;  // of opening what is under the backup name; 0 when it opened
  bool IdsTell = false;         // both give a usable file ID
  bool SameId = false;          // and they are the same
  bool BytesRead = false;       // without usable IDs: both files read through
  bool SameBytes = false;       // and they hold the same bytes (the held file has no writer)
};

enum class TBackupOwner {
  Ours,     // the old file, or a copy of it: it goes
  Gone,     // nothing under the backup name any more: nothing to do
  Another,  // someone else's file: it goes back under the name
  Unknown,  // cannot be told: it stays where it is
};

TBackupOwner WhoseBackup(const TBackupSeen& seen);

// What an error of ReplaceFileW means for the save.
enum class TReplaceStep {
  TryAgain,   // a scanner or another reader holds one of the files for a moment: wait a little
  StartOver,  // someone else has the file or put another in its place: again from a new open
  InPlace,    // a new file cannot take the file's place here: rewrite the file itself
};

// err is the error, tries the number of calls that failed so far.
TReplaceStep StepAfterReplaceError(unsigned long err, int tries);

}  // namespace FileIO
