// The POSIX backend of the seam: the terminal for the console, BEL for the beep, no error mode.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/Utf8.h"
#include "platform/Platform.h"
#include "platform/posix/Terminal.h"

namespace Platform {

namespace {

// Sets or clears one flag of a terminal's modes. Only from the foreground: a background
// process that changes the terminal would be stopped.
bool SetTermFlag(int fd, tcflag_t termios::*field, tcflag_t flag, bool on) {
  struct termios t;
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) return false;
  if (((t.*field & flag) != 0) == on) return true;
  t.*field = on ? (t.*field | flag) : (t.*field & ~flag);
  if (tcgetpgrp(fd) != getpgrp()) return false;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

class TPosixSystem final : public ISystem {
 public:
  THandle GetStdHandle(TStdHandle which) override {
    switch (which) {
      case TStdHandle::Input:
        return STDIN_FILENO;
      case TStdHandle::Output:
        return STDOUT_FILENO;
      default:
        return STDERR_FILENO;
    }
  }

  bool GetConsoleWindow(THandle h, TConsoleWindow& window) override {
    struct winsize ws = {};
    if (!isatty(static_cast<int>(h)) || ioctl(static_cast<int>(h), TIOCGWINSZ, &ws) != 0) return false;
    if (ws.ws_row == 0 || ws.ws_col == 0) return false;
    auto cols = static_cast<int16_t>(ws.ws_col > SHRT_MAX ? SHRT_MAX : ws.ws_col);
    auto rows = static_cast<int16_t>(ws.ws_row > SHRT_MAX ? SHRT_MAX : ws.ws_row);
    window = {0, 0, static_cast<int16_t>(cols - 1), static_cast<int16_t>(rows - 1), cols, rows, cols, rows};
    return true;
  }

  // Ctrl+C is a signal while ISIG is set; OPOST is the terminal's processing of the output.
  void SetProcessedInput(THandle h, bool on) override { SetTermFlag(static_cast<int>(h), &termios::c_lflag, ISIG, on); }
  void SetProcessedOutput(THandle h, bool on) override {
    SetTermFlag(static_cast<int>(h), &termios::c_oflag, OPOST, on);
  }

  TOutputTarget OpenOutput(THandle h) override { return {isatty(static_cast<int>(h)) != 0, CP_UTF8_VALUE}; }

  bool WriteBytes(THandle h, const char* data, size_t size, int& errorCode) override {
    while (size > 0) {
      ssize_t n = ::write(static_cast<int>(h), data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        errorCode = errno;
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // The keyboard is the terminal on standard input, set up by InitProcess. A key waiting whose
  // bytes are not all read yet counts as one record.
  bool CountInputRecords(THandle, uint32_t& count) override { return PosixTerminal::KeysWaiting(count); }
  // Each key is a press; the terminal sends no release.
  bool ReadInputRecord(THandle, Platform::TInputRecord& record) override {
    char16_t key;
    if (!PosixTerminal::ReadKey(key)) return false;
    record = Platform::TInputRecord();
    record.Kind = Platform::TEventKind::Key;
    record.KeyDown = true;
    record.Char = key;
    // A terminal sends characters, not key codes: Escape is known by its byte alone.
    record.VirtualKeyCode = key == 27 ? Platform::VkEscape : 0;
    return true;
  }
  bool KeyWaitSeen(THandle) override { return PosixTerminal::WaitSeen(); }

  void Beep() override {
    // To the terminal itself, never into redirected output.
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, "\a", 1);
    (void)ignored;
    close(fd);
  }

  uint32_t SetErrorMode(uint32_t) override { return 0; }
};

TPosixSystem RealSystem;

std::vector<TText> Arguments;
TText ExePath;

locale_t CtypeLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

ISystem& NativeSystem() { return RealSystem; }

std::string EncodeText(TTextView text, uint32_t) { return Rtl::TextToUtf8(text); }

TNativeString ToNative(TTextView text) { return Rtl::TextToUtf8(text); }
TText FromNative(const TNativeString& native) { return Rtl::Utf8ToText(native); }

char16_t UpperChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t loc = CtypeLocale();
  if (loc == static_cast<locale_t>(0)) return c;
  wint_t u = towupper_l(static_cast<wint_t>(c), loc);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

TText UpperCase(TTextView text) {
  TText result(text);
  for (auto& c : result) c = UpperChar(c);
  return result;
}

std::vector<TText> CommandLineArguments() { return Arguments; }

TText ExecutablePath() { return ExePath; }

bool GetDiskTotalBytes(TTextView root, int64_t& total) {
  struct statvfs s;
  if (statvfs(ToNative(root).c_str(), &s) != 0) return false;
  total = static_cast<int64_t>(s.f_blocks) * static_cast<int64_t>(s.f_frsize);
  return true;
}

TText RuntimeText(std::string_view what) { return Rtl::SystemTextToText(what); }

unsigned FilesInWorkAtOnce(unsigned wanted) {
  // A file in work takes up to about eight (the folder kept for the next file, the source, the
  // new file and its watch, a backup, the folder of a backup, a replaced file not yet closed):
  // twice that for each leaves room for the run itself.
  struct rlimit r;
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return wanted;
  return static_cast<unsigned>(std::min<rlim_t>(wanted, r.rlim_cur / 16));
}

void ReportUncaught(TTextView text) {
  std::string line = Rtl::TextToUtf8(text) + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

void InitProcess(int argc, char** argv) {
  // A closed standard handle would be the number of the next file opened, and the program's
  // output would go into that file. Standard output gets a descriptor that refuses writes, so
  // the output still fails as it should.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int flags = (fd == STDERR_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY;
    int opened = open("/dev/null", flags);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  // A closed pipe is a failed write, reported like any other, not a silent death.
  signal(SIGPIPE, SIG_IGN);
  ExePath = argc > 0 ? Rtl::Utf8ToText(argv[0]) : TText(u"randglatt");
  Arguments.clear();
  for (int i = 1; i < argc; ++i) Arguments.push_back(Rtl::Utf8ToText(argv[i]));
  PosixTerminal::Setup();
}

void ReleaseKeyboard() { PosixTerminal::Restore(); }

}  // namespace Platform
