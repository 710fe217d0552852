#include "platform/win32/Security.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

namespace Platform {

namespace {

// The process's user as an SDDL SID string, empty when it cannot be read.
std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  std::wstring text;
  if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    LPWSTR sid = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      ::LocalFree(sid);
    }
  }
  ::CloseHandle(token);
  return text;
}

// A protected DACL (nothing inherited from the folder) with one entry: the user, all access.
SECURITY_ATTRIBUTES* Make(SECURITY_ATTRIBUTES& sa, const wchar_t* inheritance) {
  const std::wstring sid = UserSid();
  if (sid.empty()) return nullptr;
  const std::wstring sddl = L"D:P(A;" + std::wstring(inheritance) + L";FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  // Kept for the whole run: every backup copy takes the same.
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = descriptor;
  sa.bInheritHandle = FALSE;
  return &sa;
}

// What GetSecurityInfo tells of the file open as h: owner, group, DACL and label (where the system
// tells no label, an older one or a redirector, the rest alone).
DWORD ReadSecurity(HANDLE h, PSID& owner, PSID& group, PACL& dacl, PACL& label, PSECURITY_DESCRIPTOR& read) {
  constexpr SECURITY_INFORMATION Rest =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  owner = group = nullptr, dacl = label = nullptr, read = nullptr;
  DWORD err =
      ::GetSecurityInfo(h, SE_FILE_OBJECT, Rest | LABEL_SECURITY_INFORMATION, &owner, &group, &dacl, &label, &read);
  if (err != ERROR_SUCCESS) {
    label = nullptr;
    err = ::GetSecurityInfo(h, SE_FILE_OBJECT, Rest, &owner, &group, &dacl, nullptr, &read);
  }
  if (err != ERROR_SUCCESS) {
    owner = group = nullptr, dacl = label = nullptr, read = nullptr;
  } else if (label && label->AceCount == 0) {
    label = nullptr;
  }
  return err;
}

SECURITY_DESCRIPTOR_CONTROL ControlOf(PSECURITY_DESCRIPTOR d) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  return ::GetSecurityDescriptorControl(d, &control, &revision) ? control : 0;
}

bool SameSid(PSID a, PSID b) { return a == nullptr ? b == nullptr : b != nullptr && ::EqualSid(a, b); }

// The same entries in the same order (a null ACL only as another null one).
bool SameAcl(PACL a, PACL b) {
  if (!a || !b) return a == b;
  if (a->AceCount != b->AceCount) return false;
  for (DWORD i = 0; i < a->AceCount; ++i) {
    void* x = nullptr;
    void* y = nullptr;
    if (!::GetAce(a, i, &x) || !::GetAce(b, i, &y)) return false;
    const WORD size = static_cast<ACE_HEADER*>(x)->AceSize;
    if (size != static_cast<ACE_HEADER*>(y)->AceSize || std::memcmp(x, y, size) != 0) return false;
  }
  return true;
}

}  // namespace

TSecurityOf::TSecurityOf(HANDLE h) {
  const DWORD err = ReadSecurity(h, FOwner, FGroup, FDacl, FLabel, FRead);
  if (err != ERROR_SUCCESS) {
    FNone = KeepsNoProtection(err);
    FError = FNone ? 0 : err;
    return;
  }
  FControl = ControlOf(FRead);
}

TSecurityOf::~TSecurityOf() {
  if (FRead) ::LocalFree(FRead);
}

bool TSecurityOf::Matches(HANDLE made) const {
  if (FError) return false;
  PSID owner, group;
  PACL dacl, label;
  PSECURITY_DESCRIPTOR read;
  const DWORD err = ReadSecurity(made, owner, group, dacl, label, read);
  if (err != ERROR_SUCCESS) return FNone && KeepsNoProtection(err);
  const bool same = !FNone && SameSid(owner, FOwner) && SameSid(group, FGroup) && SameAcl(dacl, FDacl) &&
                    SameAcl(label, FLabel) && ((ControlOf(read) ^ FControl) & SE_DACL_PROTECTED) == 0;
  ::LocalFree(read);
  return same;
}

bool TSecurityOf::Try(int n, SECURITY_ATTRIBUTES*& sa) {
  if (FError || n < 0) return false;
  if (FNone) {
    sa = nullptr;
    return n == 0;
  }
  if (n > 2) return false;
  // Absolute, pointing into what GetSecurityInfo gave: the DACL always (a null one stays null,
  // access for everyone, as the file has it), the group up to try 1, the owner and label in try 0.
  constexpr SECURITY_DESCRIPTOR_CONTROL Flags = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
  if (!::InitializeSecurityDescriptor(&FTry, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&FTry, TRUE, FDacl, FALSE) ||
      !::SetSecurityDescriptorControl(&FTry, Flags, FControl & Flags) ||
      (n <= 1 && FGroup && !::SetSecurityDescriptorGroup(&FTry, FGroup, FALSE)) ||
      (n == 0 && FOwner && !::SetSecurityDescriptorOwner(&FTry, FOwner, FALSE)) ||
      (n == 0 && FLabel && !::SetSecurityDescriptorSacl(&FTry, TRUE, FLabel, FALSE))) {
    return false;
  }
  FAttributes.nLength = sizeof FAttributes;
  FAttributes.lpSecurityDescriptor = &FTry;
  FAttributes.bInheritHandle = FALSE;
  sa = &FAttributes;
  return true;
}

bool KeepsNoProtection(DWORD err) {
  // STATUS_NOT_SUPPORTED, and STATUS_INVALID_DEVICE_REQUEST from a file system without the request.
  return err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION;
}

bool ProtectionRefused(DWORD err) {
  switch (err) {
    case ERROR_INVALID_OWNER:          // an owner the user may not give
    case ERROR_INVALID_PRIMARY_GROUP:  // a group the user may not give
    case ERROR_PRIVILEGE_NOT_HELD:     // a label above the process's own level
    case ERROR_INVALID_SECURITY_DESCR:
    case ERROR_INVALID_ACL:
    case ERROR_INVALID_SID:
    case ERROR_NOT_SUPPORTED:      // a volume or share that takes no descriptor
    case ERROR_INVALID_PARAMETER:  // a server that refuses the descriptor's form
    case ERROR_ACCESS_DENIED:      // a server's way of refusing an owner; also a folder that takes no file
      return true;
    default:
      return false;
  }
}

bool OwnersMatch(DWORD madeErr, PSID made, DWORD fileErr, PSID file) {
  // Where neither can tell an owner, there is none to keep; where one cannot, it cannot be shown.
  if (madeErr || fileErr) return KeepsNoProtection(madeErr) && KeepsNoProtection(fileErr);
  if (!made || !file) return !made && !file;
  return ::EqualSid(made, file) != FALSE;
}

bool SameOwner(HANDLE made, HANDLE file) {
  PSID owners[2] = {};
  PSECURITY_DESCRIPTOR read[2] = {};
  DWORD errs[2] = {};
  const HANDLE handles[2] = {made, file};
  for (int i = 0; i < 2; ++i) {
    errs[i] = ::GetSecurityInfo(handles[i], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owners[i], nullptr, nullptr,
                                nullptr, &read[i]);
    if (errs[i] != ERROR_SUCCESS) owners[i] = nullptr, read[i] = nullptr;
  }
  const bool same = OwnersMatch(errs[0], owners[0], errs[1], owners[1]);
  for (PSECURITY_DESCRIPTOR d : read) {
    if (d) ::LocalFree(d);
  }
  return same;
}

SECURITY_ATTRIBUTES* PrivateFileSecurity() {
  static SECURITY_ATTRIBUTES sa;
  static SECURITY_ATTRIBUTES* made = Make(sa, L"");
  return made;
}

SECURITY_ATTRIBUTES* PrivateFolderSecurity() {
  static SECURITY_ATTRIBUTES sa;
  static SECURITY_ATTRIBUTES* made = Make(sa, L"OICI");
  return made;
}

}  // namespace Platform
