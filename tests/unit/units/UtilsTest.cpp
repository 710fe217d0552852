// German letters for OEM consoles and the locale name adjustments.
#include <gtest/gtest.h>

#include <vector>

#include "platform/FormatSettings.h"
#include "platform/Platform.h"
#include "units/NbUtils.h"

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

namespace {
Rtl::TFormatSettings Settings(const std::vector<TText>& shortMonths, const std::vector<TText>& longMonths,
                              const std::vector<TText>& shortDays) {
  Rtl::TFormatSettings s;
  for (size_t i = 0; i < 12; ++i) {
    s.ShortMonthNames[i] = shortMonths[i];
    s.LongMonthNames[i] = longMonths[i];
  }
  for (size_t i = 0; i < 7; ++i) {
    s.ShortDayNames[i] = shortDays[i];
    s.LongDayNames[i] = u"Tag";
  }
  return s;
}

const std::vector<TText> GermanShort = {u"Jan", u"Feb", u"Mrz", u"Apr", u"Mai", u"Jun",
                                        u"Jul", u"Aug", u"Sep", u"Okt", u"Nov", u"Dez"};
const std::vector<TText> GermanLong = {u"Januar", u"Februar", u"M\u00E4rz", u"April",   u"Mai",      u"Juni",
                                       u"Juli",   u"August",  u"September", u"Oktober", u"November", u"Dezember"};
const std::vector<TText> GermanDays = {u"So.", u"Mo.", u"Di.", u"Mi.", u"Do.", u"Fr.", u"Sa."};

template <size_t N>
std::vector<TText> Names(const TText (&a)[N]) {
  return std::vector<TText>(a, a + N);
}
}  // namespace

TEST(AdjustNames, GermanLocale) {
  auto s = Settings(GermanShort, GermanLong, GermanDays);
  AdjustDayNames(s);
  AdjustMonthNames(s);
  EXPECT_EQ(Names(s.ShortDayNames), (std::vector<TText>{u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"}));
  EXPECT_EQ(Names(s.ShortMonthNames), (std::vector<TText>{u"J\u00E4n", u"Feb", u"M\u00E4r", u"Apr", u"Mai", u"Jun",
                                                          u"Jul", u"Aug", u"Sep", u"Okt", u"Nov", u"Dez"}));
  auto wantLong = GermanLong;
  wantLong[0] = u"J\u00E4nner";
  EXPECT_EQ(Names(s.LongMonthNames), wantLong);
  for (const auto& d : s.LongDayNames) EXPECT_EQ(d, u"Tag");
}

TEST(AdjustNames, EnglishLocale) {
  auto s = Settings({u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"},
                    {u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August", u"September",
                     u"October", u"November", u"December"},
                    {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"});
  auto before = s;
  AdjustDayNames(s);
  AdjustMonthNames(s);
  EXPECT_EQ(s.ShortMonthNames[0], u"J\u00E4n");
  for (int i = 1; i < 12; ++i) EXPECT_EQ(s.ShortMonthNames[i], before.ShortMonthNames[i]);
  EXPECT_EQ(Names(s.LongMonthNames), Names(before.LongMonthNames));
  EXPECT_EQ(Names(s.ShortDayNames), Names(before.ShortDayNames));
}

TEST(AdjustNames, DayNameEdges) {
  auto s = Settings(GermanShort, GermanLong, {u"", u".", u"Mo..", u"Di. ", u"Mi", u".Do", u"Fr\u3002"});
  AdjustDayNames(s);
  EXPECT_EQ(Names(s.ShortDayNames), (std::vector<TText>{u"", u"", u"Mo.", u"Di. ", u"Mi", u".Do", u"Fr\u3002"}));
}

// Any letter case matches; every other form is left alone; each short name is looked at.
TEST(AdjustNames, MonthNameEdges) {
  auto s = Settings(
      {u"jan", u"MRZ", u"Jan.", u"J\u00E4n", u"mRz", u"Mrz.", u"JAN", u"", u"Ja", u"Janu", u"Mrz", u"M\u00E4r"},
      {u"Jan", u"JANUARY", u"januar", u"Januar", u"JANUAR", u"", u"x", u"x", u"x", u"x", u"x", u"x"}, GermanDays);
  AdjustMonthNames(s);
  EXPECT_EQ(Names(s.ShortMonthNames),
            (std::vector<TText>{u"J\u00E4n", u"M\u00E4r", u"Jan.", u"J\u00E4n", u"M\u00E4r", u"Mrz.", u"J\u00E4n", u"",
                                u"Ja", u"Janu", u"M\u00E4r", u"M\u00E4r"}));
  // Only the first long name that matches changes.
  EXPECT_EQ(Names(s.LongMonthNames), (std::vector<TText>{u"Jan", u"JANUARY", u"J\u00E4nner", u"Januar", u"JANUAR", u"",
                                                         u"x", u"x", u"x", u"x", u"x", u"x"}));
}

// The unit's start-up works on the process-wide settings.
TEST(AdjustNames, StartUpAdjustsTheProcessSettings) {
  Rtl::TFormatSettings saved = Rtl::FormatSettings;
  Rtl::FormatSettings = Settings(GermanShort, GermanLong, GermanDays);
  NbUtils::Initialize();
  Rtl::TFormatSettings got = Rtl::FormatSettings;
  Rtl::FormatSettings = saved;
  EXPECT_EQ(got.ShortDayNames[0], u"So");
  EXPECT_EQ(got.ShortMonthNames[2], u"M\u00E4r");
  EXPECT_EQ(got.LongMonthNames[0], u"J\u00E4nner");
}
