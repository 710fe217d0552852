// Runtime pieces shared by all units: the text type, failure classes, message patterns,
// trimming, and the process-wide exit procedures.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

using TText = std::u16string;
using TTextView = std::u16string_view;

namespace Rtl {

// Every failure the program raises or reports derives from Exception.
class Exception : public std::exception {
 public:
  explicit Exception(TText message) : FMessage(std::move(message)) {}
  virtual TText ClassName() const { return u"Exception"; }
  const TText& Message() const { return FMessage; }
  const char* what() const noexcept override { return "Exception"; }

 private:
  TText FMessage;
};

// A failed write or open of the standard output, with the system's error code.
class EInOutError : public Exception {
 public:
  EInOutError(int errorCode, TText message) : Exception(std::move(message)), FErrorCode(errorCode) {}
  TText ClassName() const override { return u"EInOutError"; }
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception(u"Zu wenig Arbeitsspeicher") {}
  TText ClassName() const override { return u"EOutOfMemory"; }
};

// A file could not be read, decoded or written.
class EFileError : public Exception {
 public:
  using Exception::Exception;
  TText ClassName() const override { return u"EFileError"; }
};

// Fills the "%s" placeholders of a pattern in order; surplus placeholders stay as they are.
TText Format(TTextView pattern, std::initializer_list<TTextView> args);

// True for the code units that trimming removes: U+0000 to U+0020.
template <typename Unit>
constexpr bool IsWhite(Unit c) {
  return static_cast<std::make_unsigned_t<Unit>>(c) <= 0x20;
}

template <typename Unit>
std::basic_string_view<Unit> TrimWhiteView(std::basic_string_view<Unit> s) {
  size_t b = 0, e = s.size();
  while (b < e && IsWhite(s[b])) ++b;
  while (e > b && IsWhite(s[e - 1])) --e;
  return s.substr(b, e - b);
}

inline TText TrimWhite(TTextView s) { return TText(TrimWhiteView(s)); }

TText IntToText(long long value);

// Texts of ASCII-only literals in narrow form, for messages built from system data.
TText AsciiToText(std::string_view s);

// Exit procedures run at the orderly end of the program, the last registered first.
void AddExitProc(std::function<void()> proc);
void RunExitProcs();

}  // namespace Rtl
