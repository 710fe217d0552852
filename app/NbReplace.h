// The cleaning run: run state, command-line checks, cleaning of one file, help screen and
// report (the folder scan is in Walk.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StringList.h"
#include "Rtl.h"

namespace NbReplace {

// Run state.
extern TText InputMask;
// The file arguments in command-line order (POSIX may have several; each is one input).
extern std::vector<TText> InputFiles;
extern bool WithSubfolders;
extern bool Cancelled;
extern int32_t FilesFound;
extern int32_t FilesChanged;
extern std::unique_ptr<Rtl::TStringList> TextList;
extern uint32_t SavedErrorMode;
extern int ExitCode;

// The switches and examples as the platform writes them.
extern const TTextView SwitchSubfolders;  // /V or -V
extern const TTextView SwitchHelp1;       // /? or -?
extern const TTextView SwitchHelp2;       // /H or -H

void InitRun();
void RestoreErrorMode();

bool CheckParameters();
// Turns one file argument into InputMask, or writes why it is refused and returns false.
bool ResolveInput(const TText& argument);

// The progress text of a file, its outcome to follow on the same line; the file counts as found.
void StartProgress(const TText& fullPath);
// within: see FileIO::TReadSource::Open; empty for a file the user named.
void CleanFile(const TText& fullPath, const TText& within = {});

// Files from this size on are cleaned as they are read instead of being loaded whole (tests
// set it to clean every file either way).
extern uint64_t StreamFrom;

void ShowHelp(bool beep);
void ShowSettings();
void ShowReport();
// FilesChanged with a point between every group of three digits.
TText CountText(int32_t value);

}  // namespace NbReplace
