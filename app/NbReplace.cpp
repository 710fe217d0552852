// The run, in the order it goes: its frame, the command line, the help screen, then for every
// input the settings echo and the scan with a progress line and outcome per file, and at the end
// the report.
#include "app/NbReplace.h"

#include "app/DiffOutput.h"
#include "app/FilePipeline.h"
#include "app/Filter.h"
#include "app/OneFile.h"
#include "app/Walk.h"
#include "platform/Conventions.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/TextOutput.h"
#include "units/NbConst.h"
#include "units/NbDisk.h"
#include "units/NbKonsole.h"
#include "units/NbParameter.h"

namespace NbReplace {

using Conventions::SwitchChar;
using Conventions::SwitchHelp1;
using Conventions::SwitchHelp2;
using Conventions::SwitchSubfolders;
using NbKonsole::WriteLine;
using NbKonsole::WriteText;
using Platform::System;

TText InputMask;
std::vector<TText> InputFiles;
bool WithSubfolders = false;
bool Cancelled = false;
int32_t FilesFound = 0;
int32_t FilesChanged = 0;
uint32_t SavedErrorMode = 0;
int ExitCode = 0;
bool WriteNothing = false;
bool Diff = false;
bool Quiet = false;
bool Filter = false;
std::vector<TText> Excludes;
bool Failed = false;

namespace {

// The switches for scripts as the splitter delivers them (the letter after the dash upper-cased).
constexpr TTextView SwitchCheck = u"-N", SwitchCheckLong = u"--check", SwitchDiff = u"--diff", SwitchQuiet = u"-Q",
                    SwitchQuietLong = u"--quiet", SwitchFilter = u"-", SwitchExclude = u"--exclude",
                    SwitchesEnd = u"--";

// The arguments without the --exclude switches and their patterns ("--exclude PATTERN" or
// "--exclude=PATTERN", up to "--"), which go to Excludes. False when the last argument is
// --exclude, with no pattern behind it.
bool TakeExcludes(std::vector<TText>& arguments) {
  std::vector<TText> rest;
  bool complete = true;
  const TText withValue = TText(SwitchExclude) + u"=";
  for (size_t i = 0; i < arguments.size(); ++i) {
    const TText& a = arguments[i];
    if (a == SwitchesEnd) {
      rest.insert(rest.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
      break;
    }
    if (a == SwitchExclude) {
      if (i + 1 < arguments.size()) {
        Excludes.push_back(arguments[++i]);
      } else {
        complete = false;
      }
    } else if (a.compare(0, withValue.size(), withValue) == 0) {
      Excludes.push_back(a.substr(withValue.size()));
    } else {
      rest.push_back(a);
    }
  }
  arguments.swap(rest);
  return complete;
}

// The splitter over the process's arguments, the --exclude patterns taken out (into Excludes)
// where there are switches for scripts.
NbParameter::TParamClass SplitArguments(bool& excludesComplete) {
  NbUtils::TCharSet switchChars;
  switchChars.set(static_cast<unsigned char>(SwitchChar));
  std::vector<TText> arguments = NbParameter::ProcessArguments();
  excludesComplete = true;
  Excludes.clear();
  if (Conventions::ScriptSwitches) excludesComplete = TakeExcludes(arguments);
  return NbParameter::TParamClass(switchChars, true, arguments, NbParameter::NativeStyle());
}

// Takes a switch for scripts (as the splitter delivers it) into the run state; false for any other.
bool TakeScriptSwitch(TTextView p) {
  if (!Conventions::ScriptSwitches) return false;
  if (p == SwitchCheck || p == SwitchCheckLong || p == SwitchDiff) {
    WriteNothing = true;
    Diff = Diff || p == SwitchDiff;
  } else if (p == SwitchQuiet || p == SwitchQuietLong) {
    Quiet = true;
  } else if (p == SwitchFilter) {
    Filter = true;
  } else {
    return false;
  }
  return true;
}

// The switches that decide where the messages go and whether there is a banner, known before
// anything is written; CheckParameters judges every switch in turn later.
void TakeOutputSwitches() {
  bool complete;
  const NbParameter::TParamClass params = SplitArguments(complete);
  for (int i = 1; i <= params.ParameterCount(); ++i) TakeScriptSwitch(params.Parameter(i));
}

bool Refuse(TTextView message) {
  WriteLine(message);
  Failed = true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Run frame

void InitRun() {
  ExitCode = 0;
  Cancelled = false;
  InputMask.clear();
  InputFiles.clear();
  FilesFound = 0;
  FilesChanged = 0;
  WithSubfolders = false;
  WriteNothing = Diff = Quiet = Filter = Failed = false;
  TakeOutputSwitches();
  // A diff or a filtered text has the standard output to itself.
  Rtl::StdOut().SetTarget(Diff || Filter ? Platform::TStdHandle::Error : Platform::TStdHandle::Output);
  if (Quiet || Filter) return;
  WriteLine(u"");
  NbKonsole::ShowBanner(u"2012-2019", RANDGLATT_VERSION_TEXT);
  WriteLine(u"");
}

void RestoreErrorMode() { System().SetErrorMode(SavedErrorMode); }

int ExitStatus() {
  if (!Conventions::ScriptSwitches) return 0;
  if (Failed) return 2;
  return WriteNothing && FilesChanged > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Command line

bool CheckParameters() {
  bool excludesComplete;
  WriteNothing = Diff = Quiet = Filter = false;
  InputFiles.clear();
  const NbParameter::TParamClass params = SplitArguments(excludesComplete);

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
    // Diff, Quiet and Filter decided where the messages go already (InitRun).
    if (TakeScriptSwitch(p)) continue;
    ShowHelp(true);
    return Refuse(Rtl::Format(u"Der Parameter \"%s\" existiert nicht!", {NbKonsole::ShownName(p)}));
  }
  if (!excludesComplete) {
    ShowHelp(true);
    return Refuse(Rtl::Format(u"Der Parameter \"%s\" braucht ein Muster!", {SwitchExclude}));
  }
  if (Filter) {
    if (params.DateienCount() == 0 && !WriteNothing) return true;
    ShowHelp(true);
    return Refuse(u"Der Filter \"-\" nimmt keine Indatei und kein -n oder --diff!");
  }

  const bool countAccepted = Conventions::SeveralInputs ? params.DateienCount() >= 1 : params.DateienCount() == 1;
  if (!countAccepted) {
    ShowHelp(true);
    return Refuse(u"Es muss eine Indatei oder Wildcards angegeben werden!");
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
    System().Beep();
    return Refuse(Rtl::Format(u"Der Ordner \"%s\" existiert nicht!", {NbKonsole::ShownName(folder)}));
  }

  if (!NbDisk::DriveReady(InputMask)) {
    System().Beep();
    return Refuse(Rtl::Format(u"Das Laufwerk %s ist nicht betriebsbereit!",
                              {NbKonsole::ShownName(Platform::UpperCase(Paths::ExtractFileDrive(InputMask)))}));
  }

  TText folder = Paths::ExtractFilePath(InputMask);
  if (!folder.empty() && !Paths::DirectoryExists(folder)) {
    System().Beep();
    return Refuse(Rtl::Format(u"Der Ordner \"%s\" existiert nicht!", {NbKonsole::ShownName(folder)}));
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

  if (beep) System().Beep();
  const TText exe = NbKonsole::ExeName();
  helpLine(
      Rtl::Format(u"Dieses Programm entfernt Leerzeichen am Anfang und Ende einer Zeile. Mehr als%s"
                  u"drei aufeinander folgende Leerzeichen im Text werden auf drei reduziert.%s"
                  u"Weiters werden mehrere Leerzeilen auf eine reduziert.",
                  {NbKonsole::LineEnd, NbKonsole::LineEnd}));
  helpLine(u"");
  helpLine(Rtl::Format(Conventions::SyntaxPattern, {exe, SwitchSubfolders, SwitchHelp1, SwitchHelp2}));
  if (Conventions::ScriptSwitches) {
    helpLine(Rtl::Format(u"        %s [-n|--diff] [-q] [--exclude <Muster>] <Indatei> ...", {exe}));
    helpLine(Rtl::Format(u"        %s -", {exe}));
  }
  helpLine(u"");
  helpLine(Rtl::Format(u"%s     =  Einzulesende Datei oder Wildcards (*?).", {u"Indatei"}));
  helpLine(Rtl::Format(u"%s          =  Es werden auch Unterverzeichnisse durchsucht.", {SwitchSubfolders}));
  helpLine(Rtl::Format(u"%s oder %s  =  Zeigt diese Hilfe.", {SwitchHelp1, SwitchHelp2}));
  if (Conventions::ScriptSwitches) {
    helpLine(u"-n, --check =  Nur pr\u00FCfen: nichts wird geschrieben, \u00C4nderungen genannt.");
    helpLine(u"--diff      =  Wie -n, dazu ein Diff f\u00FCr patch -p0 auf die Standardausgabe.");
    helpLine(u"-q, --quiet =  Nur ge\u00E4nderte Dateien, Fehler und der Bericht.");
    helpLine(u"--exclude M =  L\u00E4sst Namen (M mit /: Pfade) nach dem Muster M aus.");
    helpLine(u"-           =  Filter: von der Standardeingabe auf die Standardausgabe.");
  }
  helpLine(u"");
  helpLine(Rtl::Format(u"Beispiel1: %s %s", {exe, Conventions::HelpExample1}));
  helpLine(Rtl::Format(u"Beispiel2: %s %s %s", {exe, Conventions::HelpExample2, SwitchSubfolders}));
  if (Conventions::ScriptSwitches) {
    helpLine(Rtl::Format(u"Beispiel3: %s --diff %s %s --exclude node_modules > aenderungen.diff",
                         {exe, Conventions::HelpExample2, SwitchSubfolders}));
    helpLine(u"");
    helpLine(u"Exit-Status: 0 erledigt, 1 mit -n oder --diff: etwas w\u00FCrde ge\u00E4ndert, 2 Fehler.");
  }
  helpLine(u"");
}

OneFile::TLimits RunLimits(OneFile::TLimits limits) {
  limits.WriteNothing = limits.WriteNothing || WriteNothing;
  return limits;
}

void ShowSettings() {
  WriteLine(Rtl::Format(u"Indatei: \"%s\"", {NbKonsole::ShownName(InputMask)}));
  WriteLine(Rtl::Format(u"Unterverzeichnisse: %s", {NbConst::YesNoText[WithSubfolders ? 1 : 0]}));
  WriteLine(u"");
}

// ---------------------------------------------------------------------------------------------
// The scan of every input

namespace {

// Ends a progress line that failed: a beep, "Fehler!", the message about name (a file or a
// folder) and a key wait.
void ReportFailure(TTextView pattern, const TText& name) {
  Failed = true;
  System().Beep();
  WriteLine(u"Fehler!");
  WriteText(Rtl::Format(pattern, {NbKonsole::ShownName(name)}));
  NbKonsole::WaitKey();
  WriteLine(u"");
}

// One input's scan as the console shows it. "Suche Dateien..." stays open until the walk meets
// a file or a folder it cannot read; then every file gets its progress line and outcome, in the
// order the walk met them, while the small files behind the one whose line is written are worked
// on already (Conventions::FilesAtOnce). The list holds a small file's text, its memory serving
// file after file.
class TScan final : public Walk::IVisitor {
 public:
  TScan() {
    if (!Quiet) WriteText(u"Suche Dateien...");
  }
  // Nothing of the scan has been written behind "Suche Dateien...".
  bool SearchLineOpen() const { return FSearchLineOpen; }
  // Every line of the scan written.
  void Finish() { FFiles.Flush(); }

  void Clean(const TText& fullPath, const TText& within) override {
    EndSearchLine();
    FilePipeline::TFile file = LineOf(fullPath);
    file.Ahead = [fullPath, within](Cleaning::TStringList& list) {
      return OneFile::CleanAhead(fullPath, within, list, RunLimits());
    };
    file.InLine = [this, fullPath, within](OneFile::THold& hold) {
      return OneFile::Clean(fullPath, within, FList, hold, RunLimits());
    };
    file.End = [fullPath, within](OneFile::TOutcome outcome) { ReportOutcome(fullPath, outcome, within); };
    FFiles.Add(std::move(file));
  }
  void LeaveAlone(const TText& fullPath, OneFile::TOutcome why) override {
    EndSearchLine();
    FFiles.Add(LineOf(fullPath), why);
  }
  // Its files are not counted, and the user learns of it as of a file that failed.
  void FolderUnreadable(const TText& folder) override {
    EndSearchLine();
    FFiles.Flush();
    WriteText(Rtl::Format(u"Durchsuche: \"%s\"...", {NbKonsole::ShownName(folder)}));
    ReportFailure(u"Der Ordner \"%s\" konnte nicht gelesen werden, (Taste)...", folder);
  }
  // Once cancelled, no file is begun any more; those begun are finished and get their lines.
  bool CancelRequested() override {
    if (!Cancelled && NbKonsole::EscapePressed()) {
      Cancelled = true;
      FFiles.Drop();
    }
    return Cancelled;
  }

 private:
  void EndSearchLine() {
    if (FSearchLineOpen) WriteLine(u"");
    FSearchLineOpen = false;
  }
  static FilePipeline::TFile LineOf(const TText& fullPath) {
    FilePipeline::TFile file;
    file.Begin = [fullPath] { StartProgress(fullPath); };
    file.End = [fullPath](OneFile::TOutcome outcome) { ReportOutcome(fullPath, outcome); };
    return file;
  }

  Cleaning::TStringList FList;
  bool FSearchLineOpen = !Quiet;
  // Last: its lines are written before the list they may use goes.
  FilePipeline::TPipeline FFiles{Platform::FilesInWorkAtOnce(Conventions::FilesAtOnce)};
};

// The settings echo and the walk of InputMask. True when the walk wrote nothing behind
// "Suche Dateien...", which is still open then.
bool ScanInput() {
  if (!Quiet) ShowSettings();
  TScan scan;
  Walk::TWalk(InputMask, WithSubfolders, scan, Excludes).Run();
  scan.Finish();
  return scan.SearchLineOpen();
}

}  // namespace

void ProcessFiles() {
  if (Filter) {
    if (!Filter::Run()) Failed = true;
    return;
  }
  if (InputFiles.size() <= 1) {
    ScanInput();
    ShowReport();
    return;
  }
  // Several inputs: each gets its own block, the settings echo and scan or the reason it is
  // refused, with an empty line between the blocks; a refused input does not stop the others.
  bool scanned = false;
  bool searchLineOpen = false;  // the last scan wrote nothing: "Suche Dateien..." is open
  for (size_t i = 0; i < InputFiles.size() && !Cancelled; ++i) {
    if (i > 0 && !Quiet) {
      if (searchLineOpen) WriteLine(u"");
      WriteLine(u"");
      searchLineOpen = false;
    }
    if (!ResolveInput(InputFiles[i])) continue;
    searchLineOpen = ScanInput();
    scanned = true;
  }
  // When every input was refused, the run ends as a refused command line does.
  if (!scanned) return;
  // The report ends an open line itself only when no file was changed, as after one input.
  if (searchLineOpen && FilesChanged != 0) WriteLine(u"");
  ShowReport();
}

// ---------------------------------------------------------------------------------------------
// One file

// The progress text of a file: the outcome follows on the same line. The file counts as found.
namespace {
void WriteProgress(const TText& fullPath) {
  WriteText(Rtl::Format(u"Bearbeite: \"%s\"...", {NbKonsole::ShownName(fullPath)}));
}
}  // namespace

void StartProgress(const TText& fullPath) {
  // Quiet: the line is written whole once its outcome is known, and only for some outcomes.
  if (!Quiet) WriteProgress(fullPath);
  ++FilesFound;
}

void ReportOutcome(const TText& fullPath, OneFile::TOutcome outcome, const TText& within) {
  if (Quiet) {
    using OneFile::TOutcome;
    if (outcome != TOutcome::Changed && outcome != TOutcome::WouldChange && outcome != TOutcome::LoadFailed &&
        outcome != TOutcome::SaveFailed) {
      return;
    }
    WriteProgress(fullPath);
  }
  switch (outcome) {
    case OneFile::TOutcome::Changed:
      ++FilesChanged;
      WriteLine(u"OK.");
      return;
    case OneFile::TOutcome::WouldChange:
      ++FilesChanged;
      WriteLine(u"W\u00FCrde ge\u00E4ndert.");
      if (Diff && !DiffOutput::Write(fullPath, within)) {
        Failed = true;
        WriteLine(Rtl::Format(u"Die Datei \"%s\" konnte f\u00FCr den Diff nicht geladen werden!",
                              {NbKonsole::ShownName(fullPath)}));
      }
      return;
    case OneFile::TOutcome::Kept:
      WriteLine(u"Belassen.");
      return;
    case OneFile::TOutcome::NotText:
      WriteLine(u"Belassen (keine Textdatei).");
      return;
    case OneFile::TOutcome::LoadFailed:
      ReportFailure(u"Die Datei \"%s\" konnte nicht geladen werden, (Taste)...", fullPath);
      return;
    case OneFile::TOutcome::SaveFailed:
      ReportFailure(u"Die Datei \"%s\" konnte nicht gespeichert werden, (Taste)...", fullPath);
      return;
    case OneFile::TOutcome::OutsideTree:
      WriteLine(u"Belassen (Verweis nach au\u00DFerhalb).");
      return;
    case OneFile::TOutcome::NotLocal:
      WriteLine(u"Belassen (nicht lokal vorhanden).");
      return;
    case OneFile::TOutcome::LinkTargetWalked:
      WriteLine(u"Belassen (Verweis, Ziel wird direkt bearbeitet).");
      return;
    case OneFile::TOutcome::AlreadyWorkedOn:
      WriteLine(u"Belassen (schon bearbeitet).");
      return;
  }
}

void CleanFile(const TText& fullPath, const TText& within, Cleaning::TStringList& list,
               const OneFile::TLimits& limits) {
  StartProgress(fullPath);
  // A signal that comes during the save waits until the file's line says how it ended.
  OneFile::THold hold;
  ReportOutcome(fullPath, OneFile::Clean(fullPath, within, list, hold, RunLimits(limits)), within);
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
  // Quiet: no empty lines before it.
  if (!Quiet) {
    if (FilesChanged == 0) WriteLine(u"");
    WriteLine(u"");
  }
  if (Cancelled) WriteLine(u"Es wurde durch den Benutzer abgebrochen!");
  if (FilesFound == 0) {
    System().Beep();
    WriteLine(u"Es wurden keine entsprechenden Dateien gefunden!");
    return;
  }
  // Nothing was written: the files counted are those that would change.
  WriteText(WriteNothing ? u"Es w\u00FCrde" : u"Es wurde");
  if (FilesChanged != 1) WriteText(u"n");
  WriteText(Rtl::Format(u" %s Datei", {CountText(FilesChanged)}));
  if (FilesChanged != 1) WriteText(u"en");
  WriteLine(u" ge\u00E4ndert.");
}

}  // namespace NbReplace
