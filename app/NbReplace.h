// The cleaning run: run state, command-line checks, help screen, the scan of every input with
// its settings echo and a progress line per file, and the report. Where the files are found is
// the walk's (Walk.h); what becomes of each is OneFile's.
#pragma once

#include <cstdint>
#include <vector>

#include "app/OneFile.h"
#include "base/Text.h"
#include "cleaning/StringList.h"

namespace NbReplace {

// Run state.
extern TText InputMask;
// The file arguments in command-line order (POSIX may have several; each is one input).
extern std::vector<TText> InputFiles;
extern bool WithSubfolders;
extern bool Cancelled;
extern int32_t FilesFound;
extern int32_t FilesChanged;
extern uint32_t SavedErrorMode;
extern int ExitCode;

void InitRun();
void RestoreErrorMode();

bool CheckParameters();
// Turns one file argument into InputMask, or writes why it is refused and returns false.
bool ResolveInput(const TText& argument);

// Scans every input in turn, each after its settings echo, then writes the one report.
void ProcessFiles();

// The progress text of a file, its outcome to follow on the same line; the file counts as found.
void StartProgress(const TText& fullPath);
// One file: its progress line, the work on it (OneFile::Clean; within: see
// FileIO::TReadSource::Open, empty for a file the user named; list: see OneFile::Clean) and the
// outcome on that line.
void CleanFile(const TText& fullPath, const TText& within, Cleaning::TStringList& list,
               const OneFile::TLimits& limits = {});
// Ends a file's progress line with its outcome and counts a changed file; a failure gets a
// beep, its message and a key wait.
void ReportOutcome(const TText& fullPath, OneFile::TOutcome outcome);

void ShowHelp(bool beep);
void ShowSettings();
void ShowReport();
// FilesChanged with a point between every group of three digits.
TText CountText(int32_t value);

}  // namespace NbReplace
