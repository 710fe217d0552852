#include "NbReplace.h"

#include <memory>
#include <set>
#include <unordered_set>
#include <string>

#include "Conventions.h"
#include "DirSearch.h"
#include "NbConst.h"
#include "NbDisk.h"
#include "NbKonsole.h"
#include "NbParameter.h"
#include "OneFile.h"
#include "Paths.h"
#include "Platform.h"
#include "WorkFiles.h"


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
std::unique_ptr<CleanKernel::TStringList> TextList;
uint32_t SavedErrorMode = 0;
int ExitCode = 0;

using Conventions::SwitchChar;
using Conventions::SwitchHelp1;
using Conventions::SwitchHelp2;
using Conventions::SwitchSubfolders;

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

  const bool countAccepted = Conventions::SeveralInputs ? params.DateienCount() >= 1 : params.DateienCount() == 1;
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
// Help screen and settings echo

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
  helpLine(Rtl::Format(Conventions::SyntaxPattern, {exe, SwitchSubfolders, SwitchHelp1, SwitchHelp2}));
  helpLine(u"");
  helpLine(Rtl::Format(u"%s     =  Einzulesende Datei oder Wildcards (*?).", {u"Indatei"}));
  helpLine(Rtl::Format(u"%s          =  Es werden auch Unterverzeichnisse durchsucht.", {SwitchSubfolders}));
  helpLine(Rtl::Format(u"%s oder %s  =  Zeigt diese Hilfe.", {SwitchHelp1, SwitchHelp2}));
  helpLine(u"");
  helpLine(Rtl::Format(u"Beispiel1: %s %s", {exe, Conventions::HelpExample1}));
  helpLine(Rtl::Format(u"Beispiel2: %s %s %s", {exe, Conventions::HelpExample2, SwitchSubfolders}));
  helpLine(u"");
}

void ShowSettings() {
  WriteLine(Rtl::Format(u"Indatei: \"%s\"", {NbKonsole::ShownName(InputMask)}));
  WriteLine(Rtl::Format(u"Unterverzeichnisse: %s", {NbConst::YesNoText[WithSubfolders ? 1 : 0]}));
  WriteLine(u"");
}

// ---------------------------------------------------------------------------------------------
// One file

// The progress text of a file: the outcome follows on the same line. The file counts as found.
void StartProgress(const TText& fullPath) {
  WriteText(Rtl::Format(u"Bearbeite: \"%s\"...", {NbKonsole::ShownName(fullPath)}));
  ++FilesFound;
}

namespace {
void ReportFileFailure(TTextView pattern, const TText& fullPath) {
  System().MessageBeep(Platform::MB_OK_VALUE);
  WriteLine(u"Fehler!");
  WriteText(Rtl::Format(pattern, {NbKonsole::ShownName(fullPath)}));
  NbKonsole::WaitKey();
  WriteLine(u"");
}
}  // namespace

void ReportOutcome(const TText& fullPath, OneFile::TOutcome outcome) {
  switch (outcome) {
    case OneFile::TOutcome::Changed:
      ++FilesChanged;
      WriteLine(u"OK.");
      return;
    case OneFile::TOutcome::Kept:
      WriteLine(u"Belassen.");
      return;
    case OneFile::TOutcome::LoadFailed:
      ReportFileFailure(u"Die Datei \"%s\" konnte nicht geladen werden, (Taste)...", fullPath);
      return;
    case OneFile::TOutcome::SaveFailed:
      ReportFileFailure(u"Die Datei \"%s\" konnte nicht gespeichert werden, (Taste)...", fullPath);
      return;
  }
}

void CleanFile(const TText& fullPath, const TText& within) {
  StartProgress(fullPath);
  ReportOutcome(fullPath, OneFile::Clean(fullPath, within, *TextList));
}

// ---------------------------------------------------------------------------------------------
// Report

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
  // What the walk found must still lie in the tree when it is opened: a folder or file swapped
  // for a link after the scan saw it must not lead elsewhere. A named file goes wherever it leads.
  const TText within = named ? TText() : RealStart;
  if (!link) {
    CleanFile(fullPath, within);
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
    CleanFile(fullPath, within);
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
  TextList = std::make_unique<CleanKernel::TStringList>();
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
