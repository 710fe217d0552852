// The run, in the order it goes: its frame, the command line, the help screen, then for every
// input the settings echo and the scan with a progress line and outcome per file, and at the end
// the report.
#include "app/NbReplace.h"

#include "app/FilePipeline.h"
#include "app/OneFile.h"
#include "app/Walk.h"
#include "platform/Conventions.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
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
    System().Beep();
    WriteLine(Rtl::Format(u"Der Ordner \"%s\" existiert nicht!", {NbKonsole::ShownName(folder)}));
    return false;
  }

  if (!NbDisk::DriveReady(InputMask)) {
    System().Beep();
    WriteLine(Rtl::Format(u"Das Laufwerk %s ist nicht betriebsbereit!",
                          {NbKonsole::ShownName(Platform::UpperCase(Paths::ExtractFileDrive(InputMask)))}));
    return false;
  }

  TText folder = Paths::ExtractFilePath(InputMask);
  if (!folder.empty() && !Paths::DirectoryExists(folder)) {
    System().Beep();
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

  if (beep) System().Beep();
  const TText exe = NbKonsole::ExeName();
  helpLine(
      Rtl::Format(u"Dieses Programm entfernt Leerzeichen am Anfang und Ende einer Zeile. Mehr als%s"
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
// The scan of every input

namespace {

// Ends a progress line that failed: a beep, "Fehler!", the message about name (a file or a
// folder) and a key wait.
void ReportFailure(TTextView pattern, const TText& name) {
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
  TScan() { WriteText(u"Suche Dateien..."); }
  // Nothing of the scan has been written behind "Suche Dateien...".
  bool SearchLineOpen() const { return FSearchLineOpen; }
  // Every line of the scan written.
  void Finish() { FFiles.Flush(); }

  void Clean(const TText& fullPath, const TText& within) override {
    EndSearchLine();
    FilePipeline::TFile file = LineOf(fullPath);
    file.Ahead = [fullPath, within](Cleaning::TStringList& list) {
      return OneFile::CleanAhead(fullPath, within, list);
    };
    file.InLine = [this, fullPath, within](OneFile::THold& hold) {
      return OneFile::Clean(fullPath, within, FList, hold);
    };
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
  bool FSearchLineOpen = true;
  // Last: its lines are written before the list they may use goes.
  FilePipeline::TPipeline FFiles{Platform::FilesInWorkAtOnce(Conventions::FilesAtOnce)};
};

// The settings echo and the walk of InputMask. True when the walk wrote nothing behind
// "Suche Dateien...", which is still open then.
bool ScanInput() {
  ShowSettings();
  TScan scan;
  Walk::TWalk(InputMask, WithSubfolders, scan).Run();
  scan.Finish();
  return scan.SearchLineOpen();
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
  bool searchLineOpen = false;  // the last scan wrote nothing: "Suche Dateien..." is open
  for (size_t i = 0; i < InputFiles.size() && !Cancelled; ++i) {
    if (i > 0) {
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
void StartProgress(const TText& fullPath) {
  WriteText(Rtl::Format(u"Bearbeite: \"%s\"...", {NbKonsole::ShownName(fullPath)}));
  ++FilesFound;
}

void ReportOutcome(const TText& fullPath, OneFile::TOutcome outcome) {
  switch (outcome) {
    case OneFile::TOutcome::Changed:
      ++FilesChanged;
      WriteLine(u"OK.");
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
  ReportOutcome(fullPath, OneFile::Clean(fullPath, within, list, hold, limits));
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
    System().Beep();
    WriteLine(u"Es wurden keine entsprechenden Dateien gefunden!");
    return;
  }
  WriteText(u"Es wurde");
  if (FilesChanged != 1) WriteText(u"n");
  WriteText(Rtl::Format(u" %s Datei", {CountText(FilesChanged)}));
  if (FilesChanged != 1) WriteText(u"en");
  WriteLine(u" ge\u00E4ndert.");
}

}  // namespace NbReplace
