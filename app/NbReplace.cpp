#include "NbReplace.h"

#include <memory>
#include <optional>
#include <string>

#include "Conventions.h"
#include "NbConst.h"
#include "NbDisk.h"
#include "NbKonsole.h"
#include "NbParameter.h"
#include "OneFile.h"
#include "Paths.h"
#include "Platform.h"

namespace NbReplace {

using NbKonsole::WriteLine;
using NbKonsole::WriteText;
using Platform::System;

TText InputMask;
std::vector<TText> InputFiles;
bool WithSubfolders = false;
bool Cancelled = false;
int32_t FilesFound = 0;
int32_t FilesChanged = 0;
std::unique_ptr<Cleaning::TStringList> TextList;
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
  System().Beep();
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
    case OneFile::TOutcome::OutsideTree:
      // A link the scan could not tell as one: left alone as the walk leaves such links.
      WriteLine(u"Belassen (Verweis nach au\u00DFerhalb).");
      return;
  }
}

void CleanFile(const TText& fullPath, const TText& within, const OneFile::TLimits& limits) {
  StartProgress(fullPath);
  // A signal that comes during the save waits until the file's line says how it ended.
  OneFile::THold hold;
  ReportOutcome(fullPath, OneFile::Clean(fullPath, within, *TextList, hold, limits));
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
