// German letters for OEM consoles.
#include <gtest/gtest.h>

#include "NbUtils.h"
#include "Platform.h"

using namespace NbUtils;

TEST(ToOemLetters, Grusse) {
  TText oem = ToOemLetters(u"Gr\u00FC\u00DFe");
  EXPECT_EQ(oem, (TText{u'G', u'r', 0x0081, 0x00E1, u'e'}));
#ifdef _WIN32
  // Through the platform's own table for code page 1252.
  EXPECT_EQ(Platform::EncodeText(oem, 1252), "\x47\x72\x81\xE1\x65");
#endif
}

TEST(ToOemLetters, EveryLetterWhereverItStands) {
  struct TCase {
    TText In, Want;
  };
  const TCase cases[] = {
      {u"", u""},
      {u"Strasse 12, ok?", u"Strasse 12, ok?"},
      {u"\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC\u00DF", u"\u017D\u2122\u0161\u201E\u201D\u0081\u00E1"},
      {u"\u00E4\u00E4x\u00E4", u"\u201E\u201Ex\u201E"},
      {u"\u00DF\u00C4\u00DF", u"\u00E1\u017D\u00E1"},
      // Look-alikes and other accented letters stay.
      {u"\u00E0\u00C5\u00F8\u00FF\u1E9E", u"\u00E0\u00C5\u00F8\u00FF\u1E9E"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToOemLetters(c.In), c.Want);
}

#ifdef _WIN32
// The bytes in code page 1252 are those of the letters in code page 850.
TEST(ToOemLetters, CodePage1252BytesAreTheOemBytes) {
  TText letters(GermanLetters);
  EXPECT_EQ(Platform::EncodeText(ToOemLetters(letters), 1252), Platform::EncodeText(letters, 850));
  EXPECT_EQ(Platform::EncodeText(ToOemLetters(letters), 1252), "\x8E\x99\x9A\x84\x94\x81\xE1");
}
#endif
