#include "ReplaceRecovery.h"

namespace FileIO {

TReplaceRecovery RecoveryAfterReplaceFailure(bool backupIsOldFile, bool nameTaken) {
  if (!backupIsOldFile) return TReplaceRecovery::RemoveBackup;
  // The backup is the only copy of the old content: never removed, and moved back only into a
  // free name.
  return nameTaken ? TReplaceRecovery::KeepBackup : TReplaceRecovery::MoveBackupBack;
}

}  // namespace FileIO
