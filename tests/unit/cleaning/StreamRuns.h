// The stream cleaner as a file's cleaning runs it, on bytes in memory, and its result against the
// model: shared by the tests at the scale of blocks and at that of megabytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "cleaning/FirstPass.h"
#include "cleaning/Masks.h"
#include "cleaning/StreamCleaner.h"
#include "tests/unit/CleanModel.h"
#include "tests/unit/cleaning/ChoppySource.h"

namespace StreamRuns {

using namespace Cleaning;

// Runs a test body with one level chosen; the level before is back afterwards.
class TLevelChoice {
 public:
  explicit TLevelChoice(TVectorLevel path) : FPrevious(ActiveVectorLevel()) { EXPECT_TRUE(SetVectorLevel(path)); }
  ~TLevelChoice() { SetVectorLevel(FPrevious); }

 private:
  TVectorLevel FPrevious;
};

using CleanTest::TChoppySource;

struct TRun {
  bool Loadable = false, Tidy = false, Changed = false, SinkOk = false;
  uint64_t Lines = 0;
  std::string Written;
  TBreak FirstBreak = TBreak::None;
  int Seeks = 0;
  uint64_t BlockUnits = 0;  // the units the block cleaner took
};

// Where two texts first differ, with the bytes around it: a diff of megabytes says nothing.
inline std::string Difference(const std::string& got, const std::string& want) {
  const size_t at = static_cast<size_t>(
      std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin()).first - got.begin());
  auto Hex = [](unsigned c) {
    const char* digits = "0123456789ABCDEF";
    return std::string("\\x") + digits[c >> 4] + digits[c & 15];
  };
  auto around = [at, Hex](const std::string& s) {
    std::string shown;
    for (size_t i = at > 40 ? at - 40 : 0; i < std::min(s.size(), at + 40); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (i == at) shown += "|";
      shown += c == '\n'              ? std::string("\\n")
               : c == '\r'            ? std::string("\\r")
               : c < 0x20 || c > 0x7E ? Hex(c)
                                      : std::string(1, static_cast<char>(c));
    }
    return shown;
  };
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
         std::to_string(at) + "\n   got: " + around(got) + "\n  want: " + around(want);
}

// Both passes over a file's bytes, as a file's cleaning takes them; the cleaned text gets CR LF
// or, by the other rule, the text's first line break. model: the model's result for the bytes
// where the caller has it already (megabytes take it a while).
inline TRun BothPasses(const std::string& bytes, size_t step, const TStreamLimits& limits = {},
                       CleanModel::TBreakRule rule = CleanModel::CrLfAlways,
                       const CleanModel::TResult* model = nullptr) {
  TRun r;
  TFirstPass pass;
  for (size_t i = 0; i < bytes.size(); i += step) pass.Feed(bytes.data() + i, std::min(step, bytes.size() - i));
  pass.Finish();
  r.Loadable = pass.Loadable();
  r.Tidy = pass.Tidy();
  r.FirstBreak = pass.FirstBreak();
  r.Lines = pass.Lines();
  if (!r.Loadable) return r;
  TChoppySource source(bytes, step);
  r.Written = bytes.substr(0, pass.MarkLength());
  const CleanModel::TResult own = model ? CleanModel::TResult{} : CleanModel::Clean(bytes);
  const auto encoding = pass.Units() == TUnits::Utf16LE   ? CleanModel::Le
                        : pass.Units() == TUnits::Utf16BE ? CleanModel::Be
                                                          : CleanModel::Ansi;
  const std::string lineBreak = CleanModel::Encode(CleanModel::BreakOf((model ? *model : own).Units, rule), encoding);
  TStreamResult result;
  r.SinkOk = StreamClean(
      source, {pass.MarkLength(), pass.TextUnits(), pass.Units()}, lineBreak,
      [&r](const char* p, size_t n) {
        r.Written.append(p, n);
        return true;
      },
      result, limits);
  r.Changed = result.Changed;
  r.Seeks = source.Seeks;
  r.BlockUnits = result.BlockUnits;
  // The same from the text held in memory, read where it stands.
  TMemorySource whole(bytes);
  std::string written = bytes.substr(0, pass.MarkLength());
  TStreamResult wholeResult;
  EXPECT_TRUE(StreamClean(
      whole, {pass.MarkLength(), pass.TextUnits(), pass.Units()}, lineBreak,
      [&written](const char* p, size_t n) {
        written.append(p, n);
        return true;
      },
      wholeResult, limits));
  const bool changed = wholeResult.Changed;
  EXPECT_TRUE(written == r.Written) << "read in place: " << Difference(written, r.Written);
  EXPECT_EQ(changed, r.Changed) << "read in place";
  return r;
}

inline void ExpectAs(const CleanModel::TResult& m, const TRun& r) {
  ASSERT_EQ(r.Loadable, m.Loadable);
  if (!m.Loadable) return;
  EXPECT_TRUE(r.SinkOk);
  EXPECT_EQ(r.Changed, m.Changed);
  EXPECT_EQ(r.Tidy, !m.Changed) << "the first pass knows the mark: its answer is final";
  EXPECT_EQ(r.Lines, m.Lines);
  EXPECT_TRUE(r.Written == m.Written) << Difference(r.Written, m.Written);
}

inline void ExpectAsModel(const std::string& bytes, const TRun& r,
                          CleanModel::TBreakRule rule = CleanModel::CrLfAlways) {
  ExpectAs(CleanModel::Clean(bytes, rule), r);
}

inline std::string FileOf(const std::u32string& units, CleanModel::TEncoding e) {
  if (e == CleanModel::Le) return "\xFF\xFE" + CleanModel::Encode(units, e);
  if (e == CleanModel::Be) return "\xFE\xFF" + CleanModel::Encode(units, e);
  std::string body;
  for (char32_t u : units) {
    if (e == CleanModel::Utf8 && u == 0xE4) {
      body += "\xC3\xA4";
    } else {
      body += char(u);
    }
  }
  return e == CleanModel::Utf8 ? "\xEF\xBB\xBF" + body : body;
}

}  // namespace StreamRuns
