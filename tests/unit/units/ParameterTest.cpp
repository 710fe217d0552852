#include <gtest/gtest.h>

#include <climits>

#include "base/Utf8.h"
#include "platform/CommandLine.h"
#include "platform/Rtl.h"
#include "units/NbParameter.h"

using NbParameter::TParamClass;
using Platform::SplitCommandLine;
using TStyle = TParamClass::TStyle;

namespace {

std::string Show(const std::vector<TText>& items) {
  std::string s;
  for (const auto& i : items) s += "[" + Rtl::TextToUtf8(i) + "]";
  return s;
}

NbUtils::TCharSet Set(std::u16string_view chars) {
  NbUtils::TCharSet set;
  for (char16_t c : chars) set.set(c);
  return set;
}

struct TSplit {
  std::vector<TText> Dateien, Parameter;
};

TSplit Split(const std::vector<TText>& args, TStyle style, std::u16string_view set, bool upper = true) {
  TParamClass p(Set(set), upper, args, style);
  TSplit r;
  for (int i = 1; i <= p.DateienCount(); ++i) r.Dateien.push_back(p.Dateien(i));
  for (int i = 1; i <= p.ParameterCount(); ++i) r.Parameter.push_back(p.Parameter(i));
  return r;
}

}  // namespace

// Command-line text -> arguments, element 0 being the program's path.
TEST(SplitCommandLine, WindowsRulesWithoutEscapes) {
  struct {
    TText Line;
    std::vector<TText> Args;
  } cases[] = {
      {u"prog a.txt   /v", {u"prog", u"a.txt", u"/v"}},
      {u"prog \"C:\\Meine Daten\\*.txt\" /v", {u"prog", u"C:\\Meine Daten\\*.txt", u"/v"}},
      {u"prog C:\\Meine\" \"Daten\\*.txt", {u"prog", u"C:\\Meine Daten\\*.txt"}},
      // A backslash is text, also before a quote: the quote still closes the stretch.
      {u"prog \"C:\\Daten\\\"", {u"prog", u"C:\\Daten\\"}},
      {u"prog \"C:\\Daten\\\" /v", {u"prog", u"C:\\Daten\\", u"/v"}},
      {u"prog a\\\\\"b c\"", {u"prog", u"a\\\\b c"}},
      {u"prog \"\" a.txt", {u"prog", u"a.txt"}},
      {u"prog \"\"\"\" a.txt \"\"", {u"prog", u"a.txt"}},
      {u"prog \"\"a.txt", {u"prog", u"a.txt"}},
      {u"prog \"a.txt /v\"", {u"prog", u"a.txt /v"}},
      {u"prog \"   \"", {u"prog", u"   "}},
      {u"prog \"a.txt", {u"prog", u"a.txt"}},
      {u"prog a\"\"b \"x\"\"y z\"", {u"prog", u"ab", u"xy z"}},
      // Every code unit up to U+0020 separates outside quotes and belongs inside them.
      {u"prog\ta.txt\r\n\x01/v\x1f", {u"prog", u"a.txt", u"/v"}},
      {u"prog \"a\tb\"", {u"prog", u"a\tb"}},
      // A lone quote at the very end gives the one empty argument, which ends the list.
      {u"prog a.txt \"", {u"prog", u"a.txt"}},
      {u"\"C:\\Program Files\\Randglatt.exe\" *.txt", {u"C:\\Program Files\\Randglatt.exe", u"*.txt"}},
      {u"   prog   ", {u"prog"}},
      {u"", {}},
      {u"  \"\"  ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(SplitCommandLine(c.Line)), Show(c.Args)) << Rtl::TextToUtf8(c.Line);
  }
}

// Arguments -> Dateien and Parameter, Windows style, the slash as switch character, upper-casing on.
TEST(ParamClass, WindowsStyleTable) {
  struct {
    std::vector<TText> Args;
    std::vector<TText> Dateien, Parameter;
  } cases[] = {
      {{u"file.txt", u"/v"}, {u"file.txt"}, {u"/V"}},
      {{u"a.txt/v/x"}, {u"a.txt"}, {u"/V", u"/X"}},
      {{u"/"}, {}, {u"/"}},
      {{u"//x"}, {}, {u"/", u"/X"}},
      {{u"x/"}, {u"x"}, {u"/"}},
      {{u"   "}, {}, {}},
      {{u"a.txt /v"}, {u"a.txt"}, {u"/V"}},
      {{u"/v a.txt"}, {}, {u"/V a.txt"}},
      {{u"/?", u"/hilfe"}, {}, {u"/?", u"/Hilfe"}},
      {{u"C:/Daten/a.txt"}, {u"C:"}, {u"/Daten", u"/A.txt"}},
      {{u"C:\\Meine Daten\\*.txt", u"/V"}, {u"C:\\Meine Daten\\*.txt"}, {u"/V"}},
      {{u"a.txt", u"b.txt"}, {u"a.txt", u"b.txt"}, {}},
      {{}, {}, {}},
      // Trimming takes every code unit up to U+0020 on both sides of a switch character.
      {{u"\ta.txt\t/v\r\n/x "}, {u"a.txt"}, {u"/V", u"/X"}},
      {{u"/ v"}, {}, {u"/ v"}},
      // Switch mode starts afresh with every argument.
      {{u"/v", u"a.txt"}, {u"a.txt"}, {u"/V"}},
      // Only codes below 256 can be switch characters: U+012F has the slash's low byte.
      {{u"a\u012Fb", u"\uFF0Fc"}, {u"a\u012Fb", u"\uFF0Fc"}, {}},
  };
  for (const auto& c : cases) {
    TSplit r = Split(c.Args, TStyle::Windows, u"/");
    EXPECT_EQ(Show(r.Dateien), Show(c.Dateien)) << Show(c.Args);
    EXPECT_EQ(Show(r.Parameter), Show(c.Parameter)) << Show(c.Args);
  }
}

TEST(ParamClass, UpperCasingOffAndOtherSets) {
  TSplit off = Split({u"file.txt", u"/v", u"/hilfe"}, TStyle::Windows, u"/", false);
  EXPECT_EQ(Show(off.Dateien), "[file.txt]");
  EXPECT_EQ(Show(off.Parameter), "[/v][/hilfe]");

  // An empty set: every argument that is not blank is one file argument, trimmed.
  TSplit none = Split({u" a.txt/v ", u"/x", u"  ", u"-y"}, TStyle::Windows, u"");
  EXPECT_EQ(Show(none.Dateien), "[a.txt/v][/x][-y]");
  EXPECT_TRUE(none.Parameter.empty());

  // Several switch characters; each starts its own switch.
  TSplit two = Split({u"a-b/c"}, TStyle::Windows, u"/-");
  EXPECT_EQ(Show(two.Dateien), "[a]");
  EXPECT_EQ(Show(two.Parameter), "[-B][/C]");

#ifdef _WIN32
  // Beyond a to z the system's case tables decide.
  EXPECT_EQ(Show(Split({u"/\u00E4x"}, TStyle::Windows, u"/").Parameter), "[/\u00C4x]");
#endif
}

TEST(ParamClass, IndexOutOfRangeGivesEmptyText) {
  TParamClass p(Set(u"/"), true, {u"a.txt", u"/v"}, TStyle::Windows);
  ASSERT_EQ(p.DateienCount(), 1);
  ASSERT_EQ(p.ParameterCount(), 1);
  for (int index : {0, -1, 2, INT_MIN, INT_MAX}) {
    EXPECT_EQ(p.Dateien(index), u"") << index;
    EXPECT_EQ(p.Parameter(index), u"") << index;
  }
  EXPECT_EQ(p.Dateien(1), u"a.txt");
  EXPECT_EQ(p.Parameter(1), u"/V");

  TParamClass empty(Set(u"/"), true, {}, TStyle::Windows);
  EXPECT_EQ(empty.DateienCount(), 0);
  EXPECT_EQ(empty.ParameterCount(), 0);
  for (int index : {-1, 0, 1, 2}) {
    EXPECT_EQ(empty.Dateien(index), u"");
    EXPECT_EQ(empty.Parameter(index), u"");
  }
}

// The POSIX convention: a switch is a whole argument that begins with the dash.
TEST(ParamClass, PosixStyleTable) {
  struct {
    std::vector<TText> Args;
    std::vector<TText> Dateien, Parameter;
  } cases[] = {
      {{u"file.txt", u"-v"}, {u"file.txt"}, {u"-V"}},
      {{u"-h"}, {}, {u"-H"}},
      {{u"-?"}, {}, {u"-?"}},
      {{u"--help"}, {}, {u"-H"}},
      {{u"--HELP"}, {}, {u"--HELP"}},
      {{u"my-notes.txt"}, {u"my-notes.txt"}, {}},
      {{u"a.txt-v-x"}, {u"a.txt-v-x"}, {}},
      {{u"-v-x"}, {}, {u"-V-x"}},
      {{u"-verbose"}, {}, {u"-Verbose"}},
      {{u"-"}, {}, {u"-"}},
      {{u"--", u"-v"}, {u"-v"}, {}},
      {{u"-v", u"--", u"-h", u"--", u"x"}, {u"-h", u"--", u"x"}, {u"-V"}},
      {{u"--"}, {}, {}},
      // An argument is a name as delivered: one item, blanks and control characters at its
      // ends included; only an empty one names nothing.
      {{u"-v a.txt "}, {}, {u"-V a.txt "}},
      {{u" a b.txt -v"}, {u" a b.txt -v"}, {}},
      {{u"   "}, {u"   "}, {}},
      {{u"x.txt "}, {u"x.txt "}, {}},
      {{u"\tt.txt"}, {u"\tt.txt"}, {}},
      {{u"x.txt\r\n", u"\x01y.txt\x1f"}, {u"x.txt\r\n", u"\x01y.txt\x1f"}, {}},
      {{u" -v"}, {u" -v"}, {}},
      {{u"-v\t"}, {}, {u"-V\t"}},
      {{u"--", u" x.txt", u"-v ", u"\t"}, {u" x.txt", u"-v ", u"\t"}, {}},
      {{u"a.txt ", u"-v", u" a.txt", u"a.txt"}, {u"a.txt ", u" a.txt", u"a.txt"}, {u"-V"}},
      {{u""}, {}, {}},
      {{u"", u"a.txt", u""}, {u"a.txt"}, {}},
      // Only "--" itself ends the switches.
      {{u"-- ", u" --", u"-v"}, {u" --"}, {u"-- ", u"-V"}},
      // The slash and the backslash are path characters.
      {{u"/tmp/a.txt", u"C:\\x"}, {u"/tmp/a.txt", u"C:\\x"}, {}},
      {{u"a.txt", u"b.txt"}, {u"a.txt", u"b.txt"}, {}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    TSplit r = Split(c.Args, TStyle::Posix, u"-");
    EXPECT_EQ(Show(r.Dateien), Show(c.Dateien)) << Show(c.Args);
    EXPECT_EQ(Show(r.Parameter), Show(c.Parameter)) << Show(c.Args);
  }

  // Without the dash in the set, "--" and "--help" are ordinary arguments.
  TSplit slash = Split({u"--", u"--help", u"/v"}, TStyle::Posix, u"/");
  EXPECT_EQ(Show(slash.Dateien), "[--][--help]");
  EXPECT_EQ(Show(slash.Parameter), "[/V]");
}
