#include "platform/win32/ReplaceRecovery.h"

#include <windows.h>

namespace FileIO {

TRecovery RecoveryAfterReplaceFailure(const TLeftBehind& left) {
  // An empty or missing backup means ReplaceFileW never moved the old file there: a free name
  // is then another's doing (a delete, or another run between the two renames of its own
  // replace), and what takes it is theirs to decide.
  TRecovery r;
  if (left.NameTaken && left.NameAnothers && left.BackupThere && left.BackupHeld) {
    // The text it replaced may be one its writer meant to keep (one that opened the free name to
    // add to it): it stays beside, unless the name holds the same bytes.
    r.Backup = left.BackupCopiesName ? TBackupStep::Remove : TBackupStep::Keep;
    r.Superseded = true;
  } else if (!left.BackupThere) {
  } else if (left.BackupEmpty) {
    // A file is never rewritten while it is empty, so an empty backup holds no old text.
    r.Backup = TBackupStep::Remove;
  } else if (left.NameTaken) {
    r.Backup = left.BackupCopiesName ? TBackupStep::Remove : TBackupStep::Keep;
  } else if (!left.MoveBackFailed) {
    r.Backup = TBackupStep::MoveBack;
  } else {
    r.Backup = TBackupStep::Keep;
    r.NewFileIn = true;
  }
  return r;
}

TBackupOwner WhoseBackup(const TBackupSeen& seen) {
  // The name the held file has now proves it; so does its ID, where the file system gives one
  // (a FAT index is the place of a folder entry, the same for two handles of one file at one
  // moment). Without either, the bytes: the held file has no writer, so another file with its
  // bytes loses nothing when it goes, and one without them is not the held file.
  if (seen.HeldThere) return TBackupOwner::Ours;
  switch (seen.OpenError) {
    case 0:
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return TBackupOwner::Gone;
    default:
      // Denied (a file being deleted, another's protection), held without sharing, a failing share.
      return TBackupOwner::Unknown;
  }
  if (seen.IdsTell) return seen.SameId ? TBackupOwner::Ours : TBackupOwner::Another;
  if (!seen.BytesRead) return TBackupOwner::Unknown;
  return seen.SameBytes ? TBackupOwner::Ours : TBackupOwner::Another;
}

TReplaceStep StepAfterReplaceError(unsigned long err, int tries) {
  constexpr int BriefTries = 5;
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      if (tries < BriefTries) return TReplaceStep::TryAgain;
      // Held for longer than a scan: by a reader, which another try from a new open may wait
      // out; a denied delete or rename stays, and the file itself may still be writable.
      return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ? TReplaceStep::StartOver
                                                                           : TReplaceStep::InPlace;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return TReplaceStep::StartOver;
    default:
      // ERROR_UNABLE_TO_MOVE_REPLACEMENT(_2), a merge of ACLs or attributes the volume or share
      // refuses, an unsupported call.
      return TReplaceStep::InPlace;
  }
}

}  // namespace FileIO
