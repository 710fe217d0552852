// A producer that abandons a save: the file stays byte for byte as it was, no work file or
// backup stays behind, and the abandonment reaches the caller, on both ways of saving.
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
    bool produced = false;
    EXPECT_THROW(FileIO::ReplaceFileContent(PathText(a), source,
                                            [&produced](const FileIO::TSink& sink, FileIO::TReadSource&) -> bool {
                                              // Part of a new text is out before the producer
                                              // finds that it must not be written.
                                              produced = sink("neu\r\n", 5);
                                              throw FileIO::ESaveAbandoned();
                                            }),
                 FileIO::ESaveAbandoned);
    source.Close();
    EXPECT_TRUE(produced);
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
