// What to do with the old file after a failed ReplaceFileW, from what the failure left behind.
#pragma once

namespace FileIO {

// ReplaceFileW moves the old file to the backup name before the new file takes the name. Its
// failures leave either both files under their own names (ERROR_UNABLE_TO_MOVE_REPLACEMENT,
// ERROR_UNABLE_TO_REMOVE_REPLACED) or the old file under the backup name and no file under the
// file's name (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2).
enum class TReplaceRecovery {
  RemoveBackup,    // the backup name holds only the empty file that reserved it
  MoveBackupBack,  // the old file is under the backup name and the file's name is free
  KeepBackup,      // the old file is under the backup name and something else has the name
};

TReplaceRecovery RecoveryAfterReplaceFailure(bool backupIsOldFile, bool nameTaken);

}  // namespace FileIO
