// The folder scan: the settings echo, the search of one folder or the walk of its tree, and
// the report, for every input in turn.
#pragma once

#include "Rtl.h"

namespace NbReplace {

// Scans every input in turn, then writes the one report.
void ProcessFiles();
// The settings echo and the scan of InputMask.
void ScanInput();
void CleanFolder(const TText& folder);
void WalkFolders(const TText& folder);

}  // namespace NbReplace
