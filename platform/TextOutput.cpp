#include "platform/TextOutput.h"

namespace Rtl {

namespace {
constexpr size_t BufferLimit = 64 * 1024;
#ifdef _WIN32
constexpr bool WriteThrough = false;
#else
constexpr bool WriteThrough = true;
#endif
}  // namespace

void TStdOutFile::Open() {
  auto& sys = Platform::System();
  FHandle = sys.GetStdHandle(FWhich);
  FTarget = sys.OpenOutput(FHandle);
  FOpen = true;
}

void TStdOutFile::WriteOut(const char* data, size_t size) {
  if (size == 0) return;
  int code = 0;
  if (!Platform::System().WriteBytes(FHandle, data, size, code)) {
    throw EInOutError(code, Format(u"E/A-Fehler %s", {IntToText(code)}));
  }
}

void TStdOutFile::Write(TTextView text) {
  if (!FOpen) Open();
  if (text.empty()) return;
  std::string bytes = Platform::EncodeText(text, FTarget.CodePage);
  if (FTarget.CharDevice || WriteThrough) {
    WriteOut(bytes.data(), bytes.size());
    return;
  }
  FBuffer += bytes;
  if (FBuffer.size() >= BufferLimit) Flush();
}

void TStdOutFile::Flush() {
  if (FBuffer.empty()) return;
  std::string pending;
  pending.swap(FBuffer);
  WriteOut(pending.data(), pending.size());
}

void TStdOutFile::Close() {
  if (!FOpen) return;
  FOpen = false;
  Flush();
}

void TStdOutFile::Reset() {
  FOpen = false;
  FWhich = Platform::TStdHandle::Output;
  FBuffer.clear();
}

TStdOutFile& StdOut() {
  static TStdOutFile file;
  return file;
}

}  // namespace Rtl
