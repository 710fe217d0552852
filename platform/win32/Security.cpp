#include "platform/win32/Security.h"

#include <aclapi.h>
#include <sddl.h>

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
  // Kept for the whole run: every work file takes the same.
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = descriptor;
  sa.bInheritHandle = FALSE;
  return &sa;
}

// The token's user and the owner it gives new objects, read once.
struct TTokenOwners {
  std::vector<unsigned char> User, Owner;
  TTokenOwners() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    User = Read(token, TokenUser);
    Owner = Read(token, TokenOwner);
    ::CloseHandle(token);
  }
  static std::vector<unsigned char> Read(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD size = 0;
    ::GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, what, buffer.data(), size, &size)) buffer.clear();
    return buffer;
  }
};

}  // namespace

bool NewFileKeepsOwner(HANDLE h) {
  static const TTokenOwners token;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return true;
  }
  bool kept = owner == nullptr;
  if (!kept && !token.User.empty()) {
    kept = ::EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(token.User.data())->User.Sid);
  }
  if (!kept && !token.Owner.empty()) {
    kept = ::EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(token.Owner.data())->Owner);
  }
  ::LocalFree(descriptor);
  return kept;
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
