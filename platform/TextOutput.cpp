#include "platform/TextOutput.h"

#include <chrono>

namespace Rtl {

namespace {
constexpr size_t BufferLimit = 64 * 1024;
#ifdef _WIN32
constexpr bool WriteThrough = false;
#else
constexpr bool WriteThrough = true;
#endif
// How long an exit waits for a write under way on another thread.
constexpr auto ExitWait = std::chrono::seconds(1);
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
  std::lock_guard<std::timed_mutex> guard(FLock);
  if (FEnded) return;
  if (!FOpen) Open();
  if (text.empty()) return;
  std::string bytes = Platform::EncodeText(text, FTarget.CodePage);
  if (FTarget.CharDevice || WriteThrough) {
    WriteOut(bytes.data(), bytes.size());
    return;
  }
  FBuffer += bytes;
  // A finished line is out before the next work begins, whatever ends the run after it.
  if (FBuffer.size() >= BufferLimit || bytes.find('\n') != std::string::npos) FlushLocked();
}

void TStdOutFile::FlushLocked() {
  if (FBuffer.empty()) return;
  std::string pending;
  pending.swap(FBuffer);
  WriteOut(pending.data(), pending.size());
}

void TStdOutFile::Flush() {
  std::lock_guard<std::timed_mutex> guard(FLock);
  FlushLocked();
}

void TStdOutFile::Close() {
  std::lock_guard<std::timed_mutex> guard(FLock);
  if (!FOpen) return;
  FOpen = false;
  FlushLocked();
}

void TStdOutFile::Reset() {
  std::lock_guard<std::timed_mutex> guard(FLock);
  FOpen = false;
  FEnded = false;
  FWhich = Platform::TStdHandle::Output;
  FBuffer.clear();
}

void TStdOutFile::FlushBeforeExit() noexcept {
  std::unique_lock<std::timed_mutex> guard(FLock, ExitWait);
  FEnded = true;
  if (!guard.owns_lock() || FBuffer.empty()) return;
  int code = 0;
  Platform::System().WriteBytes(FHandle, FBuffer.data(), FBuffer.size(), code);
  FBuffer.clear();
}

TStdOutFile& StdOut() {
  static TStdOutFile file;
  return file;
}

}  // namespace Rtl
