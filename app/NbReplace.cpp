#include "NbReplace.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <set>
#include <unordered_set>

#include "DirSearch.h"
#include "FileIO.h"
#include "NbConst.h"
#include "NbDisk.h"
#include "NbKonsole.h"
#include "NbParameter.h"
#include "NotText.h"
#include "Paths.h"
#include "Platform.h"
#include "WorkFiles.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// The tidy check, which runs over whole files, uses AVX2 where the processor has it.
#define RG_AVX2_DISPATCH 1
#include <immintrin.h>
#endif

namespace NbReplace {

using NbKonsole::WriteLine;
using NbKonsole::WriteText;
using Platform::System;

TText InputMask;
std::vector<TText> InputFiles;
int32_t FoundBeforeInput = 0;
bool WithSubfolders = false;
bool Cancelled = false;
int32_t FilesFound = 0;
int32_t FilesChanged = 0;
std::unique_ptr<Rtl::TStringList> TextList;
uint32_t SavedErrorMode = 0;
int ExitCode = 0;

#ifdef _WIN32
const TTextView SwitchSubfolders = u"/V";
const TTextView SwitchHelp1 = u"/?";
const TTextView SwitchHelp2 = u"/H";
constexpr char16_t SwitchChar = u'/';
const TTextView HelpExample1 = u"a:\\Testdatei.txt";
const TTextView HelpExample2 = u"*.txt";
const TTextView SyntaxPattern = u"Syntax: %s <Indatei> [%s] [%s|%s]";
#else
const TTextView SwitchSubfolders = u"-V";
const TTextView SwitchHelp1 = u"-?";
const TTextView SwitchHelp2 = u"-H";
constexpr char16_t SwitchChar = u'-';
const TTextView HelpExample1 = u"~/Testdatei.txt";
// Quoted, or the shell expands it before the program sees it.
const TTextView HelpExample2 = u"\"*.txt\"";
const TTextView SyntaxPattern = u"Syntax: %s <Indatei> [<Indatei> ...] [%s] [%s|%s]";
#endif

// ---------------------------------------------------------------------------------------------
// Run frame

void InitRun() {
  ExitCode = 0;
  Cancelled = false;
  InputMask.clear();
  InputFiles.clear();
  FoundBeforeInput = 0;
  FilesFound = 0;
  FilesChanged = 0;
  WithSubfolders = false;
  WriteLine(u"");
  NbKonsole::ShowBanner(u"2012-2019", RANDGLATT_VERSION_TEXT);
  WriteLine(u"");
}

void RestoreErrorMode() { System().SetErrorMode(SavedErrorMode); }

// ---------------------------------------------------------------------------------------------
// Command line

bool CheckParameters() {
  NbUtils::TCharSet switchChars;
  switchChars.set(static_cast<unsigned char>(SwitchChar));
  NbParameter::TParamClass params(switchChars, true, NbParameter::ProcessArguments(), NbParameter::NativeStyle());

  for (int i = 1; i <= params.ParameterCount(); ++i) {
    TText p = params.Parameter(i);
    if (p == SwitchHelp1 || p == SwitchHelp2) {
      ShowHelp(false);
      return false;
    }
    if (p == SwitchSubfolders) {
      WithSubfolders = true;
      continue;
    }
    ShowHelp(true);
    WriteLine(Rtl::Format(u"Der Parameter \"%s\" existiert nicht!", {NbKonsole::ShownName(p)}));
    return false;
  }

#ifdef _WIN32
  const bool countAccepted = params.DateienCount() == 1;
#else
  // A shell expands an unquoted wildcard into many arguments: each is an input of its own.
  const bool countAccepted = params.DateienCount() >= 1;
#endif
  if (!countAccepted) {
    ShowHelp(true);
    WriteLine(u"Es muss eine Indatei oder Wildcards angegeben werden!");
    return false;
  }

  InputFiles.clear();
  for (int i = 1; i <= params.DateienCount(); ++i) InputFiles.push_back(params.Dateien(i));
  // Several inputs are resolved one by one as the scan comes to them.
  if (InputFiles.size() > 1) return true;
  return ResolveInput(InputFiles[0]);
}

bool ResolveInput(const TText& argument) {
  InputMask = Paths::ExpandFileName(argument);

  // No full path (on POSIX: the current folder has been removed). Going on would leave a bare
  // pattern whose folder part is empty, and the scan would then start in the root folder.
  if (InputMask.empty()) {
    TText folder = Paths::ExtractFilePath(argument);
    if (folder.empty()) folder = TText(u".") + Paths::PathDelim;
    System().MessageBeep(Platform::MB_OK_VALUE);
    WriteLine(Rtl::Format(u"Der Ordner \"%s\" existiert nicht!", {NbKonsole::ShownName(folder)}));
    return false;
  }

  if (!NbDisk::DriveReady(InputMask)) {
    System().MessageBeep(Platform::MB_OK_VALUE);
    WriteLine(Rtl::Format(u"Das Laufwerk %s ist nicht betriebsbereit!",
                          {NbKonsole::ShownName(Platform::UpperCase(Paths::ExtractFileDrive(InputMask)))}));
    return false;
  }

  TText folder = Paths::ExtractFilePath(InputMask);
  if (!folder.empty() && !Paths::DirectoryExists(folder)) {
    System().MessageBeep(Platform::MB_OK_VALUE);
    WriteLine(Rtl::Format(u"Der Ordner \"%s\" existiert nicht!", {NbKonsole::ShownName(folder)}));
    return false;
  }

  if (Paths::DirectoryExists(InputMask)) InputMask = Paths::IncludeTrailingPathDelimiter(InputMask);
  if (Paths::ExtractFileName(InputMask).empty()) InputMask += u"*.*";
  return true;
}

// ---------------------------------------------------------------------------------------------
// Help screen and report

void ShowHelp(bool beep) {
  int counter = 4;
  auto helpLine = [&counter](TTextView text) {
    int lines = 1;
    const TTextView nl = NbKonsole::LineEnd;
    for (size_t pos = text.find(nl); pos != TTextView::npos; pos = text.find(nl, pos + nl.size())) ++lines;
    counter += lines;
    if (!NbKonsole::OutputRedirected && counter >= NbKonsole::WindowRows - 2) {
      WriteText(u"Taste dr\u00FCcken zum Fortsetzen...");
      NbKonsole::WaitKey();
      WriteText(NbKonsole::LineEnd);
      counter = lines;
    }
    WriteLine(text);
  };

  if (beep) System().MessageBeep(Platform::MB_OK_VALUE);
  const TText exe = NbKonsole::ExeName();
  helpLine(Rtl::Format(
      u"Dieses Programm entfernt Leerzeichen am Anfang und Ende einer Zeile. Mehr als%s"
      u"drei aufeinander folgende Leerzeichen im Text werden auf drei reduziert.%s"
      u"Weiters werden mehrere Leerzeilen auf eine reduziert.",
      {NbKonsole::LineEnd, NbKonsole::LineEnd}));
  helpLine(u"");
  helpLine(Rtl::Format(SyntaxPattern, {exe, SwitchSubfolders, SwitchHelp1, SwitchHelp2}));
  helpLine(u"");
  helpLine(Rtl::Format(u"%s     =  Einzulesende Datei oder Wildcards (*?).", {u"Indatei"}));
  helpLine(Rtl::Format(u"%s          =  Es werden auch Unterverzeichnisse durchsucht.", {SwitchSubfolders}));
  helpLine(Rtl::Format(u"%s oder %s  =  Zeigt diese Hilfe.", {SwitchHelp1, SwitchHelp2}));
  helpLine(u"");
  helpLine(Rtl::Format(u"Beispiel1: %s %s", {exe, HelpExample1}));
  helpLine(Rtl::Format(u"Beispiel2: %s %s %s", {exe, HelpExample2, SwitchSubfolders}));
  helpLine(u"");
}

void ShowSettings() {
  WriteLine(Rtl::Format(u"Indatei: \"%s\"", {NbKonsole::ShownName(InputMask)}));
  WriteLine(Rtl::Format(u"Unterverzeichnisse: %s", {NbConst::YesNoText[WithSubfolders ? 1 : 0]}));
  WriteLine(u"");
}

TText CountText(int32_t value) {
  TText digits = Rtl::IntToText(value < 0 ? -static_cast<long long>(value) : value);
  TText result;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) result += u'.';
    result += digits[i];
  }
  return result;
}

void ShowReport() {
  if (FilesChanged == 0) WriteLine(u"");
  WriteLine(u"");
  if (Cancelled) WriteLine(u"Es wurde durch den Benutzer abgebrochen!");
  if (FilesFound == 0) {
    System().MessageBeep(Platform::MB_OK_VALUE);
    WriteLine(u"Es wurden keine entsprechenden Dateien gefunden!");
    return;
  }
  WriteText(u"Es wurde");
  if (FilesChanged != 1) WriteText(u"n");
  WriteText(Rtl::Format(u" %s Datei", {CountText(FilesChanged)}));
  if (FilesChanged != 1) WriteText(u"en");
  WriteLine(u" ge\u00E4ndert.");
}

// ---------------------------------------------------------------------------------------------
// Cleaning one file

// Byte text is looked at 64 bytes at a time, as masks with one bit a byte: which bytes are line
// breaks, white space, blanks. Only the masks a caller needs are built.
struct TMasks {
  uint64_t Lf = 0, Cr = 0, White = 0, Blank = 0, NotText = 0;  // White: U+0000 to U+0020
  uint64_t Breaks() const { return Lf | Cr; }
  // Clears the bits from valid on.
  void KeepFirst(size_t valid) {
    if (valid >= 64) return;
    const uint64_t mask = (uint64_t(1) << valid) - 1;
    Lf &= mask, Cr &= mask, White &= mask, Blank &= mask, NotText &= mask;
  }
};

namespace {

// The start of the first run of four or more blanks in the line, or npos.
template <typename Unit>
size_t FindFourBlanks(std::basic_string_view<Unit> line) {
  // Every run of four holds exactly one position i with i % 4 == 3 counted from any start, so
  // only every fourth unit needs a look until a blank is met there.
  const size_t n = line.size();
  size_t i = 3;
  while (i < n) {
    if (line[i] != Unit(' ')) {
      i += 4;
      continue;
    }
    size_t s = i, e = i + 1;
    while (s > 0 && line[s - 1] == Unit(' ')) --s;
    while (e < n && line[e] == Unit(' ')) ++e;
    if (e - s >= 4) return s;
    i = e + 4;  // line[e] is no blank: the next run of four starts behind it
  }
  return std::basic_string_view<Unit>::npos;
}

// Rule 3 from the first long run on: every run of four or more blanks becomes three. The text
// between long runs is copied in one piece.
template <typename Unit>
std::basic_string_view<Unit> ReduceBlanks(std::basic_string_view<Unit> line, size_t run,
                                          std::basic_string<Unit>& buffer) {
  using TView = std::basic_string_view<Unit>;
  buffer.resize(line.size());
  Unit* out = buffer.data();
  size_t o = 0, i = 0;
  const size_t n = line.size();
  while (run != TView::npos) {
    std::copy(line.data() + i, line.data() + run + 3, out + o);  // up to three blanks of the run
    o += run + 3 - i;
    i = run + 4;
    while (i < n && line[i] == Unit(' ')) ++i;
    size_t next = FindFourBlanks(line.substr(i));
    run = next == TView::npos ? next : i + next;
  }
  std::copy(line.data() + i, line.data() + n, out + o);
  o += n - i;
  return TView(out, o);
}

enum class TMaskSet { Blanks, BreaksAndBlanks, All };

// The 64 bytes to look at: p itself, or fewer bytes copied into tail and filled up with a byte
// that is neither white space nor a break.
inline const char* Padded(const char* p, size_t valid, char* tail) {
  if (valid == 64) return p;
  std::memset(tail, 'x', 64);
  std::memcpy(tail, p, valid);
  return tail;
}

// The masks of the valid (1 to 64) bytes from p on; no bit is set for a byte behind them.
template <TMaskSet Set>
TMasks Masks64(const char* p, size_t valid) {
  char tail[64];
  p = Padded(p, valid, tail);
  TMasks m;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), blank = _mm_set1_epi8(' ');
  const __m128i limit = _mm_set1_epi8(0x20);
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto bits = [k](__m128i x) {
      return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(x))) << (16 * k);
    };
    m.Blank |= bits(_mm_cmpeq_epi8(v, blank));
    if constexpr (Set != TMaskSet::Blanks) {
      m.Lf |= bits(_mm_cmpeq_epi8(v, lf));
      m.Cr |= bits(_mm_cmpeq_epi8(v, cr));
    }
    if constexpr (Set == TMaskSet::All) {
      m.White |= bits(_mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit));  // max(byte, 0x20) == 0x20
      m.NotText |= bits(NotText::Bytes(v));
    }
  }
#else
  for (int k = 0; k < 64; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    m.Blank |= static_cast<uint64_t>(c == ' ') << k;
    m.Lf |= static_cast<uint64_t>(c == '\n') << k;
    m.Cr |= static_cast<uint64_t>(c == '\r') << k;
    m.White |= static_cast<uint64_t>(c <= 0x20) << k;
    m.NotText |= static_cast<uint64_t>(NotText::IsNotTextUnit(c)) << k;
  }
#endif
  m.KeepFirst(valid);
  return m;
}

// The blanks that have three blanks right before them: the ones rule 3 drops. history holds
// the blanks before the block, the last byte at the top.
uint64_t DroppedBlanks(uint64_t blank, uint64_t history) {
  return blank & ((blank << 1) | (history >> 63)) & ((blank << 2) | (history >> 62)) &
         ((blank << 3) | (history >> 61));
}

// Rule 3 on a byte line: writes the reduced line to out and returns its length, or returns
// npos and writes nothing when no run is longer than three. out may be the line itself or lie
// before it (the reduced line is never longer), so a line can be reduced in place.
size_t ReduceBlanks8(const char* p, size_t n, char* out) {
  bool started = false;
  size_t o = 0;
  uint64_t previous = 0;
  for (size_t base = 0; base < n; base += 64) {
    const size_t len = std::min<size_t>(64, n - base);
    const char* block = p + base;
    const uint64_t b = Masks64<TMaskSet::Blanks>(block, len).Blank;
    const uint64_t drop = DroppedBlanks(b, previous);
    previous = b;
    if (drop == 0) {
      if (started) {
        std::memmove(out + o, block, len);
        o += len;
      }
      continue;
    }
    if (!started) {
      started = true;
      std::memmove(out, p, base);
      o = base;
    }
    // Copy what lies between the runs of dropped blanks.
    uint64_t d = drop;
    size_t pos = 0;
    while (d) {
      const size_t z = static_cast<size_t>(std::countr_zero(d));
      std::memmove(out + o, block + pos, z - pos);
      o += z - pos;
      const uint64_t rest = ~(d >> z);
      const size_t ones = rest ? static_cast<size_t>(std::countr_zero(rest)) : 64 - z;
      pos = z + ones;
      d = pos >= 64 ? 0 : d & (~uint64_t(0) << pos);
    }
    if (pos < len) {
      std::memmove(out + o, block + pos, len - pos);
      o += len - pos;
    }
  }
  return started ? o : std::string_view::npos;
}

// The first position in [from, end) whose byte is above U+0020, or end.
size_t FindNonWhite(const char* d, size_t from, size_t end) {
  size_t i = from;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i limit = _mm_set1_epi8(0x20);
  for (; i + 16 <= end; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    // A byte is white when max(byte, 0x20) is 0x20.
    unsigned white = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit)));
    if (white != 0xFFFF) return i + static_cast<size_t>(std::countr_zero(~white & 0xFFFFu));
  }
#endif
  while (i < end && Rtl::IsWhite(d[i])) ++i;
  return i;
}

// Rules 1 to 4 in one pass over byte text that was loaded and not yet cut into lines: the kept
// lines are rewritten where they stand in the buffer. The result is the same as the line-by-line way; a
// run of empty lines costs one scan instead of a line each. Returns whether the text changed,
// that is whether Text (read) would now differ from Text (read) after loading.
bool CleanBytesInPlace(Rtl::TStringList& list) {
  char* d = list.UncutData();
  const size_t begin = list.UncutBegin();
  const size_t end = list.UncutEnd();
  list.StartRewrite();

  // Rule 1: the text starts at its first and ends after its last non-white byte.
  const size_t s = FindNonWhite(d, begin, end);
  if (s == end) return end > begin;  // white only: every line goes
  size_t e = end;
  while (Rtl::IsWhite(d[e - 1])) --e;
  const size_t tail = end - e;
  bool changed = s > begin;
  // Behind the last line one line break may stand; anything more goes.
  if (!(tail == 0 || (tail == 1 && (d[e] == '\n' || d[e] == '\r')) || (tail == 2 && d[e] == '\r' && d[e + 1] == '\n'))) {
    changed = true;
  }

  auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
  auto breakEnd = [d, e](size_t b) { return b + ((d[b] == '\r' && b + 1 < e && d[b + 1] == '\n') ? 2 : 1); };

  size_t r = s;
  for (;;) {
    // One pass over the line's windows finds its end and whether rule 3 has work in it.
    size_t b = e;
    bool longRun = false;
    uint64_t previous = 0;
    for (size_t base = r;; base += 64) {
      const size_t avail = std::min<size_t>(64, e - base);
      const TMasks m = Masks64<TMaskSet::BreaksAndBlanks>(d + base, avail);
      const uint64_t drop = DroppedBlanks(m.Blank, previous);
      if (const uint64_t breaks = m.Breaks()) {
        const unsigned at = static_cast<unsigned>(std::countr_zero(breaks));
        longRun = longRun || (drop & ((uint64_t(1) << at) - 1)) != 0;
        b = base + at;
        break;
      }
      longRun = longRun || drop != 0;
      if (avail < 64) break;
      previous = m.Blank;
    }
    size_t tb = r, te = b;
    while (tb < te && Rtl::IsWhite(d[tb])) ++tb;  // rule 2
    while (te > tb && Rtl::IsWhite(d[te - 1])) --te;
    if (tb > r || te < b) changed = true;
    if (tb == te) {
      // An empty line. The first and the last line never are, and the line before is never
      // empty, since all white-only lines after an empty one go at once here (rule 4).
      list.AddLine(b, 0);
      const size_t q = FindNonWhite(d, b, e);
      size_t k = q;
      while (k > b && !isBreak(d[k - 1])) --k;  // the start of the line that holds q
      if (k > breakEnd(b)) changed = true;
      r = k;
      continue;
    }
    // A line stays where it is: its span starts behind the trimmed white space, and rule 3
    // shortens it in place.
    size_t length = te - tb;
    if (longRun) {
      const size_t reduced = ReduceBlanks8(d + tb, length, d + tb);  // rule 3
      if (reduced != std::string_view::npos) {
        length = reduced;
        changed = true;
      }
    }
    list.AddLine(tb, length);
    if (b >= e) break;
    r = breakEnd(b);
  }
  return changed;
}

template <typename Unit>
void CleanLinesOf(Rtl::TStringList& list) {
  using TView = std::basic_string_view<Unit>;

  // Rule 1.
  list.TrimText();

  // Rules 2 to 4. A Delete per dropped line would move the rest of the list each time; two
  // cursors give the same lines: the line at r is cleaned and, unless rule 4 drops it, kept at w.
  std::basic_string<Unit> reduced;
  const int count = list.Count();
  int w = 0;
  bool previousEmpty = false;
  for (int r = 0; r < count; ++r) {
    const TView original = list.Strings<Unit>(r);
    TView line = Rtl::TrimWhiteView(original);  // rule 2
    bool changed = line.size() != original.size();
    if constexpr (sizeof(Unit) == 1) {
      reduced.resize(line.size());
      size_t reducedSize = ReduceBlanks8(line.data(), line.size(), reduced.data());  // rule 3
      if (reducedSize != TView::npos) {
        line = TView(reduced.data(), reducedSize);
        changed = true;
      }
    } else {
      size_t run = FindFourBlanks(line);
      if (run != TView::npos) {
        line = ReduceBlanks(line, run, reduced);  // rule 3
        changed = true;
      }
    }
    // Rule 4: an empty line right after an empty line goes.
    if (line.empty() && previousEmpty && w > 0) continue;
    previousEmpty = line.empty();
    if (w != r) list.MoveLine(r, w);
    if (changed) list.SetStrings<Unit>(w, line);
    ++w;
  }
  list.Truncate(w);
}

// The progress text of a file: the outcome follows on the same line. The file counts as found.
void StartProgress(const TText& fullPath) {
  WriteText(Rtl::Format(u"Bearbeite: \"%s\"...", {NbKonsole::ShownName(fullPath)}));
  ++FilesFound;
}

void ReportFileFailure(TTextView pattern, const TText& fullPath) {
  System().MessageBeep(Platform::MB_OK_VALUE);
  WriteLine(u"Fehler!");
  WriteText(Rtl::Format(pattern, {NbKonsole::ShownName(fullPath)}));
  NbKonsole::WaitKey();
  WriteLine(u"");
}

}  // namespace

bool CleanUncutBytes(Rtl::TStringList& list) { return CleanBytesInPlace(list); }

#if RG_AVX2_DISPATCH
bool TTidyCheck::UseAvx2 = __builtin_cpu_supports("avx2");
#else
bool TTidyCheck::UseAvx2 = false;
#endif

bool TTidyCheck::Feed(const char* data, size_t size) {
#if RG_AVX2_DISPATCH
  if (UseAvx2) {
    for (size_t i = 0; i < size; i += 64) {
      if (!FeedBlockAvx2(data + i, std::min<size_t>(64, size - i))) return false;
    }
    return true;
  }
#endif
  for (size_t i = 0; i < size; i += 64) {
    if (!FeedBlock(data + i, std::min<size_t>(64, size - i))) return false;
  }
  return true;
}

#if RG_AVX2_DISPATCH
// The masks of all kinds for 64 bytes in two 32-byte steps, where the processor has AVX2.
__attribute__((target("avx2"))) inline TMasks Masks64Avx2(const char* p, size_t valid) {
  char tail[64];
  p = Padded(p, valid, tail);
  TMasks m;
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), blank = _mm256_set1_epi8(' ');
  const __m256i limit = _mm256_set1_epi8(0x20);
  for (int k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    auto bits = [k](__m256i x) __attribute__((target("avx2"))) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(x))) << (32 * k);
    };
    m.Blank |= bits(_mm256_cmpeq_epi8(v, blank));
    m.Lf |= bits(_mm256_cmpeq_epi8(v, lf));
    m.Cr |= bits(_mm256_cmpeq_epi8(v, cr));
    m.White |= bits(_mm256_cmpeq_epi8(_mm256_max_epu8(v, limit), limit));
    // The controls of NotText.h, as NotText::Bytes finds them.
    const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(0x1F)), _mm256_set1_epi8(0x1F));
    const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8(0x07));
    const __m256i format = _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(6)), t);
    const __m256i e = _mm256_sub_epi8(v, _mm256_set1_epi8(0x1A));
    const __m256i subEsc = _mm256_cmpeq_epi8(_mm256_min_epu8(e, _mm256_set1_epi8(1)), e);
    m.NotText |= bits(_mm256_andnot_si256(_mm256_or_si256(format, subEsc), control));
  }
  m.KeepFirst(valid);
  return m;
}

__attribute__((target("avx2"))) bool TTidyCheck::FeedBlockAvx2(const char* block, size_t valid) {
  return FeedMasks(block, valid, Masks64Avx2(block, valid));
}
#endif

bool TTidyCheck::FeedBlock(const char* block, size_t valid) {
  return FeedMasks(block, valid, Masks64<TMaskSet::All>(block, valid));
}

inline bool TTidyCheck::FeedMasks(const char* block, size_t valid, const TMasks& m) {
  const auto first = static_cast<unsigned char>(block[0]);
  // Not text: nothing more need be read. Bytes after a UTF-16 mark are not byte text.
  if (m.NotText && !(FPos == 0 && (first == 0xFF || first == 0xFE))) {
    FNotText = true;
    return false;
  }
  if (FPos == 0) {
    // White space or a break at the start goes (rule 1); a possible mark is not for this check.
    if (first <= 0x20 || first == 0xEF || first == 0xFF || first == 0xFE) return false;
  }
  const uint64_t breaks = m.Breaks(), cr = m.Cr, lf = m.Lf, blank = m.Blank;
  const uint64_t white = m.White & ~breaks;  // white space within a line
  // The mask of the bytes k places before each byte, from this block and the ones before it.
  auto before = [](uint64_t mask, uint64_t history, int k) { return (mask << k) | (history >> (64 - k)); };
  // White space next to a line break: a line's start or end would be trimmed (rule 2).
  if ((white & before(breaks, FBreaks, 1)) || (breaks & before(white, FWhite, 1))) return false;
  // Four blanks in a row (rule 3).
  if (DroppedBlanks(blank, FBlanks)) return false;
  // Line breaks: the LF of a CR LF belongs to the CR; every other break byte starts a break. A
  // break that starts right behind another break ends an empty line; two such breaks one after
  // the other mean two empty lines in a row (rule 4).
  const uint64_t lfOfCrLf = lf & before(cr, FCRs, 1);
  const uint64_t starts = breaks & ~lfOfCrLf;
  const uint64_t empty = starts & before(breaks, FBreaks, 1);
  const uint64_t twice = (empty & before(empty, FEmpty, 1) & ~before(lfOfCrLf, FCrLf, 1)) |
                         (empty & before(empty, FEmpty, 2) & before(lfOfCrLf, FCrLf, 1));
  if (twice) return false;
  if (starts) FLastStartEmpty = ((empty >> (63 - std::countl_zero(starts))) & 1) != 0;

  const unsigned last = static_cast<unsigned>(valid - 1);
  FLastBreak = ((breaks >> last) & 1) != 0;
  FLastWhite = ((white >> last) & 1) != 0;
  // The histories keep the last byte at the top; a short block keeps what came before it.
  auto keep = [valid](uint64_t history, uint64_t mask) {
    return valid == 64 ? mask : (history >> valid) | (mask << (64 - valid));
  };
  FBreaks = keep(FBreaks, breaks);
  FWhite = keep(FWhite, white);
  FBlanks = keep(FBlanks, blank);
  FCRs = keep(FCRs, cr);
  FCrLf = keep(FCrLf, lfOfCrLf);
  FEmpty = keep(FEmpty, empty);
  FPos += valid;
  return true;
}

bool TTidyCheck::Finish() const {
  if (FPos == 0) return true;       // an empty file
  if (FLastWhite) return false;     // the last line ends in white space
  // A break at the very end ends the last line; one right behind another leaves an empty last
  // line, which goes.
  if (FLastBreak && FLastStartEmpty) return false;
  return true;
}

void CleanLines(Rtl::TStringList& list) {
  if (list.IsWide()) {
    CleanLinesOf<char16_t>(list);
  } else {
    CleanLinesOf<char>(list);
  }
}

void CleanFile(const TText& fullPath) {
  StartProgress(fullPath);

  // The file is opened once: the check, the load and the save all work on that open, so that
  // the save can tell whether anyone else wrote to the file meanwhile. When someone did, the
  // result is dropped and the file worked on again from a new open, a few times at most.
  FileIO::TReadSource source;
  constexpr int Attempts = 3;
  for (int attempt = 1;; ++attempt) {
    bool changed = false;
    try {
      source.Open(fullPath);
      // A large file is first read through in small pieces: when it is tidy, as it is when a
      // tree is cleaned again, it is never loaded whole. Small files are loaded at once, since
      // the look would cost them more than it saves.
      TTidyCheck check;
      constexpr uint64_t ScanFirstFrom = 1 << 20;
      const bool tidy =
          FileIO::ScanSource(source, ScanFirstFrom, [&check](const char* p, size_t n) { return check.Feed(p, n); }) &&
          check.Finish();
      if (check.NotText()) throw Rtl::EFileError(u"Die Datei ist kein Text");
      if (!tidy) {
        TextList->LoadFromSource(source);
        if (TextList->IsUncut()) {
          changed = CleanUncutBytes(*TextList);
        } else {
          // Cleaning only ever removes units from the text, so the cleaned text equals the
          // loaded text exactly when it is as long; no copy of the loaded text is needed.
          const uint64_t loadedLength = TextList->TextLength();
          CleanLines(*TextList);
          changed = TextList->TextLength() != loadedLength;
        }
      }
    } catch (...) {
      // Closed before the key wait: an open file would hold up other writers meanwhile.
      source.Close();
      ReportFileFailure(u"Die Datei \"%s\" konnte nicht geladen werden, (Taste)...", fullPath);
      return;
    }

    bool again = false;
    try {
      if (changed) {
        const Platform::TSavedAttributes attributes = Platform::ClearFileAttributes(fullPath);
        try {
          TextList->SaveToFile(fullPath, source);
        } catch (...) {
          // A failed save leaves the file as it was, its attributes too.
          Platform::RestoreFileAttributes(attributes);
          throw;
        }
        source.Close();
        ++FilesChanged;
        WriteLine(u"OK.");
      } else {
        source.Close();
        WriteLine(u"Belassen.");
      }
    } catch (const Rtl::EInOutError&) {
      // The console failed, not the file: that is no save failure.
      throw;
    } catch (const FileIO::EFileChanged&) {
      source.Close();
      again = attempt < Attempts;
      if (!again) ReportFileFailure(u"Die Datei \"%s\" konnte nicht gespeichert werden, (Taste)...", fullPath);
    } catch (...) {
      source.Close();
      ReportFileFailure(u"Die Datei \"%s\" konnte nicht gespeichert werden, (Taste)...", fullPath);
    }
    if (!again) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Folder scan

namespace {
// Folders entered in this walk: a bind mount may still lead back into the tree.
std::set<Rtl::TFolderId> VisitedFolders;
// The start folder as the scan spells it and with every link resolved, both ending in the
// delimiter; RealStart is empty when the start folder could not be resolved.
TText StartFolder, RealStart;
// The resolved targets of the file links followed in this run: several links to one file clean
// it once.
std::unordered_set<TText> LinkTargets;

bool CancelTest() {
  if (Cancelled || NbKonsole::EscapePressed()) {
    Cancelled = true;
    return true;
  }
  return false;
}

bool SameName(TTextView a, TTextView b) {
#ifdef _WIN32
  // Windows names are compared without case; these names are ASCII.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
#else
  return a == b;
#endif
}

bool FileExists(const TText& path) {
  Rtl::TSearchRec rec;
  if (Rtl::FindFirst(path, Rtl::faFileMask, rec) != 0) return false;
  Rtl::FindClose(rec);
  return true;
}

// Version-control metadata: its files are the tool's data, not the user's text, and rewriting
// them corrupts the repository. CVS is also an ordinary word, so a folder of that name counts
// only when it holds the files CVS keeps there.
bool IsMetadataFolder(const TText& folder, TTextView name) {
  for (TTextView meta : {u".git", u".hg", u".svn", u".bzr", u"_darcs"}) {
    if (SameName(name, meta)) return true;
  }
  if (!SameName(name, u"CVS")) return false;
  const TText inner = folder + TText(name) + Paths::PathDelim;
  return FileExists(inner + u"Root") && FileExists(inner + u"Entries");
}

// Where a link's target lies below the start folder (a path of real names, no link on the way):
// in version-control metadata, where the walk meets it under its own name, or elsewhere in the
// tree (a name the mask does not select, a subfolder without -V).
enum class TTargetPlace { Metadata, Walked, Other };

TTargetPlace PlaceOf(TTextView relative) {
  TText folder = StartFolder;
  size_t from = 0;
  for (size_t at; (at = relative.find(Paths::PathDelim, from)) != TTextView::npos; from = at + 1) {
    const TTextView name = relative.substr(from, at - from);
    if (IsMetadataFolder(folder, name)) return TTargetPlace::Metadata;
    folder += TText(name) + Paths::PathDelim;
  }
  const TTextView name = relative.substr(from);
  const bool walked = (WithSubfolders || folder == StartFolder) && !WorkFiles::IsWorkFileName(name) &&
                      Rtl::SearchDelivers(folder, Paths::ExtractFileName(InputMask), name);
  return walked ? TTargetPlace::Walked : TTargetPlace::Other;
}

// A found file, or a link to one. A link is followed only when its target lies in the start
// folder's tree outside version-control metadata (one the user named: wherever it leads), and
// only when the walk does not meet the target under its own name anyway, so that every file is
// worked on once. Whatever happens, the entry leaves one progress line and counts as found.
void WorkOnEntry(const TText& folder, const TText& name, bool link, bool named) {
  const TText fullPath = folder + name;
  if (!link) {
    CleanFile(fullPath);
    return;
  }
  TText real;
  const bool resolved = Rtl::RealPath(fullPath, real);
  const bool inside = resolved && !RealStart.empty() && real.size() > RealStart.size() &&
                      real.compare(0, RealStart.size(), RealStart) == 0;
  const TTargetPlace place = inside ? PlaceOf(TTextView(real).substr(RealStart.size())) : TTargetPlace::Other;
  TTextView outcome;
  if ((!inside || place == TTargetPlace::Metadata) && !named) {
    // Out of the tree the walk covers: a version-control folder is as foreign as elsewhere.
    outcome = u"Belassen (Verweis nach au\u00DFerhalb).";
  } else if (place == TTargetPlace::Walked) {
    outcome = u"Belassen (Verweis, Ziel wird direkt bearbeitet).";
  } else if (!LinkTargets.insert(resolved ? real : fullPath).second) {
    outcome = u"Belassen (schon bearbeitet).";
  } else {
    CleanFile(fullPath);
    return;
  }
  StartProgress(fullPath);
  WriteLine(outcome);
}
}  // namespace

void ProcessFiles() {
  if (InputFiles.size() <= 1) {
    ScanInput();
    ShowReport();
    return;
  }
  // Several inputs: each gets its own block, the settings echo and scan or the reason it is
  // refused, with an empty line between the blocks; a refused input does not stop the others.
  bool scanned = false;
  bool searchLineOpen = false;  // the last scan found nothing: "Suche Dateien..." is open
  for (size_t i = 0; i < InputFiles.size() && !Cancelled; ++i) {
    if (i > 0) {
      if (searchLineOpen) WriteLine(u"");
      WriteLine(u"");
      searchLineOpen = false;
    }
    if (!ResolveInput(InputFiles[i])) continue;
    ScanInput();
    searchLineOpen = FilesFound == FoundBeforeInput;
    scanned = true;
  }
  // When every input was refused, the run ends as a refused command line does.
  if (!scanned) return;
  // The report ends an open line itself only when no file was changed, as after one input.
  if (searchLineOpen && FilesChanged != 0) WriteLine(u"");
  ShowReport();
}

void ScanInput() {
  FoundBeforeInput = FilesFound;
  ShowSettings();
  WriteText(u"Suche Dateien...");
  TextList = std::make_unique<Rtl::TStringList>();
  StartFolder = Paths::IncludeTrailingPathDelimiter(Paths::ExtractFilePath(InputMask));
  RealStart.clear();
  if (Rtl::RealPath(StartFolder, RealStart)) RealStart = Paths::IncludeTrailingPathDelimiter(RealStart);
  auto cleanUp = [] {
    TextList.reset();
    VisitedFolders.clear();
    LinkTargets.clear();
  };
  try {
    if (WithSubfolders) {
      WalkFolders(StartFolder);
    } else {
      CleanFolder(StartFolder);
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

void CleanFolder(const TText& folder) {
  Rtl::TSearchRec rec;
  const TText mask = Paths::ExtractFileName(InputMask);
  if (Rtl::FindFirst(folder + mask, Rtl::faFileMask, rec) != 0) return;
  // A name without wildcards in the start folder is the file the user named: a link there is
  // followed wherever it leads.
  const bool named = folder == StartFolder && mask.find_first_of(u"*?") == TText::npos;
  do {
    if (CancelTest()) break;
    // The program's own temporary and backup files, of this run or of another one at work.
    if (WorkFiles::IsWorkFileName(rec.Name)) continue;
    if (FilesFound == FoundBeforeInput) WriteLine(u"");
    WorkOnEntry(folder, rec.Name, rec.Link, named);
  } while (Rtl::FindNext(rec) == 0);
  Rtl::FindClose(rec);
}

void WalkFolders(const TText& folder) {
  Rtl::TFolderId id;
  if (Rtl::GetFolderId(folder, id) && !VisitedFolders.insert(id).second) return;

  CleanFolder(folder);
  if (Cancelled) return;
  Rtl::TSearchRec rec;
  if (Rtl::FindFirst(folder + u"*.*", Rtl::faAnyFile, rec) != 0) return;
  int onKernelFs = -1;  // asked once, and only where a subfolder is on such a file system
  do {
    if (CancelTest()) break;
    // A link to a folder may lead out of the tree or round in a circle: it is never entered.
    if ((rec.Attr & Rtl::faDirectory) != 0 && !rec.Link && rec.Name != u"." && rec.Name != u".." &&
        !IsMetadataFolder(folder, rec.Name)) {
      const TText sub = folder + rec.Name + Paths::PathDelim;
      if (Rtl::OnKernelFileSystem(sub)) {
        if (onKernelFs < 0) onKernelFs = Rtl::OnKernelFileSystem(folder) ? 1 : 0;
        if (onKernelFs == 0) continue;  // /proc, /sys and the like, reached from outside
      }
      WalkFolders(sub);
    }
  } while (Rtl::FindNext(rec) == 0);
  Rtl::FindClose(rec);
}

}  // namespace NbReplace
