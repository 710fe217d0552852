// The folder scan: every file the input mask selects, in one folder or with the switch in the
// whole tree, handed to CleanFile; links and version-control folders handled as the walk's rules
// say.
#include "Walk.h"

#include <set>
#include <unordered_set>

#include "DirSearch.h"
#include "NbKonsole.h"
#include "NbReplace.h"
#include "Paths.h"
#include "Platform.h"
#include "WorkFiles.h"

namespace NbReplace {

using NbKonsole::WriteLine;
using NbKonsole::WriteText;

namespace {
// Folders entered in this walk: a bind mount may still lead back into the tree.
std::set<Rtl::TFolderId> VisitedFolders;
// The start folder as the scan spells it and with every link resolved, both ending in the
// delimiter; RealStart is empty when the start folder could not be resolved.
TText StartFolder, RealStart;
// The resolved targets of the file links followed in this run: several links to one file clean
// it once.
std::unordered_set<TText> LinkTargets;
// "Suche Dateien..." is still open: nothing of this input's scan has been written yet.
bool SearchLineOpen = false;

void EndSearchLine() {
  if (SearchLineOpen) WriteLine(u"");
  SearchLineOpen = false;
}

// A folder whose entries could not be listed: its files are not counted, and the user learns of
// it as of a file that failed.
void ReportFolderFailure(const TText& folder) {
  EndSearchLine();
  WriteText(Rtl::Format(u"Durchsuche: \"%s\"...", {NbKonsole::ShownName(folder)}));
  Platform::System().Beep();
  WriteLine(u"Fehler!");
  WriteText(Rtl::Format(u"Der Ordner \"%s\" konnte nicht gelesen werden, (Taste)...", {NbKonsole::ShownName(folder)}));
  NbKonsole::WaitKey();
  WriteLine(u"");
}

// Starts a search of the folder; one that cannot be read is reported.
int StartSearch(const TText& folder, TTextView mask, Rtl::TSearchFor what, Rtl::TSearchRec& rec) {
  const int r = Rtl::FindFirst(folder + TText(mask), what, rec);
  if (Rtl::FolderUnreadable(r)) ReportFolderFailure(folder);
  return r;
}

// After the last entry: a listing that broke off (Windows; POSIX reads a listing whole at its
// start) is reported, its entries so far having been worked on. True when it broke off.
bool EndOfListing(const TText& folder, int code) {
  if (!Rtl::FolderUnreadable(code)) return false;
  ReportFolderFailure(folder);
  return true;
}

bool CancelTest() {
  if (Cancelled || NbKonsole::EscapePressed()) {
    Cancelled = true;
    return true;
  }
  return false;
}

bool SameName(TTextView a, TTextView b) {
#ifdef _WIN32
  // Windows names are compared without case; these names are ASCII.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
#else
  return a == b;
#endif
}

bool FileExists(const TText& path) {
  Rtl::TSearchRec rec;
  if (Rtl::FindFirst(path, Rtl::TSearchFor::Files, rec) != 0) return false;
  Rtl::FindClose(rec);
  return true;
}

// Version-control metadata: its files are the tool's data, not the user's text, and rewriting
// them corrupts the repository. CVS is also an ordinary word, so a folder of that name counts
// only when it holds the files CVS keeps there.
bool IsMetadataFolder(const TText& folder, TTextView name) {
  for (TTextView meta : {u".git", u".hg", u".svn", u".bzr", u"_darcs"}) {
    if (SameName(name, meta)) return true;
  }
  if (!SameName(name, u"CVS")) return false;
  const TText inner = folder + TText(name) + Paths::PathDelim;
  return FileExists(inner + u"Root") && FileExists(inner + u"Entries");
}

// Where a link's target lies below the start folder (a path of real names, no link on the way):
// in version-control metadata, where the walk meets it under its own name, or elsewhere in the
// tree (a name the mask does not select, a subfolder without -V).
enum class TTargetPlace { Metadata, Walked, Other };

TTargetPlace PlaceOf(TTextView relative) {
  TText folder = StartFolder;
  size_t from = 0;
  for (size_t at; (at = relative.find(Paths::PathDelim, from)) != TTextView::npos; from = at + 1) {
    const TTextView name = relative.substr(from, at - from);
    if (IsMetadataFolder(folder, name)) return TTargetPlace::Metadata;
    folder += TText(name) + Paths::PathDelim;
  }
  const TTextView name = relative.substr(from);
  const bool walked = (WithSubfolders || folder == StartFolder) && !WorkFiles::IsWorkFileName(name) &&
                      Rtl::SearchDelivers(folder, Paths::ExtractFileName(InputMask), name);
  return walked ? TTargetPlace::Walked : TTargetPlace::Other;
}

// A found file, or a link to one. A link is followed only when its target lies in the start
// folder's tree outside version-control metadata (one the user named: wherever it leads), and
// only when the walk does not meet the target under its own name anyway, so that every file is
// worked on once. A file whose content is not on the disk is not opened, since reading it would
// fetch it. Whatever happens, the entry leaves one progress line and counts as found.
void WorkOnEntry(const TText& folder, const Rtl::TSearchRec& entry, bool named) {
  const TText fullPath = folder + entry.Name;
  // What the walk found must still lie in the tree when it is opened: a folder or file swapped
  // for a link after the scan saw it must not lead elsewhere. A named file goes wherever it leads.
  const TText within = named ? TText() : RealStart;
  if (!entry.Link && entry.NotLocal) {
    StartProgress(fullPath);
    WriteLine(u"Belassen (nicht lokal vorhanden).");
    return;
  }
  if (!entry.Link) {
    CleanFile(fullPath, within);
    return;
  }
  TText real;
  const bool resolved = Rtl::RealPath(fullPath, real);
  const bool inside = resolved && !RealStart.empty() && real.size() > RealStart.size() &&
                      real.compare(0, RealStart.size(), RealStart) == 0;
  const TTargetPlace place = inside ? PlaceOf(TTextView(real).substr(RealStart.size())) : TTargetPlace::Other;
  TTextView outcome;
  if ((!inside || place == TTargetPlace::Metadata) && !named) {
    // Out of the tree the walk covers: a version-control folder is as foreign as elsewhere.
    outcome = u"Belassen (Verweis nach au\u00DFerhalb).";
  } else if (place == TTargetPlace::Walked) {
    outcome = u"Belassen (Verweis, Ziel wird direkt bearbeitet).";
  } else if (!LinkTargets.insert(resolved ? real : fullPath).second) {
    outcome = u"Belassen (schon bearbeitet).";
  } else {
    CleanFile(fullPath, within);
    return;
  }
  StartProgress(fullPath);
  WriteLine(outcome);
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
    ScanInput();
    searchLineOpen = SearchLineOpen;
    scanned = true;
  }
  // When every input was refused, the run ends as a refused command line does.
  if (!scanned) return;
  // The report ends an open line itself only when no file was changed, as after one input.
  if (searchLineOpen && FilesChanged != 0) WriteLine(u"");
  ShowReport();
}

void ScanInput() {
  ShowSettings();
  WriteText(u"Suche Dateien...");
  SearchLineOpen = true;
  TextList = std::make_unique<Cleaning::TStringList>();
  StartFolder = Paths::IncludeTrailingPathDelimiter(Paths::ExtractFilePath(InputMask));
  RealStart.clear();
  if (Rtl::RealPath(StartFolder, RealStart)) RealStart = Paths::IncludeTrailingPathDelimiter(RealStart);
  auto cleanUp = [] {
    TextList.reset();
    VisitedFolders.clear();
    LinkTargets.clear();
  };
  try {
    if (WithSubfolders) {
      WalkFolders(StartFolder);
    } else {
      CleanFolder(StartFolder);
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

namespace {
// The files of the folder; false when the folder could not be read.
bool CleanFolderFiles(const TText& folder) {
  Rtl::TSearchRec rec;
  const TText mask = Paths::ExtractFileName(InputMask);
  if (const int r = StartSearch(folder, mask, Rtl::TSearchFor::Files, rec)) return !Rtl::FolderUnreadable(r);
  // A name without wildcards in the start folder is the file the user named: a link there is
  // followed wherever it leads.
  const bool named = folder == StartFolder && mask.find_first_of(u"*?") == TText::npos;
  int r = 0;
  do {
    if (CancelTest()) break;
    // The program's own temporary and backup files, of this run or of another one at work.
    if (WorkFiles::IsWorkFileName(rec.Name)) continue;
    EndSearchLine();
    WorkOnEntry(folder, rec, named);
  } while ((r = Rtl::FindNext(rec)) == 0);
  Rtl::FindClose(rec);
  return !EndOfListing(folder, r);
}
}  // namespace

void CleanFolder(const TText& folder) { CleanFolderFiles(folder); }

void WalkFolders(const TText& folder) {
  Rtl::TFolderId id;
  if (Rtl::GetFolderId(folder, id) && !VisitedFolders.insert(id).second) return;

  // A folder that could not be read has been reported, and its subfolders cannot be listed.
  if (!CleanFolderFiles(folder) || Cancelled) return;
  Rtl::TSearchRec rec;
  if (StartSearch(folder, u"*.*", Rtl::TSearchFor::Entries, rec) != 0) return;
  int r = 0;
  int onKernelFs = -1;  // asked once, and only where a subfolder is on such a file system
  do {
    if (CancelTest()) break;
    // A link to a folder may lead out of the tree or round in a circle: it is never entered.
    if (rec.Kind == Rtl::TEntryKind::Folder && !rec.Link && rec.Name != u"." && rec.Name != u".." &&
        !IsMetadataFolder(folder, rec.Name)) {
      const TText sub = folder + rec.Name + Paths::PathDelim;
      if (Rtl::OnKernelFileSystem(sub)) {
        if (onKernelFs < 0) onKernelFs = Rtl::OnKernelFileSystem(folder) ? 1 : 0;
        if (onKernelFs == 0) continue;  // /proc, /sys and the like, reached from outside
      }
      WalkFolders(sub);
    }
  } while ((r = Rtl::FindNext(rec)) == 0);
  Rtl::FindClose(rec);
  EndOfListing(folder, r);
}

}  // namespace NbReplace
