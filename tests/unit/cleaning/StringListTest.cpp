// Cutting a text into lines and joining it again, in byte and in 16-bit units; what a rewrite
// of a taken text writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleaning/FirstPass.h"
#include "cleaning/StringList.h"

namespace {

struct TCutCase {
  const char* Text;
  std::vector<std::string> Lines;
};

const TCutCase CutCases[] = {
    {"", {}},
    {"a", {"a"}},
    {"\r\n", {""}},
    {"\r", {""}},
    {"\n", {""}},
    {"a\r", {"a"}},
    {"a\r\n\r\n", {"a", ""}},
    {"a\n\rb", {"a", "", "b"}},    // LF CR: two breaks
    {"a\r\r\nb", {"a", "", "b"}},  // CR, then CR LF
    {"a\n\r\nb", {"a", "", "b"}},  // LF, then CR LF
    {"\n\n\r\r", {"", "", "", ""}},
    {"a\rb\rc\nd\r\ne\n", {"a", "b", "c", "d", "e"}},
    {"x\ry\n\n\rz\r\n\r", {"x", "y", "", "", "z", ""}},
    {" \t \r\n\x0C", {" \t ", "\x0C"}},
};

template <typename Unit>
std::basic_string<Unit> Widen(const std::string& s) {
  return std::basic_string<Unit>(s.begin(), s.end());
}

template <typename Unit>
void CheckCutting(Cleaning::TUnits units) {
  Cleaning::TStringList list;
  list.SetUnits(units);
  for (const TCutCase& c : CutCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
    const auto text = Widen<Unit>(c.Text);
    list.SetText<Unit>(text);
    ASSERT_EQ(list.Count(), static_cast<int>(c.Lines.size()));
    std::basic_string<Unit> joined;
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list.Strings<Unit>(i), Widen<Unit>(c.Lines[static_cast<size_t>(i)]));
      joined += Widen<Unit>(c.Lines[static_cast<size_t>(i)]) + Widen<Unit>("\r\n");
    }
    EXPECT_EQ(list.Text<Unit>(), joined);
    EXPECT_EQ(list.TextLength(), joined.size());
  }
}

TEST(StringList, CuttingBytes) { CheckCutting<char>(Cleaning::TUnits::Bytes); }
TEST(StringList, CuttingWide) { CheckCutting<char16_t>(Cleaning::TUnits::Utf16LE); }

// The search for the next CR and LF is kept between lines: long stretches with only one kind
// of break, then the other, must still be cut at every break.
TEST(StringList, CuttingAlternatingStretches) {
  std::string text, expected;
  std::vector<std::string> lines;
  for (int block = 0; block < 6; ++block) {
    const char* br = block % 3 == 0 ? "\r" : block % 3 == 1 ? "\n" : "\r\n";
    for (int i = 0; i < 1000; ++i) {
      std::string line = std::to_string(block) + "." + std::to_string(i);
      text += line + br;
      lines.push_back(line);
    }
  }
  Cleaning::TStringList list;
  list.SetText<char>(text);
  ASSERT_EQ(list.Count(), static_cast<int>(lines.size()));
  for (int i = 0; i < list.Count(); ++i) ASSERT_EQ(list.Strings<char>(i), lines[static_cast<size_t>(i)]) << i;
}

// A rewrite ends every line with CR LF, or with the break the text used first (LF when it had
// none), in the text's own units; Text (read), which the comparison uses, keeps CR LF. The mark
// is the file's own.
TEST(StringList, RewriteWritesTheMarkAndTheChosenLineBreak) {
  struct TCase {
    std::string Bytes, CrLf, FirstOfText;
  };
  const TCase cases[] = {
      {"a\nb\r\nc", "a\r\nb\r\nc\r\n", "a\nb\nc\n"},
      {"a\r\nb\nc\r", "a\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n"},
      {"a\rb\nc", "a\r\nb\r\nc\r\n", "a\rb\rc\r"},
      {"a\r", "a\r\n", "a\r"},  // a CR at the very end is a break of its own
      {"\n\r\n", "\r\n\r\n", "\n\n"},
      {"abc", "abc\r\n", "abc\n"},
      {"", "", ""},
      {"\xEF\xBB\xBFx\ry", "\xEF\xBB\xBFx\r\ny\r\n", "\xEF\xBB\xBFx\ry\r"},
      {std::string("\xFF\xFEx\0\r\0\n\0", 8), std::string("\xFF\xFEx\0\r\0\n\0", 8),
       std::string("\xFF\xFEx\0\r\0\n\0", 8)},
      {std::string("\xFE\xFF\0x\0\r", 6), std::string("\xFE\xFF\0x\0\r\0\n", 8), std::string("\xFE\xFF\0x\0\r", 6)},
      // The byte 0D inside the unit U+0D78 is no break; the LF after it is.
      {std::string("\xFE\xFF\x0D\x78\0\n", 6), std::string("\xFE\xFF\x0D\x78\0\r\0\n", 8),
       std::string("\xFE\xFF\x0D\x78\0\n", 6)},
  };
  // One list for all: nothing carries over from the text before.
  Cleaning::TStringList list;
  for (const TCase& c : cases) {
    for (const auto rule : {Cleaning::TBreakRule::CrLf, Cleaning::TBreakRule::FirstOfText}) {
      SCOPED_TRACE(testing::PrintToString(c.Bytes) + (rule == Cleaning::TBreakRule::CrLf ? " CR LF" : " first"));
      Cleaning::TFirstPass pass;
      pass.Feed(c.Bytes.data(), c.Bytes.size());
      pass.Finish();
      ASSERT_TRUE(pass.Loadable());
      std::string bytes = c.Bytes;
      list.Take(bytes, pass, pass.LineBreak(rule));
      std::string written;
      ASSERT_TRUE(list.WriteTo([&written](const char* p, size_t n) {
        written.append(p, n);
        return true;
      }));
      EXPECT_EQ(written, rule == Cleaning::TBreakRule::CrLf ? c.CrLf : c.FirstOfText);
    }
  }
}

}  // namespace
