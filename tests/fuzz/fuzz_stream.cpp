// The streaming cleaner against the plain model of the rules: arbitrary text, repeated up to a
// length that fills the small buffers many times over, read from a source whose pieces have
// sizes the input chooses; small buffers and the program's own, every vector level this
// processor has, both rules for the line break written. The model, which cuts the text into
// lines and cleans them one at a time, is the reference.
//
// The input: byte 0 how often the text is repeated (1 to 32), byte 1 how many piece sizes follow
// (0 to 7, 0: the whole rest at once), then that many sizes (1 to 256 bytes), then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cleaning/FirstPass.h"
#include "cleaning/Masks.h"
#include "cleaning/StreamCleaner.h"
#include "tests/unit/CleanModel.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

// Gives the bytes in pieces of the sizes given, one after the other and round again; a move
// back starts the sizes anew.
class TPieceSource : public Cleaning::TSource {
 public:
  TPieceSource(const std::string& bytes, const std::vector<size_t>& sizes) : FBytes(bytes), FSizes(sizes) {}
  size_t Read(char* data, size_t size) override {
    const size_t piece = FSizes.empty() ? size : FSizes[FNext++ % FSizes.size()];
    const size_t n = std::min({size, piece, FBytes.size() - FPos});
    std::memcpy(data, FBytes.data() + FPos, n);
    FPos += n;
    return n;
  }
  void Seek(uint64_t offset) override {
    FPos = static_cast<size_t>(std::min<uint64_t>(offset, FBytes.size()));
    FNext = 0;
  }

 private:
  const std::string& FBytes;
  const std::vector<size_t>& FSizes;
  size_t FPos = 0, FNext = 0;
};

void CheckStream(const std::string& bytes, const Cleaning::TFirstPass& pass, const std::vector<size_t>& sizes,
                 Cleaning::TBreakRule rule, const CleanModel::TResult& want) {
  const std::string lineBreak = pass.LineBreak(rule);
  for (const Cleaning::TStreamLimits& limits : {Cleaning::TStreamLimits{256, 512, 64}, Cleaning::TStreamLimits{}}) {
    TPieceSource source(bytes, sizes);
    std::string out(pass.Mark());
    Cleaning::TStreamResult result;
    Require(Cleaning::StreamClean(
        source, {pass.MarkLength(), pass.TextUnits(), pass.Units()}, lineBreak,
        [&out](const char* p, size_t n) {
          out.append(p, n);
          return true;
        },
        result, limits));
    Require(!result.NotText);
    Require(result.Changed == want.Changed);
    Require(out == want.Written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t repeat = 1 + data[0] % 32;
  const size_t count = data[1] % 8;
  if (size < 2 + count) return 0;
  std::vector<size_t> sizes;
  for (size_t i = 0; i < count; ++i) sizes.push_back(1 + data[2 + i]);
  const std::string text(reinterpret_cast<const char*>(data) + 2 + count, size - 2 - count);
  std::string bytes;
  for (size_t i = 0; i < repeat; ++i) bytes += text;

  Cleaning::TFirstPass pass;
  pass.Feed(bytes.data(), bytes.size());
  pass.Finish();
  // Not text at all: never cleaned, so nothing to compare.
  if (!pass.Loadable()) return 0;
  const Cleaning::TVectorLevel best = Cleaning::ActiveVectorLevel();
  for (Cleaning::TBreakRule rule : {Cleaning::TBreakRule::CrLf, Cleaning::TBreakRule::FirstOfText}) {
    const CleanModel::TResult want =
        CleanModel::Clean(bytes, rule == Cleaning::TBreakRule::CrLf ? CleanModel::CrLfAlways : CleanModel::FirstBreak);
    Require(want.Loadable);
    for (Cleaning::TVectorLevel level :
         {Cleaning::TVectorLevel::Portable, Cleaning::TVectorLevel::Avx2, Cleaning::TVectorLevel::Avx512}) {
      if (!Cleaning::SetVectorLevel(level)) continue;
      CheckStream(bytes, pass, sizes, rule, want);
    }
  }
  Cleaning::SetVectorLevel(best);
  return 0;
}
