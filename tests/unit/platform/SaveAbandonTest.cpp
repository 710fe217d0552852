// A save dropped before its commit: the file stays byte for byte as it was and no work file or
// backup stays behind, on both ways of saving, whether the old text was read meanwhile or not.
#include "tests/unit/CleanTestSupport.h"

using namespace CleanTest;

namespace {

TEST(SaveAbandon, FileStaysAsItWasAndNothingStaysBehind) {
  const std::string before = "  eins  \r\nzwei\r\n";
  for (bool twoNames : {false, true}) {
    // Two names: the file is rewritten in place after a copy, which must then be put back.
    SCOPED_TRACE(twoNames ? "rewritten in place" : "replaced by a new file");
    TTempFolder folder;
    const fs::path a = folder.Path() / "a.txt", b = folder.Path() / "b.txt";
    WriteFile(a, before);
    if (twoNames) fs::create_hard_link(a, b);
    FileIO::TReadSource source;
    source.Open(PathText(a));
    bool written = false;
    std::string old(before.size() + 1, '\0');
    {
      FileIO::TSave save;
      save.Begin(PathText(a), source);
      // Part of a new text is out, longer than the old, before it is found not to be written.
      const std::string longer = "neu\r\n" + before + before;
      written = save.Write(longer.data(), longer.size());
      // The old text is still there to be read, whichever way the save took.
      FileIO::TReadSource& from = save.Old();
      from.Seek(0);
      old.resize(from.Read(old.data(), old.size()));
    }
    source.Close();
    EXPECT_TRUE(written);
    EXPECT_EQ(old, before);
    EXPECT_EQ(ReadFile(a), before);
    std::set<std::string> names{"a.txt"};
    if (twoNames) {
      EXPECT_EQ(ReadFile(b), before);
      names.insert("b.txt");
    }
    EXPECT_EQ(Names(folder.Path()), names);
  }
}

}  // namespace
