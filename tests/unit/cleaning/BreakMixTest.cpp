// The block cleaner where the cleaned text's break is not the text's own: LF text written with
// CR LF, CR LF text written with LF, lone CRs, and mixes of all three. At every vector level:
// the packer that writes a lone line end as CR LF against its plain statement, the block
// cleaner taking such text at all, and patterns at every offset around the edges of blocks and
// of the groups of eight blocks, against the model.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cleaning/Masks.h"
#include "tests/unit/CleanModel.h"
#include "tests/unit/VectorLevels.h"
#include "tests/unit/cleaning/StreamRuns.h"

using namespace Cleaning;
using namespace StreamRuns;

namespace {

// The units of keep in order, each of doubled as CR LF, in the encoding's units.
std::string PackedByDefinition(TUnits kind, const std::string& in, uint64_t keep, uint64_t doubled) {
  const size_t size = UnitSize(kind);
  const std::string cr = kind == TUnits::Bytes     ? "\r"
                         : kind == TUnits::Utf16LE ? std::string("\r\0", 2)
                                                   : std::string("\0\r", 2);
  const std::string lf = kind == TUnits::Bytes     ? "\n"
                         : kind == TUnits::Utf16LE ? std::string("\n\0", 2)
                                                   : std::string("\0\n", 2);
  std::string out;
  for (size_t i = 0; i < 64; ++i) {
    if ((doubled >> i) & 1) {
      out += cr + lf;
    } else if ((keep >> i) & 1) {
      out += in.substr(i * size, size);
    }
  }
  return out;
}

// Lines of a text in the given breaks, taken in turn: "\n", "\r\n", "\r", or a mix.
std::u32string Lines(const std::vector<std::u32string>& breaks, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::u32string s;
  for (size_t line = 0; s.size() < size; ++line) {
    const size_t words = 1 + rng() % 9;
    for (size_t w = 0; w < words; ++w) {
      if (w > 0) s += std::u32string(1 + rng() % 2, U' ');
      s += std::u32string(1 + rng() % 9, static_cast<char32_t>(U'a' + rng() % 26));
    }
    if (rng() % 7 == 0) s += U"  ";  // white at the line's end
    s += breaks[line % breaks.size()];
    if (rng() % 11 == 0) s += breaks[(line + 1) % breaks.size()];  // an empty line
  }
  return s;
}

struct TMix {
  const char* Name;
  std::vector<std::u32string> Breaks;
};

const std::vector<TMix>& Mixes() {
  static const std::vector<TMix> mixes = {
      {"LF", {U"\n"}},
      {"CR LF", {U"\r\n"}},
      {"CR", {U"\r"}},
      {"LF then CR LF and CR", {U"\n", U"\r\n", U"\n", U"\r"}},
      {"CR LF then LF and CR", {U"\r\n", U"\n", U"\r", U"\n"}},
      {"CR then LF and CR LF", {U"\r", U"\n", U"\r\n"}},
  };
  return mixes;
}

const CleanModel::TEncoding Encodings[] = {CleanModel::Ansi, CleanModel::Le, CleanModel::Be};

std::string EncodingName(CleanModel::TEncoding e) {
  return e == CleanModel::Le ? "UTF-16 LE" : e == CleanModel::Be ? "UTF-16 BE" : "bytes";
}

}  // namespace

class BreakMixAtLevel : public TEveryLevel {};

// Random keep and doubled masks, dense and sparse, with blocks of LFs and CRs and of other units.
TEST_P(BreakMixAtLevel, PackerWritesEachDoubledUnitAsCrLf) {
  std::mt19937_64 rng(7);
  for (TUnits kind : {TUnits::Bytes, TUnits::Utf16LE, TUnits::Utf16BE}) {
    const size_t size = UnitSize(kind);
    for (int round = 0; round < 3000; ++round) {
      std::string in(64 * size, '\0');
      for (char& c : in) c = static_cast<char>('a' + rng() % 26);
      auto sparse = [&rng] { return rng() & rng() & rng(); };
      const uint64_t keep = round % 4 == 0 ? ~uint64_t(0) : round % 4 == 1 ? ~sparse() : rng();
      const uint64_t doubled = keep & (round % 3 == 0 ? rng() : sparse());
      const std::string want = PackedByDefinition(kind, in, keep, doubled);
      std::string out(128 * size + 64 * size + 64, '#');
      const size_t n = PackKeptBreaks(kind, out.data(), in.data(), keep, doubled);
      ASSERT_EQ(n * size, want.size()) << VectorLevelName(GetParam()) << " round " << round;
      ASSERT_EQ(out.substr(0, want.size()), want) << VectorLevelName(GetParam()) << " round " << round;
    }
  }
}

// Text of each mix of breaks, written with CR LF and with its first break, in each encoding:
// as the model, and nearly all of it by the block cleaner (which took no LF text where CR LF is
// written, and no text with another break than its first).
TEST_P(BreakMixAtLevel, BlockCleanerTakesEveryMixOfBreaks) {
  for (const TMix& mix : Mixes()) {
    const std::u32string text = Lines(mix.Breaks, 40000, 3);
    for (auto e : Encodings) {
      const std::string bytes = FileOf(text, e);
      for (auto rule : {CleanModel::CrLfAlways, CleanModel::FirstBreak}) {
        SCOPED_TRACE(std::string(VectorLevelName(GetParam())) + " " + mix.Name + ", " + EncodingName(e) +
                     (rule == CleanModel::CrLfAlways ? ", CR LF written" : ", first break written"));
        const CleanModel::TResult model = CleanModel::Clean(bytes, rule);
        const TRun run = BothPasses(bytes, 1 << 20, {}, rule, &model);
        ExpectAs(model, run);
        EXPECT_GT(run.BlockUnits, text.size() * 9 / 10);
      }
    }
  }
}

// Each pattern at every offset around block edges and the edge of the first two groups of
// eight blocks (the block cleaner takes over behind the first block), in text of each mix of
// breaks: an LF or a CR at a block's last unit, a CR LF cut by the edge, a lone CR at a group's
// edge, white space up to the edge, empty lines across it. Bytes and UTF-16, the program's
// buffers and tiny ones, CR LF written and the first break.
TEST_P(BreakMixAtLevel, PatternsAtEveryOffsetInEveryMix) {
  std::vector<size_t> offsets;
  for (size_t at = 120; at < 136; ++at) offsets.push_back(at);
  for (size_t at = 186; at < 196; ++at) offsets.push_back(at);
  for (size_t at = 568; at < 584; ++at) offsets.push_back(at);
  for (size_t at = 1082; at < 1094; ++at) offsets.push_back(at);
  const std::vector<std::u32string> patterns = {U"\n",        U"\r",           U"\r\n",       U"\n\r",
                                                U"  \r",      U"x\r\nx",       U"\r\r",       U"\n\n\n",
                                                U" \r\n \n ", U"\r\n\r\n\r\n", U"   \n    y", U"\x01"};
  const TStreamLimits tiny{256, 512, 64};
  for (const TMix& mix : Mixes()) {
    // Lines of 16 units and their break, up to about 1300 units.
    std::u32string base;
    for (size_t line = 0; base.size() < 1300; ++line) base += U"word word  word" + mix.Breaks[line % mix.Breaks.size()];
    for (size_t p = 0; p < patterns.size(); ++p) {
      for (size_t at : offsets) {
        const std::u32string text = base.substr(0, at) + patterns[p] + base.substr(at);
        for (auto e : Encodings) {
          const std::string bytes = FileOf(text, e);
          for (auto rule : {CleanModel::CrLfAlways, CleanModel::FirstBreak}) {
            SCOPED_TRACE(std::string(VectorLevelName(GetParam())) + " " + mix.Name + ", pattern " + std::to_string(p) +
                         " at " + std::to_string(at) + ", " + EncodingName(e) +
                         (rule == CleanModel::CrLfAlways ? ", CR LF" : ", first break"));
            const CleanModel::TResult model = CleanModel::Clean(bytes, rule);
            ExpectAs(model, BothPasses(bytes, 1 << 20, {}, rule, &model));
            ExpectAs(model, BothPasses(bytes, 97, tiny, rule, &model));
            if (HasFailure()) return;  // one case tells
          }
        }
      }
    }
  }
}

RG_AT_EVERY_LEVEL(BreakMixAtLevel);
