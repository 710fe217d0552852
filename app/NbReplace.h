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
// The switches for scripts (Conventions::ScriptSwitches). WriteNothing: -n or --diff; Diff: a
// diff of every file that would change on the standard output, the messages on the error
// output; Quiet: only the lines of changed files and failures, and the report; Filter: "-",
// standard input cleaned to standard output; Excludes: the --exclude patterns in order.
extern bool WriteNothing;
extern bool Diff;
extern bool Quiet;
extern bool Filter;
extern std::vector<TText> Excludes;
// A file or folder failed, or an argument was refused.
extern bool Failed;

// Resets the run state, takes the switches that decide where and whether the messages go, and
// writes the banner.
void InitRun();
void RestoreErrorMode();
// The exit status of the run so far: 0 done, 2 something failed or was refused, 1 (-n, --diff)
// something would change and nothing failed; always 0 where the status is not the program's
// own (Conventions::ScriptSwitches).
int ExitStatus();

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
// beep, its message and a key wait. Quiet: the whole line, and only for a file changed (or to
// be changed) or failed. A file that would change gets its diff (within: as for CleanFile).
void ReportOutcome(const TText& fullPath, OneFile::TOutcome outcome, const TText& within = {});
// The limits of the run's work on every file: these with the run's WriteNothing.
OneFile::TLimits RunLimits(OneFile::TLimits limits = {});

void ShowHelp(bool beep);
void ShowSettings();
void ShowReport();
// FilesChanged with a point between every group of three digits.
TText CountText(int32_t value);

}  // namespace NbReplace
