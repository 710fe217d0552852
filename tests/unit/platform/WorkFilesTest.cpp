// The names of the program's own temporary and backup files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/Utf8.h"
#include "platform/WorkFiles.h"

namespace {

TEST(WorkFiles, NamesOfTheForm) {
  struct {
    const char16_t* Name;
    bool Work;
  } cases[] = {
      {u".a.txt.rg-4aibzdiw", true},
      {u".f198.txt.rg-00000000", true},
      {u".x.rg-zzzzzzzz", true},             // the shortest: one character of the name
      {u"..rg-abcdefgh.rg-abcdefgh", true},  // the file's name may itself look like anything
      {u".LIESMICH.rg-a1b2c3d4", true},
      {u"..rg-abcdefgh", false},        // no name between the dot and the marker
      {u"a.txt.rg-4aibzdiw", false},    // no leading dot
      {u".a.txt.rg-4aibzdi", false},    // seven characters
      {u".a.txt.rg-4aibzdiwx", false},  // nine
      {u".a.txt.rg-4AIBZDIW", false},   // capitals are never made
      {u".a.txt.rg-4aib_diw", false},
      {u".a.txt.rg_4aibzdiw", false},
      {u".a.txt.RG-4aibzdiw", false},
      {u".a.txt", false},
      {u"", false},
      {u".", false},
      {u".a.txt.rg-4aibzdi\u00E9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileIO::IsWorkFileName(c.Name), c.Work) << Rtl::TextToUtf8(c.Name);
}

// Every name the saves make is one the walk passes over, a long file name cut short included.
TEST(WorkFiles, MadeNamesAreWorkFileNames) {
  const unsigned char random[FileIO::TagLength] = {0, 35, 36, 71, 200, 255, 9, 10};
  const std::u16string longName(300, u'n');
  for (const std::u16string& base : {std::u16string(u"a.txt"), std::u16string(u"x"), longName}) {
    const std::u16string name = FileIO::NameFor<char16_t>(base, random);
    EXPECT_TRUE(FileIO::IsWorkFileName(name)) << Rtl::TextToUtf8(name);
    EXPECT_EQ(name.substr(1, std::min<size_t>(base.size(), 200)), base.substr(0, 200));
    EXPECT_EQ(name.size(), 1 + std::min<size_t>(base.size(), 200) + 4 + 8);
  }
  EXPECT_EQ(FileIO::NameFor<char>("a.txt", random), ".a.txt.rg-a9a9udjk");
}

}  // namespace
