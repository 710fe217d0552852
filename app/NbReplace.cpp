#include "NbReplace.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <set>

#include "DirSearch.h"
#include "NbConst.h"
#include "NbDisk.h"
#include "NbKonsole.h"
#include "NbParameter.h"
#include "Paths.h"
#include "Platform.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace NbReplace {

using NbKonsole::WriteLine;
using NbKonsole::WriteText;
using Platform::System;

TText InputMask;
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
#else
const TTextView SwitchSubfolders = u"-V";
const TTextView SwitchHelp1 = u"-?";
const TTextView SwitchHelp2 = u"-H";
constexpr char16_t SwitchChar = u'-';
const TTextView HelpExample1 = u"~/Testdatei.txt";
// Quoted, or the shell expands it before the program sees it.
const TTextView HelpExample2 = u"\"*.txt\"";
#endif

// ---------------------------------------------------------------------------------------------
// Run frame

void InitRun() {
  ExitCode = 0;
  Cancelled = false;
  InputMask.clear();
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
    WriteLine(Rtl::Format(u"Der Parameter \"%s\" existiert nicht!", {p}));
    return false;
  }

  if (params.DateienCount() != 1) {
    ShowHelp(true);
    WriteLine(u"Es muss eine Indatei oder Wildcards angegeben werden!");
    return false;
  }

  InputMask = Paths::ExpandFileName(params.Dateien(1));

  // No full path (on POSIX: the current folder has been removed). Going on would leave a bare
  // pattern whose folder part is empty, and the scan would then start in the root folder.
  if (InputMask.empty()) {
    TText folder = Paths::ExtractFilePath(params.Dateien(1));
    if (folder.empty()) folder = TText(u".") + Paths::PathDelim;
    System().MessageBeep(Platform::MB_OK_VALUE);
    WriteLine(Rtl::Format(u"Der Ordner \"%s\" existiert nicht!", {folder}));
    return false;
  }

  if (!NbDisk::DriveReady(InputMask)) {
    System().MessageBeep(Platform::MB_OK_VALUE);
    WriteLine(Rtl::Format(u"Das Laufwerk %s ist nicht betriebsbereit!",
                          {Platform::UpperCase(Paths::ExtractFileDrive(InputMask))}));
    return false;
  }

  TText folder = Paths::ExtractFilePath(InputMask);
  if (!folder.empty() && !Paths::DirectoryExists(folder)) {
    System().MessageBeep(Platform::MB_OK_VALUE);
    WriteLine(Rtl::Format(u"Der Ordner \"%s\" existiert nicht!", {folder}));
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
    for (size_t pos = text.find(u"\r\n"); pos != TTextView::npos; pos = text.find(u"\r\n", pos + 2)) ++lines;
    counter += lines;
    if (!NbKonsole::OutputRedirected && counter >= NbKonsole::WindowRows - 2) {
      WriteText(u"Taste dr\u00FCcken zum Fortsetzen...");
      NbKonsole::WaitKey();
      WriteText(u"\r\n");
      counter = lines;
    }
    WriteLine(text);
  };

  if (beep) System().MessageBeep(Platform::MB_OK_VALUE);
  const TText exe = NbKonsole::ExeName();
  helpLine(
      u"Dieses Programm entfernt Leerzeichen am Anfang und Ende einer Zeile. Mehr als\r\n"
      u"drei aufeinander folgende Leerzeichen im Text werden auf drei reduziert.\r\n"
      u"Weiters werden mehrere Leerzeilen auf eine reduziert.");
  helpLine(u"");
  helpLine(Rtl::Format(u"Syntax: %s <Indatei> [%s] [%s|%s]", {exe, SwitchSubfolders, SwitchHelp1, SwitchHelp2}));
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
  WriteLine(Rtl::Format(u"Indatei: \"%s\"", {InputMask}));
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

// Byte text is scanned 64 bytes at a time: a mask of the blanks, and from it the mask of the
// blanks that have three blanks right before them, which are the ones rule 3 drops.
uint64_t BlankMask64(const char* p) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i blank = _mm_set1_epi8(' ');
  uint64_t m = 0;
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    m |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)))) << (16 * k);
  }
  return m;
#else
  uint64_t m = 0;
  for (int k = 0; k < 64; ++k) m |= static_cast<uint64_t>(p[k] == ' ') << k;
  return m;
#endif
}

// Rule 3 on a byte line: the reduced line in buffer, or npos when no run is longer than three.
size_t ReduceBlanks8(std::string_view line, std::string& buffer) {
  const char* p = line.data();
  const size_t n = line.size();
  char* out = nullptr;
  size_t o = 0;
  uint64_t previous = 0;
  char tail[64];
  for (size_t base = 0; base < n; base += 64) {
    const size_t len = std::min<size_t>(64, n - base);
    const char* block = p + base;
    if (len < 64) {
      std::memset(tail, 'x', sizeof tail);
      std::memcpy(tail, block, len);
    }
    const uint64_t b = BlankMask64(len < 64 ? tail : block);
    const uint64_t drop =
        b & ((b << 1) | (previous >> 63)) & ((b << 2) | (previous >> 62)) & ((b << 3) | (previous >> 61));
    previous = b;
    if (drop == 0) {
      if (out) {
        std::memcpy(out + o, block, len);
        o += len;
      }
      continue;
    }
    if (!out) {
      buffer.resize(n);
      out = buffer.data();
      std::memcpy(out, p, base);
      o = base;
    }
    // Copy what lies between the runs of dropped blanks.
    uint64_t d = drop;
    size_t pos = 0;
    while (d) {
      const size_t z = static_cast<size_t>(std::countr_zero(d));
      std::memcpy(out + o, block + pos, z - pos);
      o += z - pos;
      const uint64_t rest = ~(d >> z);
      const size_t ones = rest ? static_cast<size_t>(std::countr_zero(rest)) : 64 - z;
      pos = z + ones;
      d = pos >= 64 ? 0 : d & (~uint64_t(0) << pos);
    }
    if (pos < len) {
      std::memcpy(out + o, block + pos, len - pos);
      o += len - pos;
    }
  }
  return out ? o : std::string_view::npos;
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
      size_t reducedSize = ReduceBlanks8(line, reduced);  // rule 3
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

void ReportFileFailure(TTextView pattern, const TText& fullPath) {
  System().MessageBeep(Platform::MB_OK_VALUE);
  WriteLine(u"Fehler!");
  WriteText(Rtl::Format(pattern, {fullPath}));
  NbKonsole::WaitKey();
  WriteLine(u"");
}

}  // namespace

void CleanLines(Rtl::TStringList& list) {
  if (list.IsWide()) {
    CleanLinesOf<char16_t>(list);
  } else {
    CleanLinesOf<char>(list);
  }
}

void CleanFile(const TText& fullPath) {
  WriteText(Rtl::Format(u"Bearbeite: \"%s\"...", {fullPath}));
  ++FilesFound;

  // Cleaning only ever removes units from the text, so the cleaned text equals the loaded text
  // exactly when it is as long; no copy of the loaded text is needed.
  uint64_t loadedLength = 0;
  try {
    TextList->LoadFromFile(fullPath);
    loadedLength = TextList->TextLength();
    CleanLines(*TextList);
  } catch (...) {
    ReportFileFailure(u"Die Datei \"%s\" konnte nicht geladen werden, (Taste)...", fullPath);
    return;
  }

  try {
    if (TextList->TextLength() != loadedLength) {
      Platform::ClearFileAttributes(fullPath);
      TextList->SaveToFile(fullPath);
      ++FilesChanged;
      WriteLine(u"OK.");
    } else {
      WriteLine(u"Belassen.");
    }
  } catch (const Rtl::EInOutError&) {
    // The console failed, not the file: that is no save failure.
    throw;
  } catch (...) {
    ReportFileFailure(u"Die Datei \"%s\" konnte nicht gespeichert werden, (Taste)...", fullPath);
  }
}

// ---------------------------------------------------------------------------------------------
// Folder scan

namespace {
// Folders entered in this walk: links may lead back into the tree.
std::set<Rtl::TFolderId> VisitedFolders;

bool CancelTest() {
  if (Cancelled || NbKonsole::EscapePressed()) {
    Cancelled = true;
    return true;
  }
  return false;
}
}  // namespace

void ProcessFiles() {
  ShowSettings();
  WriteText(u"Suche Dateien...");
  TextList = std::make_unique<Rtl::TStringList>();
  VisitedFolders.clear();
  TText start = Paths::IncludeTrailingPathDelimiter(Paths::ExtractFilePath(InputMask));
  try {
    if (WithSubfolders) {
      WalkFolders(start);
    } else {
      CleanFolder(start);
    }
  } catch (...) {
    TextList.reset();
    VisitedFolders.clear();
    throw;
  }
  TextList.reset();
  VisitedFolders.clear();
  ShowReport();
}

void CleanFolder(const TText& folder) {
  Rtl::TSearchRec rec;
  if (Rtl::FindFirst(folder + Paths::ExtractFileName(InputMask), Rtl::faFileMask, rec) != 0) return;
  do {
    if (CancelTest()) break;
    TText fullPath = folder + rec.Name;
    if (FilesFound == 0) WriteLine(u"");
    CleanFile(fullPath);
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
  do {
    if (CancelTest()) break;
    if ((rec.Attr & Rtl::faDirectory) != 0 && rec.Name != u"." && rec.Name != u"..") {
      WalkFolders(folder + rec.Name + Paths::PathDelim);
    }
  } while (Rtl::FindNext(rec) == 0);
  Rtl::FindClose(rec);
}

}  // namespace NbReplace
