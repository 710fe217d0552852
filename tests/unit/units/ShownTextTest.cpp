// Texts the console shows that come from outside: file names and arguments, system texts.
#include <gtest/gtest.h>

#include "base/Utf8.h"
#include "units/NbKonsole.h"

namespace {

TEST(ShownName, ControlCharactersBecomeQuestionMarks) {
  struct TCase {
    TText Name, Posix;
  };
  const TCase cases[] = {
      {u"/a/b c.txt", u"/a/b c.txt"},
      {u"c\x1B[2Jd.txt", u"c?[2Jd.txt"},
      {u"zwei\nZeilen\r.txt", u"zwei?Zeilen?.txt"},
      {u"\x01\x1F\x7F\x80\x9F", u"?????"},
      {u"\t", u"?"},
      // Printable neighbours stay: blank, tilde, U+00A0, umlauts, U+FFFD.
      {u" ~\u00A0\u00E4\u00DF\uFFFD", u" ~\u00A0\u00E4\u00DF\uFFFD"},
      // Raw bytes of a name that is no UTF-8: 80..9F are C1 controls, the rest stays a byte.
      {u"x\xDC9By\xDC80\xDC9F\xDCA0\xDCFF", u"x?y??\xDCA0\xDCFF"},
      // A pair of surrogates whose low half lies in the range of raw bytes is a character.
      {u"\U0001F600", u"\U0001F600"},
      {u"", u""},
  };
  for (const TCase& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(NbKonsole::ShownName(c.Name), c.Name);
#else
    EXPECT_EQ(NbKonsole::ShownName(c.Name), c.Posix);
#endif
  }
}

TEST(SystemText, DecodedAsUtf8WithInvalidBytesReplaced) {
  struct TCase {
    std::string Bytes;
    TText Text;
  };
  const TCase cases[] = {
      {"Keine Berechtigung", u"Keine Berechtigung"},
      {"Datei oder Verzeichnis nicht gefunden: \xC3\xA4", u"Datei oder Verzeichnis nicht gefunden: \u00E4"},
      {"a\xFF"
       "b",
       u"a\uFFFD"
       "b"},
      {"\xC3", u"\uFFFD"},            // cut short
      {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"", u""},
  };
  for (const TCase& c : cases) EXPECT_EQ(Rtl::SystemTextToText(c.Bytes), c.Text) << c.Bytes;
}

}  // namespace
