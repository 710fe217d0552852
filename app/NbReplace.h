// The cleaning run: run state, command-line checks, folder scan, cleaning of one file,
// help screen and report.
#pragma once

#include <cstdint>
#include <memory>

#include "StringList.h"
#include "Rtl.h"

namespace NbReplace {

// Run state.
extern TText InputMask;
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

void ProcessFiles();
void CleanFolder(const TText& folder);
void WalkFolders(const TText& folder);

void CleanFile(const TText& fullPath);

// The four rules on the loaded list: rule 1 and the line loop.
void CleanLines(Rtl::TStringList& list);
// The same in one pass over byte text not yet cut into lines (list.IsUncut()); returns whether
// the text changed.
bool CleanUncutBytes(Rtl::TStringList& list);

void ShowHelp(bool beep);
void ShowSettings();
void ShowReport();
// FilesChanged with a point between every group of three digits.
TText CountText(int32_t value);

}  // namespace NbReplace
