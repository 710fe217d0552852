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
};

TRecovery RecoveryAfterReplaceFailure(const TLeftBehind& left);

// What an error of ReplaceFileW means for the save.
enum class TReplaceStep {
  TryAgain,   // a scanner or another reader holds one of the files for a moment: wait a little
  StartOver,  // someone else has the file or put another in its place: again from a new open
  InPlace,    // a new file cannot take the file's place here: rewrite the file itself
};

// err is the error, tries the number of calls that failed so far.
TReplaceStep StepAfterReplaceError(unsigned long err, int tries);

}  // namespace FileIO
