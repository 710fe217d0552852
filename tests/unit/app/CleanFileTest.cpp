// CleanFile on real files: outcome line, counters and the file's bytes afterwards.
#include "tests/unit/CleanTestSupport.h"

using namespace CleanTest;

namespace {

const std::string Bom8 = "\xEF\xBB\xBF";
const std::string BomLE = "\xFF\xFE";
const std::string BomBE = "\xFE\xFF";

std::string LE(std::u16string_view s) { return Utf16(s, true); }
std::string BE(std::u16string_view s) { return Utf16(s, false); }

struct TCase {
  const char* Name;
  std::string Before;
  std::string After;  // the file's bytes afterwards
  bool Changed;
};

TCase Kept(const char* name, std::string bytes) { return {name, bytes, bytes, false}; }
TCase Rewritten(const char* name, std::string before, std::string after) { return {name, before, after, true}; }
// Where the file's own line break is kept (POSIX) the bytes differ from the CR LF of Windows.
TCase Rewritten(const char* name, std::string before, [[maybe_unused]] std::string windows,
                [[maybe_unused]] std::string posix) {
#ifdef _WIN32
  return {name, before, windows, true};
#else
  return {name, before, posix, true};
#endif
}

std::vector<TCase> Cases() {
  return {
      // Line breaks alone never make a file change.
      Kept("lf_only", "a\nb\n"),
      Kept("cr_only", "a\rb\r"),
      Kept("mixed_breaks_last_without", "a\r\nb\nc\rd"),
      Kept("lf_cr_is_two_breaks", "a\n\rb"),
      Kept("one_clean_line_without_break", "abc"),
      Kept("single_empty_line_between", "a\r\n\r\nb\r\n"),
      Kept("two_and_three_blanks_inside", "a  b   c\r\n"),
      Kept("tab_inside", "a\tb\r\n"),
      Kept("empty", ""),
      Kept("utf8_mark_only", Bom8),
      Kept("utf16le_mark_only", BomLE),
      Kept("utf16be_mark_only", BomBE),
      Kept("nbsp_and_del_are_no_white",
           "\xA0"
           "a\x7F\r\n"),
      Kept("utf16_nbsp_ideographic_space", BomLE + LE(u"\u00A0a\u3000\r\n")),
      Kept("utf16be_lf", BomBE + BE(u"a\nb")),
      Kept("latin1_clean",
           "Gr\xFC\xDF"
           "e\r\n"),
      Kept("short_utf8_mark_is_ansi", "\xEF\xBB"),

      // Rewritten files get a line break after every line, the last one too: on Windows CR LF,
      // elsewhere the file's first break (LF when it has none).
      Rewritten("lf_file_rewritten", "  a\nb\nc", "a\r\nb\r\nc\r\n", "a\nb\nc\n"),
      Rewritten("cr_file_rewritten", "a \rb\rc", "a\r\nb\r\nc\r\n", "a\rb\rc\r"),
      Rewritten("lf_cr_file_rewritten", "a \n\rb", "a\r\n\r\nb\r\n", "a\n\nb\n"),
      Rewritten("cr_then_lf_file_rewritten", " a\rb\nc\r\n", "a\r\nb\r\nc\r\n", "a\rb\rc\r"),
      Rewritten("crlf_then_lf_file_rewritten", "a\r\nb \nc", "a\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n"),
      Rewritten("blanks_around_abc", "  abc  ", "abc\r\n", "abc\n"),
      Rewritten("tabs_at_ends", "\tabc\t\r\n\ta\tb\t", "abc\r\na\tb\r\n"),
      // The controls that text may hold are white space at a line's ends and stay inside it;
      // ESC is content, so a colour sequence at a line's start or end stays whole.
      Rewritten("text_controls_trimmed",
                "\x0C"
                "abc\x07\r\n\x1B x\x0B\x1A",
                "abc\r\n\x1B x\r\n"),
      Rewritten("colour_sequences_whole", " \x1B[31mrot\x1B[0m \r\n\t\x1B\r\n", "\x1B[31mrot\x1B[0m\r\n\x1B\r\n"),
      Kept("text_controls_inside", "a\x07\x08\tb\x0B\x0C\x1A\x1B[1mc\r\n"),
      Kept("utf16_text_controls_inside", BomLE + LE(u"a\x07\x08\tb\x0B\x0C\x1A\x1B[1mc\r\n")),
      Rewritten("dos_end_mark_after_last_line", "a \r\nb\r\n\x1A", "a\r\nb\r\n"),
      Rewritten("runs_of_4_5_8_blanks", "a    b     c        d   e\r\n", "a   b   c   d   e\r\n"),
      Rewritten("run_of_9_and_tab_split", "a         b \t    c", "a   b \t   c\r\n", "a   b \t   c\n"),
      Rewritten("white_only", " \t\r\n  \r\n\t\n", ""),
      Rewritten("white_only_utf8", Bom8 + " \r\n\t ", Bom8),
      Rewritten("white_only_utf16le", BomLE + LE(u" \r\n\t"), BomLE),
      Rewritten("white_only_utf16be", BomBE + BE(u"\n "), BomBE),
      Rewritten("breaks_only", "\r\n\n\r", ""),
      Rewritten("leading_trailing_empty_lines", "\r\n\r\na\r\n\r\n\r\n", "a\r\n"),
      Rewritten("empty_line_runs", "a\r\n\r\n\r\n\r\nb\r\n\r\n\r\nc", "a\r\n\r\nb\r\n\r\nc\r\n"),
      Rewritten("white_lines_in_a_run", "a\r\n \r\n\t\r\n  \t \r\nb\r\n", "a\r\n\r\nb\r\n"),
      Rewritten("white_line_after_trailing_text", "a\r\n  \r\n", "a\r\n"),
      Rewritten("utf8_keeps_mark", Bom8 + "  \xC3\xA4    \xE2\x82\xAC  \r\n", Bom8 + "\xC3\xA4   \xE2\x82\xAC\r\n"),
      Rewritten("utf16le_keeps_mark", BomLE + LE(u"  \u00E4 x    y\n\n\n z"), BomLE + LE(u"\u00E4 x   y\r\n\r\nz\r\n"),
                BomLE + LE(u"\u00E4 x   y\n\nz\n")),
      Rewritten("utf16be_keeps_mark", BomBE + BE(u"\u20AC    \u4E2D \r"), BomBE + BE(u"\u20AC   \u4E2D\r\n"),
                BomBE + BE(u"\u20AC   \u4E2D\r")),
      Rewritten("utf16le_crlf_kept", BomLE + LE(u" a\r\nb"), BomLE + LE(u"a\r\nb\r\n")),
      // A break byte inside a wider unit is no line break.
      Rewritten("utf16le_unit_holding_lf_byte", BomLE + LE(u" \u0A0D\u0D0A\nx"), BomLE + LE(u"\u0A0D\u0D0A\r\nx\r\n"),
                BomLE + LE(u"\u0A0D\u0D0A\nx\n")),
      Rewritten("utf16_pairs_and_lone_surrogates_kept", BomLE + LE(u"\U0001F600    \xD800 "),
                BomLE + LE(u"\U0001F600   \xD800\r\n"), BomLE + LE(u"\U0001F600   \xD800\n")),
      Rewritten("ansi_gets_no_mark",
                "  Gr\xFC\xDF"
                "e     Stra\xDF"
                "e  ",
                "Gr\xFC\xDF"
                "e   Stra\xDF"
                "e\r\n",
                "Gr\xFC\xDF"
                "e   Stra\xDF"
                "e\n"),
      // Bytes that are no valid UTF-8 travel through unchanged in a file without a mark.
      Rewritten("invalid_utf8_without_mark", "x \xC3\x28    \xED\xA0\x80 \xC0\xAF\xFF\n",
                "x \xC3\x28   \xED\xA0\x80 \xC0\xAF\xFF\r\n", "x \xC3\x28   \xED\xA0\x80 \xC0\xAF\xFF\n"),
      // A double-byte lead byte whose trail is missing stays the byte it was.
      Rewritten("broken_dbcs_lead_byte", "\x82\xA0  abc \x82\r\n  \x82", "\x82\xA0  abc \x82\r\n\x82\r\n"),
      Rewritten("short_utf8_mark_is_ansi_text", "\xEF\xBB  x  ", "\xEF\xBB  x\r\n", "\xEF\xBB  x\n"),
  };
}

// Files that must not be rewritten and are reported as load failures.
std::vector<TCase> LoadFailures() {
  return {
      Kept("utf8_mark_invalid_byte", Bom8 + "a    b \xC3\x28"),
      Kept("utf8_mark_overlong", Bom8 + "  \xC0\xAF"),
      Kept("utf8_mark_encoded_surrogate", Bom8 + "  \xED\xA0\x80"),
      Kept("utf8_mark_cut_sequence", Bom8 + "  a\xE2\x82"),
      Kept("utf8_mark_above_10ffff", Bom8 + "  \xF4\x90\x80\x80"),
      Kept("utf16le_one_byte_after_mark", BomLE + " "),
      Kept("utf16be_one_byte_after_mark", BomBE + "a"),
      // Invalid behind its mark, and not text as well: the mark's encoding fails first.
      Kept("utf8_mark_invalid_and_not_text", Bom8 + B("  \xC3\x28 \x01  ")),
      // The save could not write an odd last byte back.
      Kept("utf16le_odd_byte_after_units", BomLE + LE(u"a\r\n") + "Q"),
      Kept("utf16be_odd_byte_after_dirty_units", BomBE + BE(u" a ") + "Q"),
  };
}

// Every control that text does not hold, alone in an otherwise untidy text, in each encoding:
// the file is not text and stays as it was, with a line of its own and no failure.
const std::vector<TCase>& NotTextFiles() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int u = 0; u < 0x20; ++u) {
      for (const char* form : {"ansi", "utf8", "utf16le", "utf16be"})
        n.push_back("not_text_" + std::to_string(u) + "_" + form);
    }
    return n;
  }();
  static const std::vector<TCase> cases = [] {
    // Cleaning would keep only what comes before a NUL: such a file is left alone.
    std::vector<TCase> c = {
        Kept("nul_ansi", B("a  \r\n\0 b    c  ")),
        Kept("nul_utf8", Bom8 + B("  a\0b")),
        Kept("nul_utf16le", BomLE + LE(std::u16string(u"  a\0b", 5))),
        Kept("nul_utf16be", BomBE + BE(std::u16string(u"\0  ", 3))),
    };
    for (char16_t u = 0; u < 0x20; ++u) {
      if ((u >= 0x07 && u <= 0x0D) || u == 0x1A || u == 0x1B) continue;
      const std::u16string text = std::u16string(u"  a") + u + u"b    c  ";
      std::string bytes;
      for (char16_t k : text) bytes += static_cast<char>(k);
      const std::string* name = &names[static_cast<size_t>(u) * 4];
      c.push_back(Kept(name[0].c_str(), bytes));
      c.push_back(Kept(name[1].c_str(), Bom8 + bytes));
      c.push_back(Kept(name[2].c_str(), BomLE + LE(text)));
      c.push_back(Kept(name[3].c_str(), BomBE + BE(text)));
    }
    return c;
  }();
  return cases;
}

// All cases run through one string list, as one scan does: nothing may carry over from one file
// (or one failed load) to the next.
TEST(CleanFile, OutcomeAndBytesPerCase) {
  TTempFolder folder;
  TCleanRun run;
  std::vector<TCase> cases = Cases();
  for (const TCase& f : LoadFailures()) cases.push_back(f);
  for (const TCase& f : NotTextFiles()) cases.push_back(f);
  for (const TCase& f : Cases()) cases.push_back(f);  // again, now after the failures
  const size_t firstFailure = Cases().size(), firstNotText = firstFailure + LoadFailures().size(),
               endNotText = firstNotText + NotTextFiles().size();
  int found = 0, changed = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    fs::path p = folder.Path() / (std::string(c.Name) + ".txt");
    WriteFile(p, c.Before);
    const int beeps = run.Fake.Beeps;
    std::string out = run.Clean(p);
    ++found;
    if (i >= firstFailure && i < firstNotText) {
      ExpectFailureReport(run, out, p, LoadMessage(p), beeps);
    } else if (i >= firstNotText && i < endNotText) {
      EXPECT_EQ(out, Progress(p) + "Belassen (keine Textdatei)." NL);
      EXPECT_EQ(run.Fake.Beeps, beeps);
      EXPECT_TRUE(run.Fake.OutputAtRead.empty()) << "no key wait";
    } else {
      if (c.Changed) ++changed;
      EXPECT_EQ(out, Progress(p) + (c.Changed ? "OK." NL : "Belassen." NL));
      EXPECT_EQ(run.Fake.Beeps, beeps);
      EXPECT_TRUE(run.Fake.OutputAtRead.empty());
    }
    EXPECT_EQ(ReadFile(p), c.After);
    EXPECT_EQ(NbReplace::FilesFound, found);
    EXPECT_EQ(NbReplace::FilesChanged, changed);
    fs::remove(p);
  }
  EXPECT_TRUE(Names(folder.Path()).empty()) << "no file left behind";
}

// Writing nothing (-n, --diff), every case has the outcome a run would have, "would change" for a
// rewrite, and no file is touched or made; the suite's second entry streams every file.
TEST(CleanFile, WritingNothingTellsWhatARunWouldDo) {
  TTempFolder folder;
  TCleanRun run;
  run.Limits.WriteNothing = true;
  std::vector<TCase> cases = Cases();
  for (const TCase& f : LoadFailures()) cases.push_back(f);
  for (const TCase& f : NotTextFiles()) cases.push_back(f);
  const size_t firstFailure = Cases().size(), firstNotText = firstFailure + LoadFailures().size();
  int wouldChange = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    fs::path p = folder.Path() / (std::string(c.Name) + ".txt");
    WriteFile(p, c.Before);
    const auto written = fs::last_write_time(p);
    const int beeps = run.Fake.Beeps;
    const std::string out = run.Clean(p);
    if (i >= firstFailure && i < firstNotText) {
      ExpectFailureReport(run, out, p, LoadMessage(p), beeps);
    } else if (i >= firstNotText) {
      EXPECT_EQ(out, Progress(p) + "Belassen (keine Textdatei)." NL);
    } else {
      if (c.Changed) ++wouldChange;
      EXPECT_EQ(out, Progress(p) + (c.Changed ? "W\xC3\xBCrde ge\xC3\xA4ndert." NL : "Belassen." NL));
    }
    EXPECT_EQ(ReadFile(p), c.Before);
    EXPECT_EQ(fs::last_write_time(p), written);
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{p.filename().string()}) << "no work file";
    EXPECT_EQ(NbReplace::FilesChanged, wouldChange);
    fs::remove(p);
  }
}

// A cleaned file is clean: a second pass leaves it alone.
TEST(CleanFile, SecondPassLeavesFileAlone) {
  TTempFolder folder;
  TCleanRun run;
  for (const TCase& c : Cases()) {
    if (!c.Changed) continue;
    SCOPED_TRACE(c.Name);
    fs::path p = folder.Path() / "again.txt";
    WriteFile(p, c.Before);
    run.Clean(p);
    EXPECT_EQ(run.Clean(p), Progress(p) + "Belassen." NL);
    EXPECT_EQ(ReadFile(p), c.After);
  }
}

TEST(CleanFile, MissingFileIsLoadFailure) {
  TTempFolder folder;
  TCleanRun run;
  fs::path p = folder.Path() / "gone.txt";
  std::string out = run.Clean(p);
  ExpectFailureReport(run, out, p, LoadMessage(p), 0);
  EXPECT_FALSE(fs::exists(p)) << "nothing is created";
  EXPECT_EQ(NbReplace::FilesFound, 1);
  EXPECT_EQ(NbReplace::FilesChanged, 0);
  // The next file is cleaned as usual.
  fs::path q = folder.Path() / "next.txt";
  WriteFile(q, " a\r\n");
  EXPECT_EQ(run.Clean(q), Progress(q) + "OK." NL);
  EXPECT_EQ(ReadFile(q), "a\r\n");
  EXPECT_EQ(NbReplace::FilesFound, 2);
  EXPECT_EQ(NbReplace::FilesChanged, 1);
}

TEST(CleanFile, FolderIsLoadFailure) {
  TTempFolder folder;
  TCleanRun run;
  fs::path p = folder.Path() / "sub";
  fs::create_directory(p);
  ExpectFailureReport(run, run.Clean(p), p, LoadMessage(p), 0);
  EXPECT_TRUE(fs::is_directory(p));
}

#ifdef _WIN32
// A reserved name opens a device, not a file: no text to clean there.
TEST(CleanFile, DeviceNameIsLoadFailure) {
  TTempFolder folder;
  TCleanRun run;
  fs::path p = folder.Path() / "nul.txt";
  ExpectFailureReport(run, run.Clean(p), p, LoadMessage(p), 0);
  EXPECT_EQ(NbReplace::FilesChanged, 0);
}
#endif

// Lines far longer than the pieces the save writes at a time, in each encoding.
TEST(CleanFile, LongLinesKeepEveryUnit) {
  TTempFolder folder;
  TCleanRun run;
  std::string body;
  for (int i = 0; i < 300000; ++i) body += "ab\xE4     ";
  const std::string line = "x" + body + "y";
  std::string cleanLine;
  for (int i = 0; i < 300000; ++i) cleanLine += "ab\xE4   ";
  cleanLine = "x" + cleanLine + "y";
  fs::path p = folder.Path() / "long.txt";
  WriteFile(p, "  " + line + "\r\n\r\n\n" + line);
  EXPECT_EQ(run.Clean(p), Progress(p) + "OK." NL);
  EXPECT_EQ(ReadFile(p), cleanLine + "\r\n\r\n" + cleanLine + "\r\n");

  std::u16string wide;
  for (int i = 0; i < 300000; ++i) wide += u"\u00E4\u4E2D     ";
  std::u16string cleanWide;
  for (int i = 0; i < 300000; ++i) cleanWide += u"\u00E4\u4E2D   ";
  WriteFile(p, BomBE + BE(u"x" + wide + u"y\r\n  "));
  EXPECT_EQ(run.Clean(p), Progress(p) + "OK." NL);
  EXPECT_EQ(ReadFile(p), BomBE + BE(u"x" + cleanWide + u"y\r\n"));
}

}  // namespace
