// The cleaning run: run state, command-line checks, folder scan, cleaning of one file,
// help screen and report.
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
// FilesFound when the current input's scan started.
extern int32_t FoundBeforeInput;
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

// Scans every input in turn, then writes the one report.
void ProcessFiles();
// The settings echo and the scan of InputMask.
void ScanInput();
void CleanFolder(const TText& folder);
void WalkFolders(const TText& folder);

void CleanFile(const TText& fullPath);

// The four rules on the loaded list: rule 1 and the line loop.
void CleanLines(Rtl::TStringList& list);
// The same in one pass over byte text not yet cut into lines (list.IsUncut()); returns whether
// the text changed.
bool CleanUncutBytes(Rtl::TStringList& list);

struct TMasks;

// Tells, while a file's bytes come in piece by piece, whether the four rules would leave its
// text as it is, for a file without a mark: then the file need not be loaded at all. It says
// yes only when it is sure; a possible mark counts as no, and such a file goes the ordinary way.
// A byte that text does not hold also stops it, and NotText() then says so.
class TTidyCheck {
 public:
  // False as soon as the text is known not to be tidy (the rest need not be read).
  bool Feed(const char* data, size_t size);
  // After the last piece: true when the whole text is tidy.
  bool Finish() const;
  // Feed stopped because the bytes are not text (NotText.h): the file need not be loaded.
  bool NotText() const { return FNotText; }

  // Whether the masks are built with AVX2 (where the processor has it; tests switch it off).
  static bool UseAvx2;

 private:
  bool FeedBlock(const char* block, size_t valid);
  bool FeedBlockAvx2(const char* block, size_t valid);
  bool FeedMasks(const char* block, size_t valid, const TMasks& masks);

  uint64_t FPos = 0;              // bytes taken so far
  bool FLastWhite = false;        // the last byte was white space other than a line break
  bool FLastBreak = false;        // the last byte was CR or LF
  bool FLastStartEmpty = false;   // the last line break ended an empty line
  bool FNotText = false;
  // Masks of the bytes before the current block, the last byte at the top.
  uint64_t FBreaks = 0, FWhite = 0, FBlanks = 0, FCRs = 0, FCrLf = 0, FEmpty = 0;
};

void ShowHelp(bool beep);
void ShowSettings();
void ShowReport();
// FilesChanged with a point between every group of three digits.
TText CountText(int32_t value);

}  // namespace NbReplace
