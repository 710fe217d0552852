// FileIO::ReplaceFileContent on Windows: the file the open reached gets the new text by a new
// file that takes its place, or, where a new file cannot carry everything the file has or may
// not be made, by a rewrite in place after a complete backup. Either way the name holds the old
// or the new text at every moment a failure can end the work.
#include <exception>

#include "platform/SaveAbandonment.h"
#include "platform/win32/Attributes.h"
#include "platform/win32/SaveSteps.h"

namespace FileIO {

namespace {

// Whether the folder also holds a name that differs from the file's only in case (a folder
// that tells case apart, as under Wine or with case sensitivity switched on). The renames of a
// replace would then find the twin for the file's name: only an in-place rewrite is safe there.
bool HasCaseTwin(const std::wstring& real) {
  const std::wstring base = Steps::NameOf(real);
  if (base.empty()) return false;
  // A pattern, since a plain name is looked up as that one name: its last letter any.
  std::wstring pattern = real;
  pattern.back() = L'?';
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool twin = false;
  do {
    twin = twin || (base != found.cFileName &&
                    ::CompareStringOrdinal(base.c_str(), -1, found.cFileName, -1, TRUE) == CSTR_EQUAL);
  } while (!twin && ::FindNextFileW(find, &found));
  ::FindClose(find);
  return twin;
}

void Replace(TReadSource& source, const TProducer& producer) {
  if (!source.IsOpen()) Steps::Fail(u"open", ERROR_INVALID_HANDLE);
  const TReadSource::TState& s = source.State();
  // A new file would be one more file, not the one every hard link leads to (and one whose owner
  // is not the file's is told by the replace). The producer may be asked twice: a replace that
  // gives up has changed nothing.
  if (s.Facts.Links > 1 || HasCaseTwin(s.Real) || !Steps::ReplaceByNewFile(source, producer)) {
    Steps::RewriteInPlace(source, producer);
  }
}

}  // namespace

void ReplaceFileContent(TTextView, TReadSource& source, const TProducer& producer) {
  // No read-only file is replaced: the attributes go first, and come back when the save fails or
  // is abandoned (after a save they stay cleared).
  const TReadSource::TState& s = source.State();
  const Platform::TSavedAttributes attributes = Platform::ClearFileAttributes(s.Handle.Get(), s.Real);
  try {
    ReplaceAbandonable(producer, [&](const TProducer& p) { Replace(source, p); });
  } catch (...) {
    Platform::RestoreFileAttributes(attributes, s.Handle.Get());
    throw;
  }
}

// The producer reads the text the load kept; the file may be rewritten in place, where the
// source's open is given up before the writing begins.
bool SourceReadableDuringReplace() { return false; }

}  // namespace FileIO
