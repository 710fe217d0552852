// The Win32 backend of the seam.
#include <windows.h>

#include "platform/CommandLine.h"
#include "platform/KeyRecords.h"
#include "platform/Platform.h"
#include "platform/win32/ConsoleEnd.h"

namespace Platform {

namespace {

HANDLE H(THandle h) { return reinterpret_cast<HANDLE>(h); }

// A record of the console's input queue as the console unit looks at it.
Platform::TInputRecord FromConsole(const INPUT_RECORD& r) {
  using Platform::TEventKind;
  Platform::TInputRecord record;
  switch (r.EventType) {
    case KEY_EVENT:
      record.Kind = TEventKind::Key;
      record.KeyDown = r.Event.KeyEvent.bKeyDown != 0;
      record.RepeatCount = r.Event.KeyEvent.wRepeatCount;
      record.VirtualKeyCode = r.Event.KeyEvent.wVirtualKeyCode;
      record.Char = static_cast<char16_t>(r.Event.KeyEvent.uChar.UnicodeChar);
      break;
    case MOUSE_EVENT:
      record.Kind = TEventKind::Mouse;
      break;
    case WINDOW_BUFFER_SIZE_EVENT:
      record.Kind = TEventKind::WindowBufferSize;
      break;
    case MENU_EVENT:
      record.Kind = TEventKind::Menu;
      break;
    default:
      record.Kind = TEventKind::Focus;
      break;
  }
  return record;
}

// Sets or clears one bit of a console mode, the others as they were; a handle whose mode
// cannot be read is no console and stays untouched.
void SetModeBit(THandle h, DWORD bit, bool on) {
  DWORD mode = 0;
  if (!::GetConsoleMode(H(h), &mode)) return;
  ::SetConsoleMode(H(h), on ? (mode | bit) : (mode & ~bit));
}

class TWin32System final : public ISystem {
  bool FInputPeeked = false;

 public:
  THandle GetStdHandle(TStdHandle which) override {
    DWORD id = which == TStdHandle::Input    ? STD_INPUT_HANDLE
               : which == TStdHandle::Output ? STD_OUTPUT_HANDLE
                                             : STD_ERROR_HANDLE;
    HANDLE h = ::GetStdHandle(id);
    if (which == TStdHandle::Input && !FInputPeeked) {
      // Wine's console starts reading the terminal only at the first read or peek of the input
      // queue; a count alone would never see a key. One peek, which removes nothing, starts it
      // early, so that keys typed ahead are queued by the time the scan polls.
      FInputPeeked = true;
      INPUT_RECORD r;
      DWORD got = 0;
      ::PeekConsoleInputW(h, &r, 1, &got);
    }
    return reinterpret_cast<THandle>(h);
  }

  bool GetConsoleWindow(THandle h, TConsoleWindow& window) override {
    CONSOLE_SCREEN_BUFFER_INFO csbi;
    if (!::GetConsoleScreenBufferInfo(H(h), &csbi)) return false;
    window.Left = csbi.srWindow.Left;
    window.Top = csbi.srWindow.Top;
    window.Right = csbi.srWindow.Right;
    window.Bottom = csbi.srWindow.Bottom;
    window.BufferColumns = csbi.dwSize.X;
    window.BufferRows = csbi.dwSize.Y;
    window.MaxColumns = csbi.dwMaximumWindowSize.X;
    window.MaxRows = csbi.dwMaximumWindowSize.Y;
    return true;
  }

  void SetProcessedInput(THandle h, bool on) override { SetModeBit(h, ENABLE_PROCESSED_INPUT, on); }
  void SetProcessedOutput(THandle h, bool on) override { SetModeBit(h, ENABLE_PROCESSED_OUTPUT, on); }

  TOutputTarget OpenOutput(THandle h) override {
    TOutputTarget target;
    target.CharDevice = ::GetFileType(H(h)) == FILE_TYPE_CHAR;
    target.CodePage = target.CharDevice ? ::GetConsoleOutputCP() : ::GetACP();
    return target;
  }

  bool WriteBytes(THandle h, const char* data, size_t size, int& errorCode) override {
    while (size > 0) {
      DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!::WriteFile(H(h), data, chunk, &written, nullptr) || written == 0) {
        errorCode = static_cast<int>(::GetLastError());
        if (errorCode == 0) errorCode = ERROR_WRITE_FAULT;
        return false;
      }
      data += written;
      size -= written;
    }
    return true;
  }

  bool CountInputRecords(THandle h, uint32_t& count) override {
    DWORD n = 0;
    if (!::GetNumberOfConsoleInputEvents(H(h), &n)) return false;
    count = n;
    return true;
  }

  bool ReadInputRecord(THandle h, Platform::TInputRecord& record) override {
    INPUT_RECORD r;
    DWORD read = 0;
    if (!::ReadConsoleInputW(H(h), &r, 1, &read) || read != 1) return false;
    record = FromConsole(r);
    return true;
  }

  bool KeyWaitSeen(THandle) override { return true; }

  void Beep() override { ::MessageBeep(MB_OK); }
  uint32_t SetErrorMode(uint32_t mode) override { return ::SetErrorMode(mode); }
};

TWin32System RealSystem;

}  // namespace

ISystem& NativeSystem() { return RealSystem; }

std::string EncodeText(TTextView text, uint32_t codePage) {
  if (text.empty()) return std::string();
  auto src = reinterpret_cast<const wchar_t*>(text.data());
  int n = ::WideCharToMultiByte(codePage, 0, src, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(codePage, 0, src, static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

TNativeString ToNative(TTextView text) { return TNativeString(text.begin(), text.end()); }
TText FromNative(const TNativeString& native) { return TText(native.begin(), native.end()); }

TText UpperCase(TTextView text) {
  TText result(text);
  if (!result.empty()) ::CharUpperBuffW(reinterpret_cast<wchar_t*>(result.data()), static_cast<DWORD>(result.size()));
  return result;
}

char16_t UpperChar(char16_t c) {
  wchar_t w = static_cast<wchar_t>(c);
  ::CharUpperBuffW(&w, 1);
  return static_cast<char16_t>(w);
}

std::vector<TText> CommandLineArguments() {
  const wchar_t* line = ::GetCommandLineW();
  std::vector<TText> all = SplitCommandLine(line ? FromNative(line) : TText());
  if (!all.empty()) all.erase(all.begin());
  return all;
}

TText ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return TText();
    if (n < buf.size()) {
      buf.resize(n);
      return FromNative(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

bool GetDiskTotalBytes(TTextView root, int64_t& total) {
  ULARGE_INTEGER available, totalBytes;
  std::wstring r = ToNative(root);
  if (!::GetDiskFreeSpaceExW(r.c_str(), &available, &totalBytes, nullptr)) return false;
  total = static_cast<int64_t>(totalBytes.QuadPart);
  return true;
}

TText RuntimeText(std::string_view what) { return Rtl::AsciiToText(what); }

unsigned FilesInWorkAtOnce(unsigned wanted) { return wanted; }

void ReportUncaught(TTextView text) {
  std::string line = EncodeText(text, ::GetACP()) + "\r\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void InitProcess(int, char**) {
  // From the start, so that a break before the first save still writes out the line begun.
  WatchForEnds();
}

void ReleaseKeyboard() {}

}  // namespace Platform
