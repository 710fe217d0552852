// FileIO::TSave on Windows: the file the open reached gets the new text by a new
// file that takes its place, or, where a new file cannot carry everything the file has or may
// not be made, by a rewrite in place after a complete backup. Either way the name holds the old
// or the new text at every moment a failure can end the work.
#include <memory>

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

std::unique_ptr<TSaveWay> BeginWay(TReadSource& source, Platform::TSavedAttributes& attributes) {
  if (!source.IsOpen()) Steps::Fail(u"open", ERROR_INVALID_HANDLE);
  const TReadSource::TState& s = source.State();
  // A new file would be one more file, not the one every hard link leads to (and one whose owner
  // is not the file's is told by the new file's way, which then declines).
  if (s.Facts.Links > 1 || HasCaseTwin(s.Real)) {
    return Steps::BeginRewriteInPlace(source, attributes);
  }
  if (std::unique_ptr<TSaveWay> way = Steps::BeginReplaceByNewFile(source, attributes)) return way;
  return Steps::BeginRewriteInPlace(source, attributes);
}

}  // namespace

// No read-only file is replaced: the attributes go first, and come back when the save fails or
// is abandoned (after a save they stay cleared), once its work files are gone.
struct TSave::TState {
  TReadSource* Source = nullptr;
  Platform::TSavedAttributes Attributes;
  std::unique_ptr<TSaveWay> Way;
  bool Committed = false;
  ~TState() {
    Way.reset();
    // Through the held file where it is still open, else on the file at its path if it is still that
    // file (an in-place rewrite that was undone has put them back through its own open).
    if (!Committed) Platform::RestoreFileAttributes(Attributes, Source->State().Handle.Get());
  }
};

TSave::TSave() = default;
TSave::~TSave() = default;

void TSave::Begin(TTextView, TReadSource& source) {
  FState.reset();
  auto state = std::make_unique<TState>();
  state->Source = &source;
  const TReadSource::TState& s = source.State();
  state->Attributes = Platform::ClearFileAttributes(s.Handle.Get(), s.Real);
  state->Way = BeginWay(source, state->Attributes);
  FState = std::move(state);
}

bool TSave::Write(const char* data, size_t size) { return FState && FState->Way->Write(data, size); }

TReadSource& TSave::Old() {
  if (!FState) Steps::Fail(u"read", ERROR_INVALID_HANDLE);
  return FState->Way->Old();
}

void TSave::Commit() {
  if (!FState) Steps::Fail(u"write", ERROR_INVALID_HANDLE);
  // Done or failed, the save's work files and handles go at once, as its holds do.
  const std::unique_ptr<TState> state = std::move(FState);
  state->Way->Commit();
  state->Committed = true;
}

}  // namespace FileIO
