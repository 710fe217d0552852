// The failure classes: every failure the program raises or reports is an Exception, carrying
// its class name and a message.
#pragma once

#include <exception>

#include "base/Text.h"

namespace Rtl {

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

}  // namespace Rtl
