// The seam between the units and the operating system.
//
// The console, the beep and the error mode go through ISystem, which the unit tests replace with
// a scripted fake. Everything else here is a plain function with one backend per platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Rtl.h"

namespace Platform {

using THandle = std::intptr_t;

enum class TStdHandle { Input, Output, Error };

struct TCoord {
  int16_t X = 0, Y = 0;
};
struct TSmallRect {
  int16_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
struct TScreenBufferInfo {
  TCoord Size;
  TCoord CursorPosition;
  uint16_t Attributes = 0;
  TSmallRect Window;  // 0-based
  TCoord MaximumWindowSize;
};

enum class TEventKind : uint16_t { Key = 1, Mouse = 2, WindowBufferSize = 4, Menu = 8, Focus = 16 };

struct TInputRecord {
  TEventKind Kind = TEventKind::Key;
  bool KeyDown = false;
  uint16_t RepeatCount = 1;
  uint16_t VirtualKeyCode = 0;
  uint16_t VirtualScanCode = 0;
  char16_t Char = 0;
  uint32_t ControlKeyState = 0;
};

constexpr uint16_t VK_ESCAPE_CODE = 27;
constexpr uint32_t CONSOLE_PROCESSED_BIT = 0x0001;
constexpr uint32_t SEM_FAILCRITICALERRORS_VALUE = 1;
constexpr uint32_t MB_OK_VALUE = 0;
constexpr uint32_t CP_UTF8_VALUE = 65001;

class ISystem {
 public:
  virtual ~ISystem() = default;
  virtual THandle GetStdHandle(TStdHandle which) = 0;
  virtual bool GetConsoleScreenBufferInfo(THandle h, TScreenBufferInfo& info) = 0;
  virtual bool GetConsoleMode(THandle h, uint32_t& mode) = 0;
  virtual bool SetConsoleMode(THandle h, uint32_t mode) = 0;
  virtual bool GetNumberOfConsoleInputEvents(THandle h, uint32_t& count) = 0;
  // Reads and removes one record; blocks until one is there. False when the read fails.
  virtual bool ReadConsoleInput(THandle h, TInputRecord& record) = 0;
  // GetFileType(h) == FILE_TYPE_CHAR (POSIX: a terminal).
  virtual bool IsCharDevice(THandle h) = 0;
  virtual uint32_t GetConsoleOutputCP() = 0;
  virtual uint32_t GetACP() = 0;
  // Writes all bytes; on failure returns false and sets errorCode.
  virtual bool WriteBytes(THandle h, const char* data, size_t size, int& errorCode) = 0;
  virtual void MessageBeep(uint32_t type) = 0;
  // Whether a key wait has someone to answer it. Windows: always. POSIX: only while standard
  // output is the terminal the keys come from (elsewhere nobody sees the prompt).
  virtual bool KeyWaitSeen() { return true; }
  virtual uint32_t SetErrorMode(uint32_t mode) = 0;
};

// The system in use: the real backend unless a test installed another one.
ISystem& System();
// Installs a replacement (nullptr restores the real backend). Returns the previous one.
ISystem* SetSystem(ISystem* system);

// UTF-16 to the bytes of a code page, as WideCharToMultiByte with no flags does it
// (best-fit where the platform knows one, else '?'). POSIX knows only UTF-8, where lone
// surrogates U+DC80..U+DCFF stand for the raw bytes of a file name and turn back into them.
std::string EncodeText(TTextView text, uint32_t codePage);

// File names and other system strings: native form <-> text.
#ifdef _WIN32
using TNativeString = std::wstring;
#else
using TNativeString = std::string;
#endif
TNativeString ToNative(TTextView text);
TText FromNative(const TNativeString& native);

// Locale-aware upper-casing (CharUpperBuffW; POSIX: towupper in the environment's LC_CTYPE).
TText UpperCase(TTextView text);
char16_t UpperChar(char16_t c);

#ifdef _WIN32
// The process's command line as one text (GetCommandLineW), split by the program itself.
TText CommandLineText();
#else
// The arguments after the program's path, as delivered in argv.
std::vector<TText> CommandLineArguments();
#endif
// The full path of the running executable (GetModuleFileNameW; POSIX: argv[0] as given).
TText ExecutablePath();

// Total bytes of the volume whose root is given; false when the system cannot tell.
bool GetDiskTotalBytes(TTextView root, int64_t& total);

#ifdef _WIN32
// Clears every attribute of the file (a link's target instead of the link) and says what they
// were, so that a failed save can put them back; the clearing itself may fail unnoticed.
struct TSavedAttributes {
  TNativeString Target;
  uint32_t Value = 0;
  bool Known = false;
};
TSavedAttributes ClearFileAttributes(TTextView path);
void RestoreFileAttributes(const TSavedAttributes& saved);
#endif

// The runtime's report of a failure that nobody caught: one line on the standard error.
void ReportUncaught(TTextView text);

// Called once by main() before anything else.
void InitProcess(int argc, char** argv);

}  // namespace Platform
