// Loads arbitrary bytes as a file, cleans them every way the program can, on every instruction
// vector level this processor has, and checks each result against the plain model of the rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cleaning/CleanText.h"
#include "cleaning/FirstPass.h"
#include "cleaning/Masks.h"
#include "cleaning/StreamCleaner.h"
#include "tests/unit/CleanModel.h"
#include "tests/unit/cleaning/ChoppySource.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

void CheckPath(const std::string& bytes, const CleanModel::TResult& model) {
  const size_t step = bytes.empty() ? 1 : 1 + static_cast<unsigned char>(bytes[0]) % 97;

  // The first pass, as a file's cleaning runs it.
  Cleaning::TFirstPass pass;
  for (size_t i = 0; i < bytes.size(); i += step) pass.Feed(bytes.data() + i, std::min(step, bytes.size() - i));
  pass.Finish();
  Require(pass.Loadable() == model.Loadable);
  if (!model.Loadable) {
    // Refused for a fault it has: a text with both may be refused for either.
    std::string cleaned;
    const Cleaning::TVerdict verdict = Cleaning::CleanBytes(bytes, cleaned, Cleaning::TBreakRule::CrLf);
    Require((verdict == Cleaning::TVerdict::BadEncoding && model.EncodingFault) ||
            (verdict == Cleaning::TVerdict::NotText && model.OutsideTextSet));
    return;
  }
  Require(pass.Tidy() == !model.Changed);

  // The streaming cleaner, with buffers small enough that long runs are read again, writing CR
  // LF and the text's first break, whatever breaks the text holds; and over the text held
  // whole, where it stands, as a small file is cleaned.
  const auto encoding = pass.Units() == Cleaning::TUnits::Utf16LE   ? CleanModel::Le
                        : pass.Units() == Cleaning::TUnits::Utf16BE ? CleanModel::Be
                                                                    : CleanModel::Ansi;
  for (const auto rule : {CleanModel::CrLfAlways, CleanModel::FirstBreak}) {
    const CleanModel::TResult ruled = rule == CleanModel::CrLfAlways ? model : CleanModel::Clean(bytes, rule);
    const std::string lineBreak = CleanModel::Encode(CleanModel::BreakOf(ruled.Units, rule), encoding);
    for (const Cleaning::TStreamLimits& limits : {Cleaning::TStreamLimits{256, 512, 64}, Cleaning::TStreamLimits{}}) {
      CleanTest::TChoppySource source(bytes, step);
      std::string out = bytes.substr(0, pass.MarkLength());
      Cleaning::TStreamResult result;
      Require(Cleaning::StreamClean(
          source, {pass.MarkLength(), pass.TextUnits(), pass.Units()}, lineBreak,
          [&out](const char* p, size_t n) {
            out.append(p, n);
            return true;
          },
          result, limits));
      Require(result.Changed == ruled.Changed);
      Require(out == ruled.Written);
    }
    std::string cleaned;
    const Cleaning::TVerdict verdict = Cleaning::CleanBytes(
        bytes, cleaned,
        rule == CleanModel::CrLfAlways ? Cleaning::TBreakRule::CrLf : Cleaning::TBreakRule::FirstOfText);
    Require(verdict == (ruled.Changed ? Cleaning::TVerdict::Changed : Cleaning::TVerdict::Tidy));
    if (ruled.Changed) Require(cleaned == ruled.Written);
  }
}

// Tidy text around the input, so that the first pass takes its quick way up to it and behind it.
std::string TidyAround(const std::string& bytes) {
  static const std::string filler = [] {
    std::string f;
    for (unsigned i = 0; f.size() < 1200; ++i) {
      f += i % 3 ? "Haus  und\tGarten   ein Wort"
                 : "zwei Stra\xC3\x9F"
                   "en";
      f += i % 5 == 4 ? "\n\n" : "\n";
    }
    return f;
  }();
  if (bytes.size() < 2) return filler + bytes;
  // Next to the first block of a piece, a chunk edge behind it, or the file's end.
  const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  const size_t at = b0 % 5 == 4 ? filler.size() : 64 + 256 * (b0 % 4) + b1 % 16 - 8;
  return filler.substr(0, at) + bytes.substr(2) + filler.substr(at);
}

// The first pass over the whole text in large pieces, where the quick way runs, and the quick
// test itself against its plain statement.
void CheckQuickWay(const std::string& text, const CleanModel::TResult& model) {
  for (size_t step : {text.size(), size_t(300)}) {
    Cleaning::TFirstPass pass;
    for (size_t i = 0; i < text.size(); i += step) pass.Feed(text.data() + i, std::min(step, text.size() - i));
    pass.Finish();
    Require(pass.Loadable() == model.Loadable);
    if (!model.Loadable) continue;
    Require(pass.Tidy() == !model.Changed);
    Require(pass.Lines() == model.Lines);
  }
  for (size_t at = 3; at + Cleaning::PlainChunk <= text.size(); at += 61) {
    const size_t chunks = (text.size() - at) / Cleaning::PlainChunk;
    uint64_t want = 0, got = 0;
    const size_t plain = Cleaning::Detail::PlainChunksScalar(text.data() + at, chunks, want);
    Require(Cleaning::PlainChunks(text.data() + at, chunks, got) == plain);
    Require(got == want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const CleanModel::TResult model = CleanModel::Clean(bytes);
  const std::string around = TidyAround(bytes);
  const CleanModel::TResult aroundModel = CleanModel::Clean(around);
  const Cleaning::TVectorLevel best = Cleaning::ActiveVectorLevel();
  for (Cleaning::TVectorLevel level :
       {Cleaning::TVectorLevel::Portable, Cleaning::TVectorLevel::Avx2, Cleaning::TVectorLevel::Avx512}) {
    if (!Cleaning::SetVectorLevel(level)) continue;
    CheckPath(bytes, model);
    // Behind tidy LF lines, where the block cleaner runs into the input wherever it stands.
    CheckPath(around, aroundModel);
    CheckQuickWay(around, aroundModel);
  }
  Cleaning::SetVectorLevel(best);
  return 0;
}
