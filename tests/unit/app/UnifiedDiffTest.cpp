// The unified diff of a text before and after the cleaning, compared exactly: hunks, context,
// line breaks as patch cuts lines, missing last breaks, names. Whether patch makes the new text
// from it is shown end to end over many generated texts.
#include <gtest/gtest.h>

#include <string>

#include "app/UnifiedDiff.h"

namespace {

const std::string Head = "--- f.txt\t\n+++ f.txt\t\n";

struct TCase {
  const char* Name;
  std::string Before, After, Diff;  // Diff without the two header lines; empty: no diff at all
};

TEST(UnifiedDiff, HunksOfCleanedTexts) {
  const std::string twelve = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n";
  const TCase cases[] = {
      {"equal texts", "a\n", "a\n", ""},
      {"one line in place", " a \n", "a\n", "@@ -1 +1 @@\n- a \n+a\n"},
      // Context: three lines before and after; white lines dropped after a kept empty one.
      {"dropped empty lines", "a\nb\nc\nd\n\n\n\ne\nf\ng\nh\n", "a\nb\nc\nd\n\ne\nf\ng\nh\n",
       "@@ -3,8 +3,6 @@\n c\n d\n \n-\n-\n e\n f\n g\n"},
      // Two changes with six kept lines between them share a hunk, with seven they do not.
      {"six kept lines between", " 1\n2\n3\n4\n5\n6\n7\n 8\n", "1\n2\n3\n4\n5\n6\n7\n8\n",
       "@@ -1,8 +1,8 @@\n- 1\n+1\n 2\n 3\n 4\n 5\n 6\n 7\n- 8\n+8\n"},
      {"seven kept lines between", " 1\n2\n3\n4\n5\n6\n7\n8\n 9\n", "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
       "@@ -1,4 +1,4 @@\n- 1\n+1\n 2\n 3\n 4\n@@ -6,4 +6,4 @@\n 6\n 7\n 8\n- 9\n+9\n"},
      {"leading white lines go", "\n \n" + twelve, twelve, "@@ -1,5 +1,3 @@\n-\n- \n 1\n 2\n 3\n"},
      {"trailing white lines go", twelve + "\t\n\n", twelve, "@@ -10,5 +10,3 @@\n 10\n 11\n 12\n-\t\n-\n"},
      // A last line without a break gets one, and patch is told which side lacks it.
      {"last break added", "a\nb ", "a\nb\n", "@@ -1,2 +1,2 @@\n a\n-b \n\\ No newline at end of file\n+b\n"},
      {"last line kept without a break", " a\nb", "a\nb\n",
       "@@ -1,2 +1,2 @@\n- a\n-b\n\\ No newline at end of file\n+a\n+b\n"},
      // patch cuts lines at LF alone: a text of CR breaks is one line to it.
      {"CR breaks", "a \rb\r", "a\rb\r",
       "@@ -1 +1 @@\n-a \rb\r\n\\ No newline at end of file\n+a\rb\r\n\\ No newline at end of file\n"},
      {"CR LF kept", " a\r\nb\r\n", "a\r\nb\r\n", "@@ -1,2 +1,2 @@\n- a\r\n+a\r\n b\r\n"},
      // A lone CR inside an LF text is a break to the cleaning, not to patch.
      {"lone CR in an LF text", "a\nb \rc\nd\n", "a\nb\nc\nd\n", "@@ -1,3 +1,4 @@\n a\n-b \rc\n+b\n+c\n d\n"},
      {"white only", " \n\t\n", "", "@@ -1,2 +0,0 @@\n- \n-\t\n"},
      {"mark kept", "\xEF\xBB\xBF a\n",
       "\xEF\xBB\xBF"
       "a\n",
       "@@ -1 +1 @@\n-\xEF\xBB\xBF a\n+\xEF\xBB\xBF"
       "a\n"},
      // Not what the cleaning makes: one hunk over everything, which patch applies as well.
      {"not of the cleaning's shape", "a\n", "a\n\nb\n", "@@ -1 +1,3 @@\n-a\n+a\n+\n+b\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(UnifiedDiff::Of("f.txt", c.Before, c.After), c.Diff.empty() ? "" : Head + c.Diff);
  }
}

TEST(UnifiedDiff, HeaderNames) {
  EXPECT_EQ(UnifiedDiff::HeaderName("sub/a b.txt"), "sub/a b.txt");
  EXPECT_EQ(UnifiedDiff::HeaderName("gr\xC3\xBC\xFF.txt"), "gr\xC3\xBC\xFF.txt");
  EXPECT_EQ(UnifiedDiff::HeaderName("a\"b\\c\td\ne\x01.txt"), "\"a\\\"b\\\\c\\td\\ne\\001.txt\"");
  // Blanks at either end, which patch would drop: quoted; inside the name, or of a folder: as they are.
  EXPECT_EQ(UnifiedDiff::HeaderName(" a.txt"), "\" a.txt\"");
  EXPECT_EQ(UnifiedDiff::HeaderName("a.txt "), "\"a.txt \"");
  EXPECT_EQ(UnifiedDiff::HeaderName(" "), "\" \"");
  EXPECT_EQ(UnifiedDiff::HeaderName("sub / a.txt"), "sub / a.txt");
  EXPECT_EQ(UnifiedDiff::Of("x\ty", "a \n", "a\n"), "--- \"x\\ty\"\t\n+++ \"x\\ty\"\t\n@@ -1 +1 @@\n-a \n+a\n");
}

}  // namespace
