#include "NbReplace.h"

#include <memory>
#include <optional>
#include <string>

#include "FileIO.h"
#include "FirstPass.h"
#include "LineCleaner.h"
#include "NbConst.h"
#include "NbDisk.h"
#include "NbKonsole.h"
#include "NbParameter.h"
#include "Paths.h"
#include "Platform.h"
#include "RetryPause.h"
#include "SignalHold.h"
#include "StreamCleaner.h"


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

  if (beep) System().Beep();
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

// ---------------------------------------------------------------------------------------------
// Cleaning one file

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

// The first pass reads a file in pieces small enough to stay in the cache. Measured on the
// tidy bench files: the system's copy into 64 KiB pieces is about a third faster than into
// 256 KiB ones, and the check the same.
constexpr size_t PieceSize = 64 << 10;

// The open file as the streaming cleaner reads it.
class TSourceReader : public CleanKernel::TSource {
 public:
  explicit TSourceReader(FileIO::TReadSource& source) : FSource(source) {}
  size_t Read(char* data, size_t size) override { return FSource.Read(data, size); }
  void Seek(uint64_t offset) override { FSource.Seek(offset); }

 private:
  FileIO::TReadSource& FSource;
};

// The line break a rewritten file gets, as the list gives it to a loaded file, in the text's
// own units.
std::string LineBreakOf(const CleanKernel::TFirstPass& pass) {
  std::string_view chars = "\r\n";
#ifndef _WIN32
  switch (pass.FirstBreak()) {
    case CleanKernel::TBreak::CrLf: chars = "\r\n"; break;
    case CleanKernel::TBreak::Cr: chars = "\r"; break;
    case CleanKernel::TBreak::Lf:
    case CleanKernel::TBreak::None: chars = "\n"; break;
  }
#endif
  std::string out;
  for (char c : chars) {
    if (pass.Units() == CleanKernel::TUnits::Utf16LE) {
      out += c, out += '\0';
    } else if (pass.Units() == CleanKernel::TUnits::Utf16BE) {
      out += '\0', out += c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string MarkOf(Rtl::TEncoding encoding) {
  switch (encoding) {
    case Rtl::TEncoding::UTF8: return "\xEF\xBB\xBF";
    case Rtl::TEncoding::UTF16LE: return "\xFF\xFE";
    case Rtl::TEncoding::UTF16BE: return "\xFE\xFF";
    case Rtl::TEncoding::Ansi: break;
  }
  return "";
}

// The second pass: the cleaned text streams from the open file into the new one.
void StreamToFile(const TText& fullPath, FileIO::TReadSource& source, const CleanKernel::TFirstPass& pass) {
  const CleanKernel::TStreamText text{pass.MarkLength(), pass.TextUnits(), pass.Units()};
  const std::string lineBreak = LineBreakOf(pass), mark = MarkOf(pass.Encoding());
  FileIO::ReplaceFileContent(fullPath, source, [&](const FileIO::TSink& sink, FileIO::TReadSource& old) {
    // A failed read ends the new file unfinished, which the save then drops.
    try {
      TSourceReader reader(old);
      bool cleaned = false;
      return sink(mark.data(), mark.size()) && CleanKernel::StreamClean(reader, text, lineBreak, sink, cleaned);
    } catch (...) {
      return false;
    }
  });
}

}  // namespace

uint64_t StreamFrom = uint64_t(1) << 20;

void CleanFile(const TText& fullPath, const TText& within) {
  StartProgress(fullPath);

  // The file is opened once: the first pass, the load or the second pass, and the save all work
  // on that open, so that the save can tell whether anyone else wrote to the file meanwhile.
  // When someone did, the result is dropped and the file worked on again from a new open, a few
  // times at most. The first pass reads the file through without changing anything: a tidy
  // file, as most are when a tree is cleaned again, costs that read and nothing more. A small
  // file is then held whole in the list; a larger one is cleaned in a second pass that streams
  // from the open file into the new one, where the save lets the source be read meanwhile and
  // the open learns of other writers.
  FileIO::TReadSource source;
  for (int attempt = 1;; ++attempt) {
    CleanKernel::TFirstPass pass;
    bool changed = false, stream = false;
    try {
      source.Open(fullPath, within);
      // Without a lease, the comparison right before the replace guards the streamed file.
      const bool streamable = FileIO::SourceReadableDuringReplace();
      if (source.Size() < StreamFrom || !streamable) {
        static std::string bytes;  // its memory is reused from one file to the next
        source.ReadAll(bytes);
        pass.Feed(bytes.data(), bytes.size());
        pass.Finish();
        if (!pass.Loadable()) throw Rtl::EFileError(u"Die Datei ist kein Text");
        if (!pass.Tidy()) {
          TextList->LoadFromBytes(bytes);
          changed = CleanKernel::CleanList(*TextList);
        }
      } else {
        static std::unique_ptr<char[]> piece(new char[PieceSize]);
        while (pass.Loadable()) {
          const size_t n = source.Read(piece.get(), PieceSize);
          if (n == 0) break;
          pass.Feed(piece.get(), n);
        }
        pass.Finish();
        if (!pass.Loadable()) throw Rtl::EFileError(u"Die Datei ist kein Text");
        // More lines than the list could count: no load would take it either.
        if (pass.Lines() > Rtl::TStringList::CountLimit) throw Rtl::EFileError(u"Zu viele Zeilen");
        // The first pass knows the mark, so its answer is final: an untidy text changes.
        changed = stream = !pass.Tidy();
      }
    } catch (const FileIO::EOutsideTree&) {
      // A link the scan could not tell as one: left alone as the walk leaves such links.
      source.Close();
      WriteLine(u"Belassen (Verweis nach au\u00DFerhalb).");
      return;
    } catch (...) {
      // Closed before the key wait: an open file would hold up other writers meanwhile.
      source.Close();
      ReportFileFailure(u"Die Datei \"%s\" konnte nicht geladen werden, (Taste)...", fullPath);
      return;
    }

    bool failed = false, again = false;
    // A signal that comes during the save waits until the file's line says how it ended.
    std::optional<Platform::TSignalHold> hold;
    if (changed) {
      hold.emplace();
      try {
        const Platform::TSavedAttributes attributes = Platform::ClearFileAttributes(fullPath);
        try {
          if (stream) {
            StreamToFile(fullPath, source, pass);
          } else {
            TextList->SaveToFile(fullPath, source);
          }
        } catch (...) {
          // A failed save leaves the file as it was, its attributes too.
          Platform::RestoreFileAttributes(attributes);
          throw;
        }
      } catch (const FileIO::EFileChanged&) {
        failed = true;
        again = true;
      } catch (...) {
        failed = true;
      }
    }
    source.Close();
    if (failed) hold.reset();
    // Someone else got in the way: a little later, with a new open.
    if (again && FileIO::PauseBeforeRetry(attempt)) continue;
    if (failed) {
      ReportFileFailure(u"Die Datei \"%s\" konnte nicht gespeichert werden, (Taste)...", fullPath);
    } else {
      if (changed) ++FilesChanged;
      WriteLine(changed ? u"OK." : u"Belassen.");
    }
    return;
  }
}

}  // namespace NbReplace
