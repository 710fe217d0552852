#include "app/Walk.h"

#include <algorithm>

#include "platform/Conventions.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/WorkFiles.h"

namespace Walk {

using OneFile::TOutcome;

namespace {

bool SameName(TTextView a, TTextView b) {
  if (!Conventions::NamesIgnoreCase) return a == b;
  // The names compared here are ASCII.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

// Whether real lies below folder (ending in the delimiter), as the file system compares names:
// a final path in the form as opened (a share folder the user may not list) keeps the case it
// was typed or linked in.
bool Below(const TText& real, const TText& folder) {
  if (folder.empty() || real.size() <= folder.size()) return false;
  const TTextView head = TTextView(real).substr(0, folder.size());
  if (!Conventions::NamesIgnoreCase) return head == folder;
  return Platform::UpperCase(head) == Platform::UpperCase(folder);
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

}  // namespace

TWalk::TWalk(const TText& mask, bool withSubfolders, IVisitor& visitor, const std::vector<TText>& excludes)
    : FVisitor(visitor),
      FNameMask(Paths::ExtractFileName(mask)),
      FSubfolders(withSubfolders),
      FStartFolder(Paths::IncludeTrailingPathDelimiter(Paths::ExtractFilePath(mask))) {
  if (Rtl::RealPath(FStartFolder, FRealStart)) FRealStart = Paths::IncludeTrailingPathDelimiter(FRealStart);
  const TText here = TText(u".") + Paths::PathDelim;
  for (TText p : excludes) {
    const bool path = p.find(Paths::PathDelim) != TText::npos;
    while (p.compare(0, here.size(), here) == 0) p.erase(0, here.size());
    while (!p.empty() && p.back() == Paths::PathDelim) p.pop_back();
    if (p.empty()) continue;
    // A full path names the same files as the path below the start folder would.
    if (p.front() == Paths::PathDelim) {
      FFullPatterns.push_back(p);
    } else {
      (path ? FPathPatterns : FNamePatterns).push_back(p);
    }
  }
}

bool TWalk::Excluded(const TText& folder, const TText& name) const {
  for (const TText& p : FNamePatterns) {
    if (Rtl::MatchesMask(name, p)) return true;
  }
  for (const TText& p : FFullPatterns) {
    if (Rtl::MatchesMask(folder + name, p)) return true;
  }
  if (FPathPatterns.empty() || folder.compare(0, FStartFolder.size(), FStartFolder) != 0) return false;
  const TText relative = folder.substr(FStartFolder.size()) + name;
  for (const TText& p : FPathPatterns) {
    if (Rtl::MatchesMask(relative, p)) return true;
  }
  return false;
}

// A file the user named, as in a list of files a commit hook hands over, or the start folder
// (name empty): the folders on its way from the current folder count as folders a walk from there
// would have met, so that a pattern for a folder, or for a path below the current folder, holds
// for it too.
bool TWalk::OnExcludedWay(const TText& folder, const TText& name) const {
  if (FNamePatterns.empty() && FPathPatterns.empty() && FFullPatterns.empty()) return false;
  const TText here = Paths::IncludeTrailingPathDelimiter(Paths::ExpandFileName(u"."));
  if (folder.compare(0, here.size(), here) != 0) return false;
  const TText relative = folder.substr(here.size()) + name;
  auto matches = [](const std::vector<TText>& patterns, const TText& text) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const TText& p) { return Rtl::MatchesMask(text, p); });
  };
  size_t from = 0;
  for (size_t end; (end = relative.find(Paths::PathDelim, from)) != TText::npos; from = end + 1) {
    const TText path = relative.substr(0, end);
    if (matches(FNamePatterns, relative.substr(from, end - from)) || matches(FPathPatterns, path) ||
        matches(FFullPatterns, here + path)) {
      return true;
    }
  }
  return matches(FPathPatterns, relative);
}

void TWalk::Run() {
  // A start folder in an excluded folder is excluded with it, as the files named there are.
  if (OnExcludedWay(FStartFolder, u"")) return;
  if (FSubfolders) {
    WalkFolders(FStartFolder);
  } else {
    CleanFolderFiles(FStartFolder);
  }
}

bool TWalk::Stop() {
  if (!FCancelled && FVisitor.CancelRequested()) FCancelled = true;
  return FCancelled;
}

// Starts a search of the folder; one that cannot be read is reported.
int TWalk::StartSearch(const TText& folder, TTextView mask, Rtl::TSearchFor what, Rtl::TSearchRec& rec) {
  const int r = Rtl::FindFirst(folder + TText(mask), what, rec);
  if (Rtl::FolderUnreadable(r)) FVisitor.FolderUnreadable(folder);
  return r;
}

// After the last entry: a listing that broke off (Windows; POSIX reads a listing whole at its
// start) is reported, its entries so far having been worked on. True when it broke off.
bool TWalk::EndOfListing(const TText& folder, int code) {
  if (!Rtl::FolderUnreadable(code)) return false;
  FVisitor.FolderUnreadable(folder);
  return true;
}

TWalk::TTargetPlace TWalk::PlaceOf(TTextView relative) const {
  TText folder = FStartFolder;
  size_t from = 0;
  for (size_t at; (at = relative.find(Paths::PathDelim, from)) != TTextView::npos; from = at + 1) {
    const TTextView name = relative.substr(from, at - from);
    if (IsMetadataFolder(folder, name)) return TTargetPlace::Metadata;
    if (Excluded(folder, TText(name))) return TTargetPlace::Excluded;
    folder += TText(name) + Paths::PathDelim;
  }
  const TTextView name = relative.substr(from);
  if (Excluded(folder, TText(name))) return TTargetPlace::Excluded;
  const bool walked = (FSubfolders || folder == FStartFolder) && !FileIO::IsWorkFileName(name) &&
                      Rtl::SearchDelivers(folder, FNameMask, name);
  return walked ? TTargetPlace::Walked : TTargetPlace::Other;
}

// A found file, or a link to one. A link is followed only when its target lies in the start
// folder's tree outside version-control metadata (one the user named: wherever it leads), and
// only when the walk does not meet the target under its own name anyway, so that every file is
// worked on once. A file whose content is not on the disk is not opened, since reading it would
// fetch it.
void TWalk::WorkOnEntry(const TText& folder, const Rtl::TSearchRec& entry, bool named) {
  const TText fullPath = folder + entry.Name;
  // What the walk found must still lie in the tree when it is opened: a folder or file swapped
  // for a link after the scan saw it must not lead elsewhere. A named file goes wherever it leads.
  const TText within = named ? TText() : FRealStart;
  if (!entry.Link) {
    if (entry.NotLocal) {
      FVisitor.LeaveAlone(fullPath, TOutcome::NotLocal);
    } else {
      FVisitor.Clean(fullPath, within);
    }
    return;
  }
  TText real;
  const bool resolved = Rtl::RealPath(fullPath, real);
  const bool inside = resolved && Below(real, FRealStart);
  const TTargetPlace place = inside ? PlaceOf(TTextView(real).substr(FRealStart.size())) : TTargetPlace::Other;
  if ((!inside || place == TTargetPlace::Metadata || place == TTargetPlace::Excluded) && !named) {
    // Out of the tree the walk covers: a version-control folder, or what the run excludes, is as
    // foreign as elsewhere.
    FVisitor.LeaveAlone(fullPath, TOutcome::OutsideTree);
  } else if (place == TTargetPlace::Walked) {
    FVisitor.LeaveAlone(fullPath, TOutcome::LinkTargetWalked);
  } else if (!FLinkTargets.insert(resolved ? real : fullPath).second) {
    FVisitor.LeaveAlone(fullPath, TOutcome::AlreadyWorkedOn);
  } else {
    FVisitor.Clean(fullPath, within);
  }
}

// The files of the folder; false when the folder could not be read.
bool TWalk::CleanFolderFiles(const TText& folder) {
  Rtl::TSearchRec rec;
  if (const int r = StartSearch(folder, FNameMask, Rtl::TSearchFor::Files, rec)) return !Rtl::FolderUnreadable(r);
  // A name without wildcards in the start folder is the file the user named: a link there is
  // followed wherever it leads.
  const bool named = folder == FStartFolder && FNameMask.find_first_of(u"*?") == TText::npos;
  int r = 0;
  do {
    if (Stop()) break;
    // The program's own temporary and backup files, of this run or of another one at work.
    if (FileIO::IsWorkFileName(rec.Name) || Excluded(folder, rec.Name) || (named && OnExcludedWay(folder, rec.Name))) {
      continue;
    }
    WorkOnEntry(folder, rec, named);
  } while ((r = Rtl::FindNext(rec)) == 0);
  Rtl::FindClose(rec);
  return !EndOfListing(folder, r);
}

void TWalk::WalkFolders(const TText& folder) {
  Rtl::TFolderId id;
  if (Rtl::GetFolderId(folder, id) && !FVisitedFolders.insert(id).second) return;

  // A folder that could not be read has been reported, and its subfolders cannot be listed.
  if (!CleanFolderFiles(folder) || FCancelled) return;
  Rtl::TSearchRec rec;
  if (StartSearch(folder, u"*.*", Rtl::TSearchFor::Entries, rec) != 0) return;
  int r = 0;
  int onKernelFs = -1;  // asked once, and only where a subfolder is on such a file system
  do {
    if (Stop()) break;
    // A link to a folder may lead out of the tree or round in a circle: it is never entered.
    if (rec.Kind == Rtl::TEntryKind::Folder && !rec.Link && rec.Name != u"." && rec.Name != u".." &&
        !IsMetadataFolder(folder, rec.Name) && !Excluded(folder, rec.Name)) {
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

}  // namespace Walk
