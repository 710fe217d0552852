// The protection of the files a save makes. A new file that is to take a file's place carries
// that file's own protection from its creation on, read from the handle that holds the file, so
// that whichever step puts it under the name (ReplaceFileW, or a recovery's move) leaves the file
// with the rights it had, and so that nobody who may not read the file reads the new text. A
// backup copy and the folder made for one are the user's alone.
#pragma once

#include <windows.h>

namespace Platform {

// For a backup copy, or for a folder whose files inherit the same; null when the process's user
// could not be told (the caller then makes no such file).
SECURITY_ATTRIBUTES* PrivateFileSecurity();
SECURITY_ATTRIBUTES* PrivateFolderSecurity();

// The protection of the file open as h (which needs READ_CONTROL): its owner, group, DACL with its
// protection and inheritance flags, and mandatory label. A create may refuse a part the user
// cannot give (an owner not the user's, a label above the process's level): the tries go from
// the whole to the DACL with the group, then the DACL alone.
class TSecurityOf {
 public:
  explicit TSecurityOf(HANDLE h);
  ~TSecurityOf();
  TSecurityOf(const TSecurityOf&) = delete;
  TSecurityOf& operator=(const TSecurityOf&) = delete;
  // 0, or why the file's protection could not be read.
  DWORD Error() const { return FError; }
  // The attributes of try n (0, 1, ...); false once none is left. Null attributes where the
  // volume keeps no protection at all: a new file there has what the file has.
  bool Try(int n, SECURITY_ATTRIBUTES*& sa);
  // Whether the file open as made has all of it already: the same owner, group, label and DACL
  // (its entries, in order, and whether it is protected).
  bool Matches(HANDLE made) const;

 private:
  PSECURITY_DESCRIPTOR FRead = nullptr;  // as GetSecurityInfo gave it
  SECURITY_DESCRIPTOR FTry{};
  SECURITY_ATTRIBUTES FAttributes{};
  PSID FOwner = nullptr, FGroup = nullptr;
  PACL FDacl = nullptr, FLabel = nullptr;
  SECURITY_DESCRIPTOR_CONTROL FControl = 0;
  DWORD FError = 0;
  bool FNone = false;
};

// Whether the error of reading a file's protection means the volume keeps none.
bool KeepsNoProtection(DWORD err);
// Whether a create given a protection failed for a part of it rather than for the name or the
// folder: an owner, group or label the user may not give, or a volume or share that takes no
// descriptor. A smaller try may then work.
bool ProtectionRefused(DWORD err);

// Whether the new file open as made has the owner of the file open as file, as the file system
// tells the two: a new file is the file's own only then (a share may make every file the user
// creates its own account's, and so keep the owner of every file the user had).
bool SameOwner(HANDLE made, HANDLE file);
// The decision from the two lookups: each an error (0 when the owner was read) and the owner
// (null where the volume keeps none).
bool OwnersMatch(DWORD madeErr, PSID made, DWORD fileErr, PSID file);

}  // namespace Platform
