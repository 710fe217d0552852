// The seam between the units and the operating system.
//
// The console, the beep and the error mode go through ISystem, in the shape that the console
// unit and the program body use them; a scripted fake can take its place. Everything else here
// is a plain function with one backend per platform. Both backends offer every function, one
// that means nothing on a system doing nothing there (as documented with it); only the native
// string type differs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/KeyRecords.h"
#include "platform/Rtl.h"

namespace Platform {

// A standard handle: a HANDLE on Windows, a file descriptor on POSIX.
using THandle = std::intptr_t;

enum class TStdHandle { Input, Output, Error };

// Where a console window lies in its screen buffer (cells, 0-based), the buffer's size and the
// largest window that the screen allows. A POSIX terminal has no buffer beyond its screen: the
// window is the whole of it.
struct TConsoleWindow {
  int16_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int16_t BufferColumns = 0, BufferRows = 0;
  int16_t MaxColumns = 0, MaxRows = 0;
};

// Standard output as its text file finds it when it opens.
struct TOutputTarget {
  bool CharDevice = false;  // a console or a terminal: every text goes out at once
  uint32_t CodePage = 0;    // what its texts are converted into (EncodeText)
};

constexpr uint32_t SEM_FAILCRITICALERRORS_VALUE = 1;
constexpr uint32_t CP_UTF8_VALUE = 65001;

class ISystem {
 public:
  virtual ~ISystem() = default;
  virtual THandle GetStdHandle(TStdHandle which) = 0;

  // The window that output h shows; false when it shows none (a file, a pipe, another device).
  virtual bool GetConsoleWindow(THandle h, TConsoleWindow& window) = 0;
  // Processed input: Ctrl+C is the system's, never a key. Processed output: the console acts on
  // control characters. Every other setting stays; nothing happens where h is no console.
  virtual void SetProcessedInput(THandle h, bool on) = 0;
  virtual void SetProcessedOutput(THandle h, bool on) = 0;

  // Windows: a character device is written in the console's output code page, anything else in
  // the ANSI code page. POSIX: UTF-8 always.
  virtual TOutputTarget OpenOutput(THandle h) = 0;
  // Writes all bytes; on failure returns false and sets errorCode.
  virtual bool WriteBytes(THandle h, const char* data, size_t size, int& errorCode) = 0;

  // The input queue of console h, record by record (POSIX: each key of the terminal on standard
  // input is a key press). The records waiting, none removed; false when h is no console.
  virtual bool CountInputRecords(THandle h, uint32_t& count) = 0;
  // Reads and removes one record, blocking until one is there; false when the read fails.
  virtual bool ReadInputRecord(THandle h, Platform::TInputRecord& record) = 0;
  // Someone sees the prompt of a key wait on input h. Windows: always. POSIX: only when standard
  // output is the terminal that the keys come from.
  virtual bool KeyWaitSeen(THandle h) = 0;

  // The system's default sound. POSIX: BEL to the controlling terminal, never into a file.
  virtual void Beep() = 0;
  // Windows: SetErrorMode, which returns the previous mode. POSIX has no error mode: nothing
  // happens, and the result is 0.
  virtual uint32_t SetErrorMode(uint32_t mode) = 0;
};

// The system in use: the real backend unless another one was installed.
ISystem& System();
// Installs a replacement (nullptr restores the real backend). Returns the previous one.
ISystem* SetSystem(ISystem* system);
// The real backend, one per system (its System.cpp).
ISystem& NativeSystem();

// While it lives, a drive that is not ready makes a call fail instead of asking the user for a
// medium; the previous error mode comes back at its end. Nothing at all on POSIX.
class TFailCriticalErrors {
 public:
  TFailCriticalErrors() : FSaved(System().SetErrorMode(SEM_FAILCRITICALERRORS_VALUE)) {}
  ~TFailCriticalErrors() { System().SetErrorMode(FSaved); }
  TFailCriticalErrors(const TFailCriticalErrors&) = delete;
  TFailCriticalErrors& operator=(const TFailCriticalErrors&) = delete;

 private:
  uint32_t FSaved;
};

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

// The process's arguments after the program's path. Windows: its command line (GetCommandLineW)
// split by SplitCommandLine (CommandLine.h); POSIX: argv as delivered, nothing trimmed.
std::vector<TText> CommandLineArguments();
// The full path of the running executable (GetModuleFileNameW; POSIX: argv[0] as given).
TText ExecutablePath();

// Of wanted files in work at once, as many as the process's limits allow: each holds a few
// descriptors while it is saved (POSIX: its limit of open files; Windows: wanted).
unsigned FilesInWorkAtOnce(unsigned wanted);

// Total bytes of the volume whose root is given; false when the system cannot tell.
bool GetDiskTotalBytes(TTextView root, int64_t& total);

// The runtime's description of a failure (what()) as text. Windows: a unit for every byte;
// POSIX: the system's text, UTF-8 (Rtl::SystemTextToText).
TText RuntimeText(std::string_view what);

// The runtime's report of a failure that nobody caught: one line on the standard error.
void ReportUncaught(TTextView text);

// Called once by main() before anything else. POSIX: gives a closed standard handle a harmless
// descriptor, keeps argv and sets up the terminal. Windows: takes the console's events (the
// command line is asked for when it is wanted).
void InitProcess(int argc, char** argv);
// The standard input is data from here on, not the keyboard: POSIX gives the terminal its mode
// back (so that Ctrl+D ends a text typed there) and reads no keys from it; Windows: nothing.
void ReleaseKeyboard();

}  // namespace Platform
