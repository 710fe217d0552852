// The stream cleaner against the model at the scale where its block cleaner runs for long:
// texts of megabytes whose line breaks, white space and content change inside them, cut into
// the program's own buffers and small ones, and every choice of a few units at the edges of the
// block cleaner's groups of eight blocks. At every vector level.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/unit/CleanModel.h"
#include "tests/unit/cleaning/StreamRuns.h"
#include "tests/unit/VectorLevels.h"

using namespace Cleaning;
using namespace StreamRuns;

namespace {

// A text of about size bytes in stretches, each with its own line break (LF, CR LF or a lone CR)
// and its own kind of white space: single blanks, runs of 1 to 40 blanks, tabs, white at the
// ends of lines, empty and white lines. Between the lines stand pieces put across an edge of a
// block (a multiple of 64 units), where the block cleaner hands over or its groups meet: white
// space up to the edge and a lone CR or another break behind it, a CR LF cut by the edge, white
// space across it, empty lines across it. They come more often around the mebibytes, where the
// program's buffers end. The first break is first. Runs between words are up to longest units
// long: longer than a block, whole blocks of white space stand inside a line.
std::string MixedText(uint32_t seed, size_t size, const std::string& first, unsigned longest = 40) {
  std::mt19937 rng(seed);
  const std::string breaks[] = {"\n", "\r\n", "\r"};
  std::string s, eol = first;
  unsigned style = 0;
  size_t stretchEnd = 0;
  auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  auto word = [&](size_t n) {
    std::string w;
    for (size_t i = 0; i < n; ++i) {
      const unsigned k = pick(100);
      w += k == 0 ? '\x1B' : k == 1 ? '\xE4' : static_cast<char>('a' + pick(26));
    }
    return w;
  };
  auto white = [&](size_t n) {
    std::string w;
    for (size_t i = 0; i < n; ++i) w += style == 2 && pick(3) == 0 ? '\t' : ' ';
    return w;
  };
  auto otherBreak = [&] {
    std::string b;
    do b = breaks[pick(3)];
    while (b == eol);
    return b;
  };
  while (s.size() < size) {
    if (s.size() >= stretchEnd) {
      if (!s.empty()) {
        const unsigned k = pick(20);
        eol = k < 9 ? "\n" : k < 17 ? "\r\n" : "\r";
      }
      style = pick(6);
      stretchEnd = s.size() + 64 + (pick(4) == 0 ? pick(300000) : pick(9000));
    }
    const bool nearBuffers = (s.size() + 4096) % (size_t(1) << 20) < 8192;
    if (pick(100) < (nearBuffers ? 40u : 6u)) {
      // A piece with its unit number pivot at an edge.
      std::string piece;
      size_t pivot = 0;
      const size_t n = 1 + pick(40);
      switch (pick(7)) {
        case 0:  // white space up to the edge, a lone CR behind it
          piece = white(n) + "\r" + word(1 + pick(30)), pivot = n;
          break;
        case 1:  // white space across the edge, then a lone CR
          piece = white(n) + "\r" + word(1 + pick(30)), pivot = pick(static_cast<unsigned>(n));
          break;
        case 2:  // white space up to the edge, another break behind it
          piece = white(n) + otherBreak() + word(1 + pick(30)), pivot = n;
          break;
        case 3:  // a CR LF cut by the edge
          piece = white(pick(3)) + "\r\n" + word(1 + pick(30));
          pivot = piece.find('\n');
          break;
        case 4:  // white space up to the edge, the text's own break behind it
          piece = white(n) + eol + white(pick(3)) + word(1 + pick(30)), pivot = n;
          break;
        case 5: {  // empty lines across the edge, of both kinds
          for (unsigned k = 2 + pick(5); k > 0; --k) piece += pick(4) == 0 ? otherBreak() : eol + white(pick(2));
          piece += word(1 + pick(10));
          pivot = pick(static_cast<unsigned>(piece.size()));
          break;
        }
        default:  // four blanks and more across the edge, content on both sides
          piece = std::string(4 + pick(37), ' ') + word(1 + pick(10)), pivot = pick(4);
          break;
      }
      // Content up to the piece; an edge of a group now and then, counted from the first block.
      const size_t edge = pick(4) == 0 ? 512 : 64;
      size_t at = (s.size() + pivot + 2 + edge - 1) / edge * edge;
      s += word(at - pivot - s.size());
      s += piece + eol;
      continue;
    }
    // A line of the stretch's kind, now and then empty lines or a long one.
    const unsigned k = pick(100);
    if (k < 4) {
      for (unsigned e = 1 + pick(k == 0 ? 200 : 4); e > 0; --e) s += (style == 5 ? white(pick(3)) : "") + eol;
      continue;
    }
    std::string line = style == 4 ? white(1 + pick(8)) : "";
    const size_t words = k < 6 ? 100 + pick(400) : 1 + pick(12);
    for (size_t w = 0; w < words; ++w) {
      // Now and then a run between words longer than a block or two.
      if (w > 0) line += style == 1 || style == 2 ? white(1 + pick(pick(16) == 0 ? 300 : longest)) : " ";
      line += word(1 + pick(10));
    }
    if (style == 3 || k == 99) line += white(1 + pick(k == 99 ? 3000 : 10));
    s += line + eol;
  }
  return s;
}

// The lines of a text, each with its break, rejoined in stretches of LF, CR LF and lone CR, or
// all with the one break only. A lone CR before an empty line's LF makes one CR LF of the two:
// the text stays tidy.
std::string Rebroken(uint32_t seed, const std::string& text, const char* only = nullptr) {
  std::mt19937 rng(seed);
  std::string s, eol = "\n";
  size_t stretchEnd = 0;
  for (size_t from = 0; from < text.size();) {
    const size_t end = text.find_first_of("\r\n", from);
    const size_t next = end == std::string::npos                                              ? text.size()
                        : text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2
                                                                                              : end + 1;
    if (s.size() >= stretchEnd) {
      const unsigned k = rng() % 20;
      eol = only ? only : k < 9 ? "\n" : k < 17 ? "\r\n" : "\r";
      stretchEnd = s.size() + 16 + rng() % (rng() % 8 == 0 ? 100000 : 500);
    }
    s += text.substr(from, (end == std::string::npos ? text.size() : end) - from) +
         (end == std::string::npos ? "" : eol);
    from = next;
  }
  return s;
}

struct TLargeText {
  std::string Name, Bytes;
  CleanModel::TBreakRule Rule;
  CleanModel::TResult Model;
  bool Tidy;
};

// Made and cleaned by the model once for all levels.
const std::vector<TLargeText>& LargeTexts() {
  static const std::vector<TLargeText> texts = [] {
    std::vector<TLargeText> all;
    auto add = [&all](std::string name, std::string bytes, CleanModel::TBreakRule rule, bool tidy) {
      CleanModel::TResult model = CleanModel::Clean(bytes, rule);
      all.push_back({std::move(name), std::move(bytes), rule, std::move(model), tidy});
    };
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const std::string first = seed % 2 ? "\n" : "\r\n";
      const std::string bytes = MixedText(seed, (3u << 20) + 1000 * seed, first);
      add("seed " + std::to_string(seed) + " own break", bytes, CleanModel::FirstBreak, false);
      if (seed <= 2) {
        add("seed " + std::to_string(seed) + " CR LF", bytes, CleanModel::CrLfAlways, false);
        // The cleaned text with its breaks mixed again: no change, whichever break is written.
        const std::string tidy = Rebroken(seed, all.back().Model.Written);
        add("seed " + std::to_string(seed) + " tidy, own break", tidy, CleanModel::FirstBreak, true);
        add("seed " + std::to_string(seed) + " tidy, CR LF", tidy, CleanModel::CrLfAlways, true);
      }
    }
    std::u32string wide;
    for (char c : MixedText(5, 1u << 20, "\n")) wide += static_cast<unsigned char>(c);
    add("seed 5 UTF-16 LE", FileOf(wide, CleanModel::Le), CleanModel::FirstBreak, false);
    add("seed 5 UTF-16 BE, CR LF", FileOf(wide, CleanModel::Be), CleanModel::CrLfAlways, false);
    // A lone CR first: the rest written with it.
    add("seed 6 CR first", MixedText(6, 3u << 20, "\r"), CleanModel::FirstBreak, false);
    // LF text written with CR LF, each kept LF doubled; tidy, it is no change.
    const std::string lf = Rebroken(7, MixedText(7, 3u << 20, "\n"), "\n");
    add("seed 7 LF only, CR LF", lf, CleanModel::CrLfAlways, false);
    add("seed 7 tidy LF only, CR LF", Rebroken(7, all.back().Model.Written, "\n"), CleanModel::CrLfAlways, true);
    // Runs of white space within lines over whole blocks, with content or a break behind them.
    add("seed 9 long runs, own break", MixedText(9, 3u << 20, "\n", 400), CleanModel::FirstBreak, false);
    add("seed 10 long runs, CR LF", MixedText(10, 3u << 20, "\r\n", 400), CleanModel::CrLfAlways, false);
    // CR LF text behind a first LF, written with LF: each kept CR LF loses its CR.
    add("seed 8 CR LF behind a first LF", "a\n" + Rebroken(8, MixedText(8, 3u << 20, "\r\n"), "\r\n"),
        CleanModel::FirstBreak, false);
    std::u32string wideLf;
    for (char c : lf.substr(0, 1u << 20)) wideLf += static_cast<unsigned char>(c);
    add("seed 7 UTF-16 LE LF only, CR LF", FileOf(wideLf, CleanModel::Le), CleanModel::CrLfAlways, false);
    return all;
  }();
  return texts;
}

// Line breaks, tabs and control units written out, for a trace.
std::string Visible(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : c == '\x01' ? "\\x01" : std::string(1, c);
  }
  return out.empty() ? "the end" : out;
}

}  // namespace

class StreamScaleAtLevel : public TEveryLevel {};

// Each text with the program's buffers, read in pieces of a mebibyte and of an odd size, and
// with small buffers, where the block cleaner stops at every buffer's end.
TEST_P(StreamScaleAtLevel, MixedTextsOfMegabytesAsTheModel) {
  TLevelChoice choice(GetParam());
  const TStreamLimits program, small{4096, 8192, 1024}, tiny{256, 512, 64};
  struct TCut {
    const char* Name;
    TStreamLimits Limits;
    size_t Step;
  };
  const TCut cuts[] = {{"program's buffers", program, size_t(1) << 20},
                       {"program's buffers, odd pieces", program, 65537},
                       {"small buffers", small, 4096},
                       {"tiny buffers", tiny, 1000}};
  for (const TLargeText& t : LargeTexts()) {
    ASSERT_EQ(t.Model.Changed, !t.Tidy) << t.Name;
    for (const TCut& cut : cuts) {
      SCOPED_TRACE(std::string(VectorLevelName(GetParam())) + " " + t.Name + ", " + cut.Name);
      ExpectAs(t.Model, BothPasses(t.Bytes, cut.Step, cut.Limits, t.Rule, &t.Model));
    }
  }
}

// Three units on either side of a block edge, each content, blank, LF or CR, in a stretch of
// tidy lines: at the ends of the first and second group of eight blocks (the block cleaner
// takes over behind the first block) and at edges inside a group. LF and CR LF text; in the
// latter the edge at 768 puts the long way's blocks right before a CR LF cut by an edge.
TEST_P(StreamScaleAtLevel, EveryThreeUnitsAroundABlockEdge) {
  TLevelChoice choice(GetParam());
  const char units[] = {'x', ' ', '\n', '\r'};
  for (const std::string eol : {"\n", "\r\n"}) {
    std::string base;
    while (base.size() < 1300) base += "word word  word" + eol;
    for (size_t edge : {576, 640, 768, 1024, 1088}) {
      for (unsigned choice = 0; choice < 4096; ++choice) {
        std::string text = base;
        for (size_t k = 0; k < 6; ++k) text[edge - 3 + k] = units[(choice >> (2 * k)) & 3];
        std::string shown;  // the six units, LF as n, CR as r
        for (size_t k = 0; k < 6; ++k) shown += "x_nr"[(choice >> (2 * k)) & 3];
        SCOPED_TRACE(std::string(VectorLevelName(GetParam())) + (eol.size() == 1 ? " LF" : " CR LF") + " edge " +
                     std::to_string(edge) + " units " + shown);
        const CleanModel::TResult model = CleanModel::Clean(text, CleanModel::FirstBreak);
        ExpectAs(model, BothPasses(text, 1 << 20, {}, CleanModel::FirstBreak, &model));
        if (HasFailure()) return;  // one case tells
      }
    }
  }
}

// A run of white space within a line longer than a block, from every unit of a block on, with
// content, a line break, another run or the text's end behind it: the block cleaner decides it
// by the first block behind the run that holds more.
TEST_P(StreamScaleAtLevel, RunsWithinALineLongerThanABlock) {
  TLevelChoice choice(GetParam());
  std::string base;
  while (base.size() < 1200) base += "word word  word\n";
  for (size_t length : {64, 65, 127, 128, 129, 200, 700}) {
    for (const char* behind : {"x\n", "\n", "\r", "\r\n", "\t \n", "\n\n\n", "", "\x01"}) {
      for (size_t start = 0; start < 64; ++start) {
        std::string run(length, ' ');
        for (size_t k = start % 7; k < length; k += 13) run[k] = '\t';
        std::string text = base;
        text += std::string(64 - (text.size() + 3) % 64 + start, 'w') + "abc" + run + behind;
        if (*behind && start % 2) text += "tail\n";
        SCOPED_TRACE(std::string(VectorLevelName(GetParam())) + " run of " + std::to_string(length) + " from unit " +
                     std::to_string(start) + ", then " + Visible(behind));
        const CleanModel::TResult model = CleanModel::Clean(text, CleanModel::FirstBreak);
        ExpectAs(model, BothPasses(text, 1 << 20, {}, CleanModel::FirstBreak, &model));
        if (HasFailure()) return;  // one case tells
      }
    }
  }
}

// Every choice of three units on either side of a block edge, each planted deep in a stretch
// of tidy lines (gaps of one to three blanks or a tab, single empty lines) 65 to 100 blocks
// long: where LF text keeps block after block whole, the block cleaner takes those blocks by a
// quicker test of its own, and each planted piece is the first block it meets that may need
// more. LF lines, and CR LF lines (whose long tidy stretches go the block loop's way), all the
// cases of a kind in one text of some 20 MiB, with the program's buffers and small ones.
TEST_P(StreamScaleAtLevel, EveryThreeUnitsAroundAnEdgeInTidyStretches) {
  TLevelChoice choice(GetParam());
  std::mt19937 rng(11);
  auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const char* const gaps[] = {" ", " ", " ", "  ", "   ", "\t", " \t"};
  // Six units, or in the last set six pieces of one or two units put with their middle at the
  // edge (so that three CR LF pairs in a row stand at every place around it).
  struct TUnitSet {
    const char* Name;
    const char* Eol;
    const char* Units[4];
  };
  for (const TUnitSet& set : {TUnitSet{"LF, blank, tab", "\n", {"x", " ", "\n", "\t"}},
                              TUnitSet{"LF, blank, CR", "\n", {"x", " ", "\n", "\r"}},
                              TUnitSet{"CR LF, blank, CR", "\r\n", {"x", " ", "\n", "\r"}},
                              TUnitSet{"CR LF, blank, tab, pairs", "\r\n", {"x", " ", "\r\n", "\t"}}}) {
    std::string text;
    std::vector<size_t> edges;
    for (size_t edge = 0; edges.size() < 4096;) {
      edge += 64 * (65 + pick(36));
      while (text.size() < edge + 64) {
        if (pick(12) == 0) text += set.Eol;
        for (unsigned w = 1 + pick(12); w > 0; --w)
          text += std::string(1 + pick(9), static_cast<char>('a' + pick(26))) + (w > 1 ? gaps[pick(7)] : "");
        text += set.Eol;
      }
      edges.push_back(edge);
    }
    for (unsigned choice = 0; choice < 4096; ++choice) {
      std::string piece;
      for (size_t k = 0; k < 6; ++k) piece += set.Units[(choice >> (2 * k)) & 3];
      text.replace(edges[choice] - piece.size() / 2, piece.size(), piece);
    }
    const CleanModel::TResult model = CleanModel::Clean(text, CleanModel::FirstBreak);
    ASSERT_TRUE(model.Changed);
    for (const auto& [name, limits] : {std::pair{"program's buffers", TStreamLimits{}},
                                       std::pair{"small buffers", TStreamLimits{4096, 8192, 1024}}}) {
      SCOPED_TRACE(std::string(VectorLevelName(GetParam())) + " " + set.Name + ", " + name);
      ExpectAs(model, BothPasses(text, 1 << 20, limits, CleanModel::FirstBreak, &model));
    }
  }
}

RG_AT_EVERY_LEVEL(StreamScaleAtLevel);
