// The cleaning kernels at every vector level against plain definitions and the model of
// the rules: masks, packing copies, the first pass, the streaming cleaner, a text cleaned whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/Failures.h"
#include "cleaning/CleanText.h"
#include "cleaning/FirstPass.h"
#include "cleaning/Masks.h"
#include "cleaning/StringList.h"
#include "tests/unit/CleanModel.h"
#include "tests/unit/VectorLevels.h"
#include "tests/unit/cleaning/StreamRuns.h"

using namespace Cleaning;
using namespace StreamRuns;

namespace {

// A literal with NUL bytes, taken whole.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// Units the rules tell apart, and units that only look like them in one byte.
std::u32string RandomUnits(std::mt19937& rng, size_t n, bool wide, bool withNotText) {
  static const char32_t common[] = {U'a', U'b', U' ', U' ', U' ', U' ', U'\t', U'\r', U'\n', U'\n', 0x0B, 0xE4};
  static const char32_t wideOnly[] = {0x200A, 0x0A20, 0x2020, 0x0D0A, 0x2000, 0x0120, 0xFEFF, 0x4E2D};
  std::u32string s;
  for (size_t i = 0; i < n; ++i) {
    const unsigned k = rng() % 100;
    if (withNotText && k == 0) {
      s += char32_t(rng() % 2 ? 0x01 : 0x1F);
    } else if (wide && k < 8) {
      s += wideOnly[rng() % std::size(wideOnly)];
    } else {
      s += common[rng() % std::size(common)];
    }
  }
  return s;
}

TMasks Definition(TUnits kind, const char* p, size_t valid) {
  TMasks m;
  for (size_t k = 0; k < valid; ++k) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    uint32_t c = kind == TUnits::Bytes     ? b[k]
                 : kind == TUnits::Utf16LE ? uint32_t(b[2 * k] | (b[2 * k + 1] << 8))
                                           : uint32_t((b[2 * k] << 8) | b[2 * k + 1]);
    const uint64_t bit = uint64_t(1) << k;
    if (c == ' ') m.Blank |= bit;
    if (c == '\n') m.Lf |= bit;
    if (c == '\r') m.Cr |= bit;
    if (CleanModel::Trimmed(c)) m.White |= bit;
    if (CleanModel::NotText(c)) m.NotText |= bit;
  }
  return m;
}

}  // namespace

class MasksAtLevel : public TEveryLevel {};
class StreamCleanAtLevel : public TEveryLevel {};
class FirstPassAtLevel : public TEveryLevel {};
class CleanBytesAtLevel : public TEveryLevel {};

TEST_P(MasksAtLevel, BuildWhatTheUnitsAre) {
  std::mt19937 rng(7);
  // Values next to every edge of the sets, in both bytes of a 16-bit unit.
  static const unsigned char values[] = {0x00, 0x06, 0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x19, 0x1A,
                                         0x1B, 0x1C, 0x1F, 0x20, 0x21, 0x7F, 0x80, 0xA0, 0xFE, 0xFF};
  {
    const TVectorLevel path = GetParam();
    SCOPED_TRACE(VectorLevelName(path));
    TLevelChoice choice(path);
    for (TUnits kind : {TUnits::Bytes, TUnits::Utf16LE, TUnits::Utf16BE}) {
      for (int round = 0; round < 400; ++round) {
        char block[128];
        for (char& c : block) c = static_cast<char>(rng() % 3 ? values[rng() % std::size(values)] : 0);
        const size_t valid = round % 65;
        const TMasks got = BuildMasks(kind, block, valid), want = Definition(kind, block, valid);
        ASSERT_EQ(got.Blank, want.Blank) << static_cast<int>(kind) << " " << valid;
        ASSERT_EQ(got.Lf, want.Lf);
        ASSERT_EQ(got.Cr, want.Cr);
        ASSERT_EQ(got.White, want.White);
        ASSERT_EQ(got.NotText, want.NotText);
      }
    }
  }
}

// Copies out of a buffer and over it in place; nothing behind the kept units is written.
TEST_P(MasksAtLevel, CopyKeptLeavesOutTheDroppedUnitsOnly) {
  std::mt19937_64 rng(11);
  {
    const TVectorLevel path = GetParam();
    SCOPED_TRACE(VectorLevelName(path));
    TLevelChoice choice(path);
    for (TUnits kind : {TUnits::Bytes, TUnits::Utf16LE}) {
      const size_t size = UnitSize(kind);
      for (int round = 0; round < 500; ++round) {
        const size_t n = round % 65;
        const uint64_t drop = rng() & (rng() | rng());
        std::string in(64 * size, '\0');
        for (char& c : in) c = static_cast<char>('A' + rng() % 26);
        std::string want;
        for (size_t k = 0; k < n; ++k) {
          if (!((drop >> k) & 1)) want += in.substr(k * size, size);
        }
        std::string out(64 * size + 8, '#');
        const size_t kept = CopyKept(kind, out.data(), in.data(), n, drop);
        ASSERT_EQ(kept * size, want.size());
        EXPECT_EQ(out.substr(0, want.size()), want);
        EXPECT_EQ(out.substr(want.size()), std::string(out.size() - want.size(), '#'));
        std::string same = in;
        CopyKept(kind, same.data(), same.data(), n, drop);
        EXPECT_EQ(same.substr(0, want.size()), want);
      }
    }
  }
}

TEST_P(StreamCleanAtLevel, MatchesTheModel) {
  const TStreamLimits tiny{256, 512, 64};
  {
    const TVectorLevel path = GetParam();
    SCOPED_TRACE(VectorLevelName(path));
    TLevelChoice choice(path);
    std::mt19937 rng(3);
    for (int round = 0; round < 1500; ++round) {
      const auto encoding = static_cast<CleanModel::TEncoding>(round % 4);
      const bool wide = encoding == CleanModel::Le || encoding == CleanModel::Be;
      const size_t n = round % 5 == 0 ? rng() % 2000 : rng() % 200;
      std::u32string units = RandomUnits(rng, n, wide, round % 7 == 0);
      // Tidy texts too: the model's own output, read back.
      if (round % 3 == 0) {
        const CleanModel::TResult clean = CleanModel::Clean(FileOf(units, encoding));
        units = clean.Units.empty() ? units : CleanModel::Clean(clean.Written).Units;
        if (clean.Loadable) {
          std::string again = clean.Written;
          SCOPED_TRACE("tidy round " + std::to_string(round));
          ExpectAsModel(again, BothPasses(again, 1 + rng() % 300));
          if (!wide) {
            // The same tidy text with LF breaks, written with its own break.
            std::string lf;
            for (char c : again) {
              if (c != '\r') lf += c;
            }
            ExpectAsModel(lf, BothPasses(lf, 1 + rng() % 300, {}, CleanModel::FirstBreak), CleanModel::FirstBreak);
          }
          continue;
        }
      }
      // Mixed breaks, LF alone, or CR LF alone: the cleaner keeps a text's breaks where they are
      // the one it writes, and writes its own where they are not.
      if (round % 3 == 1) {
        for (char32_t& u : units) u = u == U'\r' ? U'\n' : u;
      } else if (round % 3 == 2) {
        std::u32string crlf;
        for (char32_t u : units) crlf += u == U'\r' || u == U'\n' ? std::u32string(U"\r\n") : std::u32string(1, u);
        units = crlf;
      }
      std::string bytes = FileOf(units, encoding);
      if (wide && round % 11 == 0) bytes += 'Q';  // an odd last byte
      SCOPED_TRACE("round " + std::to_string(round));
      ExpectAsModel(bytes, BothPasses(bytes, 1 + rng() % 300));
      ExpectAsModel(bytes, BothPasses(bytes, 1 + rng() % 50, tiny));
      ExpectAsModel(bytes, BothPasses(bytes, 1 + rng() % 300, {}, CleanModel::FirstBreak), CleanModel::FirstBreak);
    }
  }
}

// Edges of blocks, pieces and buffers, each in every encoding, with the buffers cut small.
TEST_P(StreamCleanAtLevel, EdgesOfBlocksPiecesAndBuffers) {
  const TStreamLimits tiny{256, 512, 64};
  const std::u32string a64(64, U'a'), run300(300, U' '), tabs700(700, U'\t');
  struct TCase {
    const char* Name;
    std::u32string Text;
  };
  std::vector<TCase> cases = {
      {"cr_lf_across_a_block", std::u32string(63, U'x') + U"\r\n" + U"y\r\n"},
      {"cr_alone_at_block_end", std::u32string(63, U'x') + U"\r" + U"y"},
      {"cr_alone_at_block_end_then_blocks",
       U"a\r\n" + std::u32string(60, U'x') + U"\r" + std::u32string(130, U'y') + U"\r\nz"},
      {"lf_alone_opens_a_block", U"a\r\n" + std::u32string(61, U'x') + U"\n" + std::u32string(130, U'y') + U"\r\nz"},
      {"cr_lf_split_then_blocks", U"a\r\n" + std::u32string(60, U'x') + U"\r\n " + std::u32string(130, U'y') + U"\n"},
      {"empty_lines_across_blocks", U"a" + std::u32string(200, U'\n') + U"b"},
      {"white_lines_across_blocks", U"a\n" + std::u32string(150, U' ') + U"\r\n\t\n" + run300 + U"\nb\n"},
      {"blank_run_over_block_edge", std::u32string(61, U'x') + U"      y\r\n"},
      {"run_longer_than_buffer_then_text", U"a" + run300 + tabs700 + run300 + U"b\n"},
      {"run_longer_than_buffer_then_break", U"a" + run300 + tabs700 + U"\r\nb"},
      {"run_longer_than_buffer_at_end", U"a" + tabs700 + run300},
      {"line_longer_than_buffer", U"  " + a64 + a64 + a64 + a64 + a64 + U"    " + a64 + a64 + a64 + U"  \n"},
      {"line_longer_than_the_least_buffer", std::u32string(3000, U'x') + U"     y  \r\n" + std::u32string(2100, U'z')},
      {"run_longer_than_a_block_then_text", U"a" + std::u32string(130, U' ') + U"b\r\nc"},
      {"run_longer_than_a_block_then_break", U"a" + std::u32string(130, U' ') + U"\r\nc"},
      {"run_longer_than_a_block_at_end", U"a" + std::u32string(130, U' ')},
      {"empty_lines_with_white_across_blocks",
       U"a" + std::u32string(70, U' ') + U"\n\n" + std::u32string(130, U'\t') + U"\n b"},
      {"empty_lines_then_end", U"a\r\n" + std::u32string(140, U'\n')},
      {"second_break_in_a_block_of_white",
       U"a\n" + std::u32string(100, U' ') + U"\n" + std::u32string(100, U' ') + U"b"},
      {"break_at_unit_63", std::u32string(63, U'x') + U"\ny\r\n\r\nz"},
      {"cr_lf_split_at_unit_63", std::u32string(63, U'x') + U"\r\n\r\n" + std::u32string(61, U'y') + U"\r\n\r\n\r\nz"},
      {"colour_sequences_at_block_edges",
       std::u32string(62, U'x') + U" \x1B[0m  \r\n\x1B" + std::u32string(60, U' ') + U"\x1B[1m\n \x1B"},
      {"breaks_only", U"\r\n\n\r\r\n"},
      {"no_final_break", U"a\nb"},
      {"leading_white_lines", U"\n \t\n  x"},
      {"single_unit", U"x"},
      {"single_blank", U" "},
      {"empty", U""},
  };
  {
    const TVectorLevel path = GetParam();
    TLevelChoice choice(path);
    for (const TCase& c : cases) {
      for (auto e : {CleanModel::Ansi, CleanModel::Utf8, CleanModel::Le, CleanModel::Be}) {
        SCOPED_TRACE(std::string(VectorLevelName(path)) + " " + c.Name + " " + std::to_string(e));
        const std::string bytes = FileOf(c.Text, e);
        for (size_t step : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(1) << 20}) {
          ExpectAsModel(bytes, BothPasses(bytes, step, tiny));
          ExpectAsModel(bytes, BothPasses(bytes, step));
          ExpectAsModel(bytes, BothPasses(bytes, step, tiny, CleanModel::FirstBreak), CleanModel::FirstBreak);
        }
      }
    }
  }
}

// Each pattern at every offset around two block edges of a longer text, and around the end of
// a first group of eight blocks, LF and CR LF: the block cleaner meets it anywhere in a block,
// hands over to the long way where it must and takes over again behind it.
TEST_P(StreamCleanAtLevel, BlockCleanerMeetsPatternsAtEveryOffset) {
  std::vector<size_t> Offsets;
  for (size_t at = 120; at < 200; ++at) Offsets.push_back(at);
  for (size_t at = 560; at < 600; ++at) Offsets.push_back(at);
  const std::vector<std::u32string> patterns = {U"    ",
                                                U" \t\n",
                                                U"\n\n\n",
                                                U"x \n  y",
                                                U"\r",
                                                U"  \x1B ",
                                                U"\n \n",
                                                U" \n\n ",
                                                U"\x01",
                                                U"\n\r",
                                                std::u32string(70, U' ') + U"z",
                                                std::u32string(66, U'\n') + U"w"};
  const TStreamLimits small{4096, 8192, 1024}, tiny{256, 512, 64};
  std::u32string lines;
  for (int i = 0; i < 60; ++i) lines += U"word word  word\n";
  const TVectorLevel path = GetParam();
  TLevelChoice choice(path);
  for (const std::u32string eol : {U"\n", U"\r\n"}) {
    std::u32string base;
    for (char32_t u : lines) base += u == U'\n' ? eol : std::u32string(1, u);
    for (size_t p = 0; p < patterns.size(); ++p) {
      for (size_t at : Offsets) {
        const std::u32string text = base.substr(0, at) + patterns[p] + base.substr(at);
        for (auto e : {CleanModel::Ansi, CleanModel::Le}) {
          SCOPED_TRACE(std::string(VectorLevelName(path)) + " pattern " + std::to_string(p) + " at " +
                       std::to_string(at) + (eol.size() == 2 ? " crlf " : " lf ") + std::to_string(e));
          const std::string bytes = FileOf(text, e);
          ExpectAsModel(bytes, BothPasses(bytes, 1 << 20, small, CleanModel::FirstBreak), CleanModel::FirstBreak);
          ExpectAsModel(bytes, BothPasses(bytes, 97, tiny));
        }
      }
    }
  }
}

// White space up to the end of a group of eight blocks (512 units from where the block cleaner
// takes over, behind the first block), then a lone CR and content in the block behind: the run
// ends at that CR and goes, in LF text too, where the long way takes the CR's block. With the
// program's buffers and the program's first break.
TEST_P(StreamCleanAtLevel, WhiteBeforeALoneCrBehindAGroupOfBlocks) {
  TLevelChoice choice(GetParam());
  std::string lines;
  for (int i = 0; i < 600016; ++i) lines += "x\n";
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const std::string twoBlanks = std::string(572, 'a') + "  \r" + std::string(1047999, 'b');
  const std::vector<TCase> cases = {
      {"two blanks at a group's end", "a\n" + twoBlanks},
      {"and empty lines at the text's end", "a\n" + twoBlanks + "\n\n\n"},
      {"31 blanks far into the text", lines + "z" + std::string(31, ' ') + "\r" + std::string(100, 'y')},
      {"blanks on both sides of the group's end", "a\n" + std::string(570, 'a') + "    \r" + std::string(3000, 'b')},
      {"in CR LF text", "a\r\n" + std::string(571, 'a') + "  \r" + std::string(3000, 'b') + "\r\n"},
  };
  for (const TCase& c : cases) {
    for (auto rule : {CleanModel::FirstBreak, CleanModel::CrLfAlways}) {
      SCOPED_TRACE(std::string(VectorLevelName(GetParam())) + " " + c.Name +
                   (rule == CleanModel::FirstBreak ? " first break" : " CR LF"));
      const CleanModel::TResult model = CleanModel::Clean(c.Bytes, rule);
      ASSERT_TRUE(model.Changed);
      for (size_t step : {size_t(1) << 20, size_t(4093)}) ExpectAs(model, BothPasses(c.Bytes, step, {}, rule, &model));
    }
  }
}

// Two blocks that the long way takes, each for a lone LF, the second ending with the CR of a CR
// LF whose LF opens the block cleaner's run again: the long way writes that line's break, the
// run leaves out the LF, and the text, tidy, is no change. CR LF text, bytes and UTF-16.
TEST_P(StreamCleanAtLevel, LineEndWrittenBeforeTheBlockCleanerIsNoChange) {
  TLevelChoice choice(GetParam());
  std::u32string head, tail;
  while (head.size() < 704) head += U"word word  wor\r\n";  // 16 units: ends at a block's end
  while (tail.size() < 2000) tail += U"word word  wor\r\n";
  // The LFs at units 704 and 768, the CR at 831.
  const std::u32string text =
      head + U"\n" + std::u32string(63, U'x') + U"\n" + std::u32string(62, U'x') + U"\r\n" + tail;
  for (auto e : {CleanModel::Ansi, CleanModel::Le}) {
    const std::string bytes = FileOf(text, e);
    for (auto rule : {CleanModel::FirstBreak, CleanModel::CrLfAlways}) {
      SCOPED_TRACE(std::string(VectorLevelName(GetParam())) + (e == CleanModel::Le ? " UTF-16" : " bytes") +
                   (rule == CleanModel::FirstBreak ? ", first break" : ", CR LF"));
      const CleanModel::TResult model = CleanModel::Clean(bytes, rule);
      ASSERT_FALSE(model.Changed);
      ExpectAs(model, BothPasses(bytes, 1 << 20, {}, rule, &model));
    }
  }
}

// A run of white space inside a line that does not fit the buffer is read again, and only then.
TEST(StreamClean, ReadsAgainOnlyARunTooLongToHold) {
  const TStreamLimits tiny{256, 512, 64};
  const std::string kept = "a" + std::string(5000, '\t') + "b\n";
  const TRun again = BothPasses(kept, 1 << 20, tiny);
  EXPECT_EQ(again.Written, "a" + std::string(5000, '\t') + "b\r\n");
  EXPECT_GT(again.Seeks, 1);
  const std::string dropped = "a" + std::string(5000, '\t') + "\nb";
  const TRun once = BothPasses(dropped, 1 << 20, tiny);
  EXPECT_EQ(once.Written, "a\r\nb\r\n");
  EXPECT_EQ(once.Seeks, 1) << "the one move to the text's start";
}

TEST(StreamClean, SinkFailureIsReported) {
  const std::string bytes = "  a\n" + std::string(3000, 'x') + "\n";
  TMemorySource source(bytes);
  int calls = 0;
  TStreamResult result;
  EXPECT_FALSE(StreamClean(source, {0, bytes.size(), TUnits::Bytes}, "\r\n",
                           [&calls](const char*, size_t) {
                             ++calls;
                             return false;
                           },
                           result, {256, 512, 64}));
  EXPECT_EQ(calls, 1) << "nothing more is written after a failure";
}

TEST(StreamClean, SourceEndingEarlyRaises) {
  const std::string bytes = "  a  \n";
  TMemorySource source(bytes);
  TStreamResult result;
  EXPECT_THROW(
      StreamClean(
          source, {0, bytes.size() + 10, TUnits::Bytes}, "\r\n", [](const char*, size_t) { return true; }, result),
      Rtl::EFileError);
}

TEST(FirstPass, NotesTheFirstLineBreak) {
  struct TCase {
    std::string Bytes;
    TBreak Want;
  };
  const std::vector<TCase> cases = {
      {"a\r\nb\n", TBreak::CrLf},
      {"a\nb\r\n", TBreak::Lf},
      {"a\rb\r\n", TBreak::Cr},
      {"a\n\rb", TBreak::Lf},
      {"abc", TBreak::None},
      {"", TBreak::None},
      {std::string(63, 'x') + "\r\n", TBreak::CrLf},
      {std::string(63, 'x') + "\r", TBreak::Cr},
      {std::string(63, 'x') + "\rx", TBreak::Cr},
      {Bytes("\xFF\xFE"
             "a\0\r\0\n\0"),
       TBreak::CrLf},
      {Bytes("\xFE\xFF\0a\0\r\0b"), TBreak::Cr},
      {Bytes("\xFF\xFE"
             "a\0\x0A\x20"),
       TBreak::None},  // U+200A is no break
  };
  for (const TCase& c : cases) {
    for (size_t step : {size_t(1), size_t(2), size_t(64), size_t(1000)}) {
      SCOPED_TRACE(c.Bytes + " step " + std::to_string(step));
      EXPECT_EQ(BothPasses(c.Bytes, step).FirstBreak, c.Want);
    }
  }
}

// Tidy text the plain test lets through: words with one to three blanks and a tab between
// them, single empty lines, the given line break.
std::string PlainFiller(const std::string& eol, size_t size) {
  static const char* const words[] = {"Haus",
                                      "und",
                                      "Garten",
                                      "ein",
                                      "Wort",
                                      "Stra\xC3\x9F"
                                      "e",
                                      "zwei"};
  static const char* const gaps[] = {" ", " ", "  ", "   ", "\t", " "};
  std::string s;
  for (unsigned i = 0; s.size() < size; ++i) {
    for (unsigned w = 0; w < 3 + i % 9; ++w) {
      if (w) s += gaps[(i * 7 + w) % std::size(gaps)];
      s += words[(i * 5 + w * 3) % std::size(words)];
    }
    s += eol;
    if (i % 6 == 5) s += eol;  // an empty line
  }
  return s;
}

// The plain test at every level says what its unit-by-unit statement says.
TEST_P(FirstPassAtLevel, PlainTestAgreesWithItsStatement) {
  std::mt19937 rng(13);
  static const char alphabet[] = {'a', ' ', ' ', '\t', '\n', '\n', '\r', 0x01, 0x0B, 0x1F, 'x', '\xC3'};
  for (const std::string& eol : {std::string("\n"), std::string("\r\n"), std::string("\r")}) {
    const std::string base = PlainFiller(eol, 4000);
    for (int round = 0; round < 3000; ++round) {
      std::string text = base;
      // A few units changed anywhere near the window's edges, or none.
      const size_t at = 3 + rng() % (text.size() - PlainChunk - 3);
      for (unsigned k = round % 4; k-- > 0;) {
        const size_t where = at - 3 + (rng() % 2 ? rng() % 8 : PlainChunk - 4 + rng() % 8);
        text[where] = alphabet[rng() % std::size(alphabet)];
      }
      const size_t chunks = std::min<size_t>(1 + round % 3, (text.size() - at) / PlainChunk);
      uint64_t want = 5;
      const size_t plain = Detail::PlainChunksScalar(text.data() + at, chunks, want);
      {
        const TVectorLevel path = GetParam();
        TLevelChoice choice(path);
        uint64_t got = 5;
        ASSERT_EQ(PlainChunks(text.data() + at, chunks, got), plain) << VectorLevelName(path) << " at " << at;
        ASSERT_EQ(got, want) << VectorLevelName(path) << " at " << at;
      }
    }
    uint64_t ends = 0;
    const size_t all = (base.size() - 64) / PlainChunk;
    EXPECT_EQ(Detail::PlainChunksScalar(base.data() + 64, all, ends), all) << "the filler takes the plain way";
    EXPECT_GT(ends, 0u);
  }
}

// One mark put into tidy text right at the edges the plain test looks over (the first block of
// a piece, each 256 bytes behind it, the end of a piece, the file's end and its last short
// block): the first pass still says what the model says.
TEST_P(FirstPassAtLevel, MarksAtThePlainTestsEdges) {
  const std::vector<std::string> marks = {" ",        "\t",           "    ", "\n",       "\n\n", "\n\n\n",
                                          "\r\n\r\n", "\r\n\r\n\r\n", "\r",   "\r\r",     "\x01", "\x0B",
                                          "\n\r\n\n", " \n",          "\n\t", "\r\r\n\n", "\xC3"};
  for (const std::string& eol : {std::string("\n"), std::string("\r\n")}) {
    const std::string base = PlainFiller(eol, 1300);
    std::vector<size_t> offsets;
    for (size_t edge = 64; edge < base.size(); edge += PlainChunk) {
      for (size_t o = edge - 6; o <= edge + 6 && o <= base.size(); ++o) offsets.push_back(o);
    }
    for (size_t o = base.size() - 70; o <= base.size(); ++o) offsets.push_back(o);
    {
      const TVectorLevel path = GetParam();
      TLevelChoice choice(path);
      for (const std::string& mark : marks) {
        for (size_t o : offsets) {
          const std::string bytes = base.substr(0, o) + mark + base.substr(o);
          const CleanModel::TResult m = CleanModel::Clean(bytes);
          for (size_t step : {bytes.size(), size_t(700), size_t(333)}) {
            TFirstPass pass;
            for (size_t i = 0; i < bytes.size(); i += step)
              pass.Feed(bytes.data() + i, std::min(step, bytes.size() - i));
            pass.Finish();
            SCOPED_TRACE(std::string(VectorLevelName(path)) + " mark " + std::to_string(&mark - marks.data()) + " at " +
                         std::to_string(o) + " step " + std::to_string(step));
            ASSERT_EQ(pass.Loadable(), m.Loadable);
            if (!m.Loadable) continue;
            ASSERT_EQ(pass.Tidy(), !m.Changed);
            ASSERT_EQ(pass.Lines(), m.Lines);
          }
        }
      }
    }
    EXPECT_FALSE(CleanModel::Clean(base).Changed) << "the filler is tidy";
  }
}

// A UTF-8 sequence cut anywhere between two pieces is still seen whole.
TEST(FirstPass, Utf8CutBetweenPieces) {
  const std::string good =
      "\xEF\xBB\xBF"
      "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80 b";
  const std::string bad =
      "\xEF\xBB\xBF"
      "a\xE2\x82\x41\xF0\x9F\x98";
  for (size_t step = 1; step <= good.size(); ++step) {
    SCOPED_TRACE(step);
    EXPECT_TRUE(BothPasses(good, step).Loadable);
    EXPECT_FALSE(BothPasses(bad, step).Loadable);
  }
}

namespace {

// The verdict on a file's bytes as the model sees them. A text with both faults is refused
// either way: which of them counts is the first pass's order, not a rule.
std::vector<TVerdict> VerdictsOf(const CleanModel::TResult& m, uint64_t maxLines) {
  if (m.EncodingFault && m.OutsideTextSet) return {TVerdict::BadEncoding, TVerdict::NotText};
  if (m.EncodingFault) return {TVerdict::BadEncoding};
  if (m.OutsideTextSet) return {TVerdict::NotText};
  if (m.Lines > maxLines) return {TVerdict::TooManyLines};
  return {m.Changed ? TVerdict::Changed : TVerdict::Tidy};
}

}  // namespace

// A text held whole and cleaned by the stream cleaner where it stands, with either rule: the
// verdict, the units and the bytes the model gives. Texts with units outside the text set, with
// a broken encoding, and a limit of lines that some exceed.
TEST_P(CleanBytesAtLevel, AsTheModel) {
  TLevelChoice choice(GetParam());
  std::mt19937 rng(11);
  for (int round = 0; round < 800; ++round) {
    const auto encoding = static_cast<CleanModel::TEncoding>(round % 4);
    const bool wide = encoding == CleanModel::Le || encoding == CleanModel::Be;
    std::string bytes =
        FileOf(RandomUnits(rng, round % 5 == 0 ? rng() % 1500 : rng() % 150, wide, round % 9 == 0), encoding);
    // A lead byte with nothing to follow it, an odd last byte.
    if (round % 13 == 0 && encoding == CleanModel::Utf8) bytes.insert(3 + rng() % (bytes.size() - 2), "\xC3");
    if (round % 13 == 0 && wide) bytes += 'x';
    const uint64_t maxLines = round % 7 == 0 ? 20 : TStringList::MaxCount;
    for (const auto rule : {CleanModel::CrLfAlways, CleanModel::FirstBreak}) {
      SCOPED_TRACE(std::string(VectorLevelName(GetParam())) + " round " + std::to_string(round) +
                   (rule == CleanModel::CrLfAlways ? " CR LF" : " first break"));
      const CleanModel::TResult m = CleanModel::Clean(bytes, rule);
      std::string cleaned;
      TUnits units;
      const TVerdict got =
          CleanBytes(bytes, cleaned, rule == CleanModel::CrLfAlways ? TBreakRule::CrLf : TBreakRule::FirstOfText,
                     maxLines, &units);
      const std::vector<TVerdict> want = VerdictsOf(m, maxLines);
      ASSERT_NE(std::find(want.begin(), want.end(), got), want.end()) << static_cast<int>(got);
      EXPECT_EQ(units, m.Encoding == CleanModel::Le   ? TUnits::Utf16LE
                       : m.Encoding == CleanModel::Be ? TUnits::Utf16BE
                                                      : TUnits::Bytes);
      if (got == TVerdict::Changed) {
        EXPECT_TRUE(cleaned == m.Written) << Difference(cleaned, m.Written);
      }
    }
  }
}

// A unit outside the text set stops the cleaning wherever it stands, in every encoding: also in
// the block behind a group of eight blocks and at a group's last unit, with the buffers small
// and as the program has them, the text's lines ending in the break written or in another.
TEST_P(StreamCleanAtLevel, ReportsAUnitOutsideTheTextSet) {
  {
    const TVectorLevel path = GetParam();
    TLevelChoice choice(path);
    for (auto e : {CleanModel::Ansi, CleanModel::Le, CleanModel::Be}) {
      for (size_t at :
           {size_t(0), size_t(63), size_t(64), size_t(575), size_t(576), size_t(639), size_t(700), size_t(1088)}) {
        std::u32string units(1700, U'a');
        for (size_t i = 5; i < units.size(); i += 9) units[i] = U' ';
        for (size_t i = 99; i < units.size(); i += 100) units[i] = U'\n';
        const std::string clean = FileOf(units, e);
        units[at] = 0x01;
        const std::string bad = FileOf(units, e);
        for (const std::string* bytes : {&clean, &bad}) {
          for (const std::u32string eol : {U"\r\n", U"\n"}) {
            for (const TStreamLimits& limits : {TStreamLimits{256, 512, 64}, TStreamLimits{}}) {
              const size_t mark = e == CleanModel::Ansi ? 0 : 2, size = e == CleanModel::Ansi ? 1 : 2;
              TMemorySource source(*bytes);
              TStreamResult result;
              StreamClean(
                  source,
                  {mark, (bytes->size() - mark) / size,
                   e == CleanModel::Ansi ? TUnits::Bytes
                   : e == CleanModel::Le ? TUnits::Utf16LE
                                         : TUnits::Utf16BE},
                  CleanModel::Encode(eol, e), [](const char*, size_t) { return true; }, result, limits);
              EXPECT_EQ(result.NotText, bytes == &bad) << VectorLevelName(path) << " " << e << " at " << at
                                                       << " break of " << eol.size() << ", input " << limits.Input;
            }
          }
        }
      }
    }
  }
}

// A build capped at a level (RANDGLATT_VECTOR_LEVEL) starts at no wider one and takes none.
TEST(VectorLevel, NoneAboveTheBuildsCap) {
  EXPECT_LE(BestVectorLevel(), VectorLevelCap());
  EXPECT_LE(ActiveVectorLevel(), VectorLevelCap());
  const TVectorLevel before = ActiveVectorLevel();
  for (TVectorLevel level : {TVectorLevel::Portable, TVectorLevel::Avx2, TVectorLevel::Avx512}) {
    if (level <= VectorLevelCap()) continue;
    EXPECT_FALSE(Supported(level)) << VectorLevelName(level);
    EXPECT_FALSE(SetVectorLevel(level)) << VectorLevelName(level);
    EXPECT_EQ(ActiveVectorLevel(), before);
  }
}

RG_AT_EVERY_LEVEL(MasksAtLevel);
RG_AT_EVERY_LEVEL(StreamCleanAtLevel);
RG_AT_EVERY_LEVEL(FirstPassAtLevel);
RG_AT_EVERY_LEVEL(CleanBytesAtLevel);
