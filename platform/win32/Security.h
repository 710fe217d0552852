// The protection a work file and a backup carry: only the user at work may reach them, so that
// no one who may not read a file reads its new text before the replace, or its old text in a
// backup left behind by a crash. ReplaceFileW then gives the new file the file's own DACL.
#pragma once

#include <windows.h>

namespace Platform {

// For a new file, or for a folder whose files inherit the same; null when the process's user
// could not be told (the caller then makes no such file).
SECURITY_ATTRIBUTES* PrivateFileSecurity();
SECURITY_ATTRIBUTES* PrivateFolderSecurity();

// Whether a new file made by this process would have the owner of the file open as h (which
// ReplaceFileW does not carry over): the file's owner is the process's user, or the owner the
// process gives new files. True where the volume keeps no owners (FAT, exFAT).
bool NewFileKeepsOwner(HANDLE h);

}  // namespace Platform
