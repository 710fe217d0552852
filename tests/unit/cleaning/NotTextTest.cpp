// Which units make a text "not text", in the load's search and in the look ahead for tidy files.
#include <gtest/gtest.h>

#include <string>

#include "base/NotText.h"
#include "cleaning/FirstPass.h"
#include "cleaning/Masks.h"
#include "tests/unit/VectorLevels.h"

namespace {

bool Expected(unsigned unit) {
  return unit <= 0x06 || (unit >= 0x0E && unit <= 0x19) || (unit >= 0x1C && unit <= 0x1F);
}

TEST(NotText, EveryByteAtEveryPlaceOfAVectorAndTheTail) {
  // 200 bytes: three steps of 64 and a tail of 8.
  for (unsigned b = 0; b < 256; ++b) {
    for (size_t at : {size_t(0), size_t(15), size_t(16), size_t(63), size_t(64), size_t(130), size_t(191), size_t(192),
                      size_t(199)}) {
      std::string text(200, 'a');
      text[at] = static_cast<char>(b);
      EXPECT_EQ(NotText::Holds(text.data(), text.size()), Expected(b)) << "byte " << b << " at " << at;
    }
  }
  const std::string clean = "\x07\x08\t\n\x0B\x0C\r\x1A\x1B[31mrot\x1B[0m \x7F\xA0\xFF";
  EXPECT_FALSE(NotText::Holds(clean.data(), clean.size()));
  EXPECT_FALSE(NotText::Holds("", 0));
}

TEST(NotText, Utf16UnitsAreJudgedWholeNotByTheirBytes) {
  for (unsigned u = 0; u < 0x40; ++u) {
    const std::u16string text = u"ab" + std::u16string(1, static_cast<char16_t>(u)) + u"c";
    EXPECT_EQ(NotText::Holds(text.data(), text.size()), Expected(u)) << "unit " << u;
  }
  // Units whose low or high byte would be a control as a byte are ordinary characters.
  const std::u16string wide = u"\u0100\u0401\u1A00\uFF00\u2001\U0001F600";
  EXPECT_FALSE(NotText::Holds(wide.data(), wide.size()));
}

// The first pass knows at the first block that holds such a unit, at every level; after a UTF-16
// mark it judges units, not bytes.
class NotTextAtLevel : public TEveryLevel {};

TEST_P(NotTextAtLevel, FirstPassKnowsAtTheFirstSign) {
  {
    const Cleaning::TVectorLevel path = GetParam();
    struct {
      std::string Start;
      size_t At;
      char Byte;
      bool NotText;
    } cases[] = {
        {"abc", 9, '\0', true},        // a sparse file's first block
        {"abc", 70000, '\x01', true},  // far on, in a later piece
        {"abc", 100, '\x1F', true},
        {" abc", 9, '\x02', true},  // untidy from the first byte, not text all the same
        {"\xEF\xBB\xBF"
         "abc",
         9, '\x03', true},
        {"abc", 100, '\x1B', false},  // ESC, SUB, FF: text
        {"abc", 100, '\x1A', false},
        {"abc", 100, '\x0C', false},
        {"\xFF\xFE"
         "ab",
         9, '\0', false},  // UTF-16 units, not bytes
        {"\xFE\xFF"
         "ab",
         9, '\x05', false},
    };
    for (const auto& c : cases) {
      std::string data = c.Start + std::string(200000, 'x');
      data[c.At] = c.Byte;
      Cleaning::TFirstPass pass;
      size_t fedUpTo = 0;
      for (size_t i = 0; i < data.size() && pass.Loadable(); i += 65536) {
        pass.Feed(data.data() + i, std::min<size_t>(65536, data.size() - i));
        fedUpTo = i + 65536;
      }
      if (c.NotText) {
        EXPECT_FALSE(pass.Loadable()) << c.At << " " << int(c.Byte) << " " << Cleaning::VectorLevelName(path);
        EXPECT_LE(fedUpTo, c.At + 65536) << "nothing more is read";
      } else {
        pass.Finish();
        EXPECT_TRUE(pass.Loadable()) << c.At << " " << int(c.Byte) << " " << Cleaning::VectorLevelName(path);
      }
    }
  }
}

RG_AT_EVERY_LEVEL(NotTextAtLevel);

}  // namespace
