#include "platform/posix/Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Utf8.h"

namespace PosixTerminal {

namespace {
// The mode found before the program first changed it; restored on every way out.
struct termios SavedMode;
volatile sig_atomic_t HaveSaved = 0;
// The terminal is in the program's mode now / the program wants it whenever in the foreground.
volatile sig_atomic_t ModeChanged = 0;
volatile sig_atomic_t ModeWanted = 0;
volatile sig_atomic_t CatchStop = 0;
// Standard output is the terminal that standard input reads from: a prompt there is seen.
bool OutputOnTerminal = false;
TKeyDecoder Decoder;

// A handler for a stack overflow needs a stack of its own.
alignas(16) char AltStack[64 * 1024];

bool InForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Only from the foreground: a background process that changes the terminal is stopped, and the
// shell, which owns the terminal then, has its own mode on it.
void ApplyRawMode() {
  if (!InForeground()) return;
  if (!HaveSaved) {
    if (tcgetattr(STDIN_FILENO, &SavedMode) != 0) return;
    HaveSaved = 1;
  }
  struct termios raw = SavedMode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) ModeChanged = 1;
}

// TCSANOW: keys typed ahead stay queued for the shell.
void RestoreSaved() {
  if (ModeChanged && InForeground()) tcsetattr(STDIN_FILENO, TCSANOW, &SavedMode);
  ModeChanged = 0;
}

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction a = {};
  a.sa_handler = handler;
  sigemptyset(&a.sa_mask);
  a.sa_flags = SA_ONSTACK;
  sigaction(sig, &a, nullptr);
}

void RestoreOnSignal(int sig) {
  const int saved = errno;
  RestoreSaved();
  // The default action follows: the signal is blocked until this handler returns, then taken
  // again (a fault by the instruction that raised it).
  SetHandler(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

void OnStop(int) {
  const int saved = errno;
  // Stopped and perhaps continued in the background: the shell gets its own mode back.
  RestoreSaved();
  SetHandler(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  if (CatchStop) SetHandler(SIGTSTP, OnStop);
  if (ModeWanted) {
    if (InForeground()) {
      ApplyRawMode();  // also after a stop the program could not see (SIGSTOP)
    } else {
      ModeChanged = 0;  // the shell has the terminal and its own mode
    }
  }
  errno = saved;
}

// A signal that the parent set to be ignored (nohup, a background job) stays ignored.
bool CatchUnlessIgnored(int sig, void (*handler)(int)) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return false;
  SetHandler(sig, handler);
  return true;
}

// Every signal whose default action ends the process. SIGIO (SIGPOLL) is left alone: the
// saving of a file uses it.
void CatchFatalSignals() {
  const int fatal[] = {
      SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
      SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
      SIGSTKFLT,
#endif
#ifdef SIGPWR
      SIGPWR,
#endif
  };
  for (int sig : fatal) CatchUnlessIgnored(sig, RestoreOnSignal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) CatchUnlessIgnored(sig, RestoreOnSignal);
#endif
}

// A pager behind a pipe reads the same terminal and sets its own mode on it.
bool OutputIsPipe() {
  struct stat st;
  return fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool SameTerminal() {
  struct stat in, out;
  if (!isatty(STDOUT_FILENO) || fstat(STDIN_FILENO, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0) return false;
  return S_ISCHR(in.st_mode) && S_ISCHR(out.st_mode) && in.st_rdev == out.st_rdev;
}

bool Readable(int timeoutMs) {
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
    // Sent to the background while waiting: the keyboard is the shell's now.
  } while (r < 0 && errno == EINTR && ModeChanged);
  return r > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// Reads one byte into the decoder; false on end of input or error.
bool ReadByte() {
  char c;
  ssize_t n;
  do {
    n = read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  Decoder.Feed(&c, 1);
  return true;
}

}  // namespace

void Setup() {
  if (!isatty(STDIN_FILENO) || OutputIsPipe()) return;
  OutputOnTerminal = SameTerminal();
  stack_t ss = {};
  ss.ss_sp = AltStack;
  ss.ss_size = sizeof AltStack;
  sigaltstack(&ss, nullptr);
  CatchFatalSignals();
  CatchStop = CatchUnlessIgnored(SIGTSTP, OnStop);
  SetHandler(SIGCONT, OnContinue);
  std::atexit(Restore);
  ModeWanted = 1;
  // Started in the background, the mode is set once a SIGCONT finds the program in front.
  ApplyRawMode();
}

void Restore() {
  ModeWanted = 0;
  RestoreSaved();
}

bool Active() { return ModeChanged != 0; }

bool WaitSeen() { return Active() && OutputOnTerminal; }

namespace {
// True when the bytes are the start of a valid UTF-8 sequence that lacks its last bytes.
bool IsUtf8Prefix(const unsigned char* s, size_t size) {
  unsigned char c = s[0];
  size_t want = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (want == 0 || size >= want) return false;
  for (size_t k = 1; k < size; ++k) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (k == 1) {
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (s[k] < lo || s[k] > hi) return false;
  }
  return true;
}
}  // namespace

void TKeyDecoder::Feed(const char* data, size_t size) {
  FBytes.append(data, size);
  Decode(false);
}

void TKeyDecoder::Flush() { Decode(true); }

bool TKeyDecoder::Pop(char16_t& key) {
  if (FKeys.empty()) return false;
  key = FKeys.front();
  FKeys.pop_front();
  return true;
}

void TKeyDecoder::Decode(bool final) {
  size_t i = 0;
  const size_t n = FBytes.size();
  constexpr char16_t Escape = 27, NoChar = 0;
  auto push = [this](char16_t key) { FKeys.push_back(key); };
  while (i < n) {
    auto c = static_cast<unsigned char>(FBytes[i]);
    if (c == 0x1B) {
      if (i + 1 >= n) {
        if (!final) break;  // wait for what may follow
        push(Escape);
        ++i;
        continue;
      }
      auto next = static_cast<unsigned char>(FBytes[i + 1]);
      if (next == '[') {
        // CSI: parameter and intermediate bytes 0x20..0x3F, then one final byte 0x40..0x7E.
        // The Linux console sends its F1..F5 as ESC [ [ A..E.
        size_t j = i + 2;
        if (j < n && FBytes[j] == '[') ++j;
        while (j < n && static_cast<unsigned char>(FBytes[j]) >= 0x20 && static_cast<unsigned char>(FBytes[j]) <= 0x3F)
          ++j;
        if (j >= n) {
          if (!final) break;
          // Nothing came after ESC [: that was Escape and then the key [.
          if (n - i == 2) {
            push(Escape);
            ++i;
            continue;
          }
          // A sequence cut short is still one key, and it yields none.
          push(NoChar);
          i = n;
          continue;
        }
        auto f = static_cast<unsigned char>(FBytes[j]);
        push(NoChar);
        // A byte that cannot end the sequence (another ESC, a control) starts the next key.
        i = (f >= 0x40 && f <= 0x7E) ? j + 1 : j;
        continue;
      }
      if (next == 'O') {
        if (i + 2 >= n) {
          if (!final) break;
          push(Escape);  // Escape, then the key O
          ++i;
          continue;
        }
        push(NoChar);
        i += 3;
        continue;
      }
      // ESC before anything else is the Escape key by itself.
      push(Escape);
      ++i;
      continue;
    }
    if (c < 0x80) {
      push(c == '\n' ? u'\r' : static_cast<char16_t>(c));
      ++i;
      continue;
    }
    size_t len = Rtl::Utf8SequenceLength(reinterpret_cast<const unsigned char*>(FBytes.data() + i), n - i);
    if (len == 0) {
      // Maybe a sequence cut by the read: wait for its rest unless nothing more comes.
      if (!final && IsUtf8Prefix(reinterpret_cast<const unsigned char*>(FBytes.data() + i), n - i)) break;
      push(static_cast<char16_t>(0xDC00 + c));
      ++i;
      continue;
    }
    TText t = Rtl::Utf8ToText(std::string_view(FBytes.data() + i, len));
    for (char16_t u : t) push(u);
    i += len;
  }
  FBytes.erase(0, i);
}

bool KeysWaiting(uint32_t& count) {
  count = static_cast<uint32_t>(Decoder.Pending());
  if (count > 0) return true;
  if (!Active()) return false;
  if (Decoder.HasPartial() || Readable(0)) count = 1;
  return true;
}

// A terminal sends the bytes of one key in one piece, so what is not there together with the
// first byte belongs to the next key and stays in the terminal: after the program, the shell
// gets it.
bool ReadKey(char16_t& key) {
  while (!Decoder.Pop(key)) {
    if (!Active()) return false;
    if (Decoder.HasPartial()) {
      if (!Readable(0) || !ReadByte()) Decoder.Flush();
      continue;
    }
    if (!Readable(-1) || !ReadByte()) return false;
  }
  return true;
}

}  // namespace PosixTerminal
