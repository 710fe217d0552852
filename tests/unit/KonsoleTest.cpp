// Console state, processing modes and text output.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "FakeSystem.h"
#include "NbKonsole.h"
#include "Platform.h"
#include "TextOutput.h"

using namespace NbKonsole;

namespace {

// Drives console start-up, the processing switches and text output against a fake system, and
// compares the module's state and the captured bytes with fixed expectations. That state and the
// standard output object are shared by the whole process, so each test using the fake installs it
// through a scope that resets the output and puts the previous system back. The fake is declared
// before its scope and so outlives it. Most groups of inputs are tables whose rows run under a
// trace naming the row. One test goes through the real system with its standard output turned to a
// file.
struct TGeometry {
  int16_t Left, Top, Right, Bottom, Columns, Rows, BufferColumns, BufferRows, MaxColumns, MaxRows;
};

// Copies the module's state by value, so it can still be checked after the console behind it is
// gone. The initialiser is positional: its order has to match the fields of TGeometry, since a
// swap of two values of the same type would compile.
TGeometry Current() {
  return {WindowLeft,     WindowTop,    WindowRight,        WindowBottom,       WindowColumns,
          WindowRows,     BufferSize.Columns, BufferSize.Rows, MaxWindowSize.Columns, MaxWindowSize.Rows};
}

// Compares field by field with EXPECT, so one wrong edge doesn't hide the others.
void ExpectGeometry(const TGeometry& want) {
  TGeometry got = Current();
  EXPECT_EQ(got.Left, want.Left);
  EXPECT_EQ(got.Top, want.Top);
  EXPECT_EQ(got.Right, want.Right);
  EXPECT_EQ(got.Bottom, want.Bottom);
  EXPECT_EQ(got.Columns, want.Columns);
  EXPECT_EQ(got.Rows, want.Rows);
  EXPECT_EQ(got.BufferColumns, want.BufferColumns);
  EXPECT_EQ(got.BufferRows, want.BufferRows);
  EXPECT_EQ(got.MaxColumns, want.MaxColumns);
  EXPECT_EQ(got.MaxRows, want.MaxRows);
}

// Leaves a console state behind that a later redirected start-up must overwrite.
void FillWithConsole() {
  // Fake and scope end with this function, but the geometry InitConsole stored stays. Callers rely
  // on that: zeros found later must have been written by the next start-up and can't be left from
  // program start.
  TFakeSystem console;
  TFakeScope scope(console);
  console.SetWindow(100, 40, 7, 500);
  InitConsole();
  ASSERT_FALSE(OutputRedirected);
}

}  // namespace

// The fake's window edges count from 0 and include both ends; the module's count from 1. With top
// 100 and 25 rows the fake's bottom is 100 + 25 - 1 = 124, so rows 101 to 125 are expected. In the
// last row the bottom edge equals the buffer height, 9999.
TEST(KonsoleGeometry, WindowInBuffer) {
  struct TCase {
    const char* Name;
    int16_t Columns, Rows, Top, BufferRows;
    TGeometry Want;
  };
  const TCase cases[] = {
      {"80x25 at the top", 80, 25, 0, 25, {1, 1, 80, 25, 80, 25, 80, 25, 80, 25}},
      {"80x25 scrolled down in a buffer of 300 rows", 80, 25, 100, 300, {1, 101, 80, 125, 80, 25, 80, 300, 80, 25}},
      {"window at the end of a buffer of 9999 rows", 120, 50, 9949, 9999,
       {1, 9950, 120, 9999, 120, 50, 120, 9999, 120, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSystem fake;
    TFakeScope scope(fake);
    fake.SetWindow(c.Columns, c.Rows, c.Top, c.BufferRows);
    InitConsole();
    EXPECT_FALSE(OutputRedirected);
    ExpectGeometry(c.Want);
    // The fake answers each standard handle with its enumerator plus 100, so three different
    // numbers show that input, output and error were not mixed up.
    EXPECT_EQ(StdInHandle, 100);
    EXPECT_EQ(StdOutHandle, 101);
    EXPECT_EQ(StdErrHandle, 102);
  }
}

TEST(KonsoleGeometry, WindowNotAtLeftEdge) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  // SetWindow places the window at the left edge of a buffer just as wide, so the horizontal
  // values are replaced afterwards. Columns 40 to 119 become 41 to 120, still 80 wide, while the
  // buffer width of 200 must not leak into the window width.
  fake.SetWindow(80, 25, 3, 100);
  fake.Info.Size.X = 200;
  fake.Info.Window.Left = 40;
  fake.Info.Window.Right = 119;
  InitConsole();
  ExpectGeometry({41, 4, 120, 28, 80, 25, 200, 100, 80, 25});
}

// Every way of having no usable console window counts as redirected, with all of the geometry 0.
TEST(KonsoleGeometry, NoUsableWindowIsRedirected) {
  struct TCase {
    const char* Name;
    bool QueryFails;
    int16_t MaxColumns, MaxRows;
  };
  const TCase cases[] = {
      {"query fails (file, pipe)", true, 80, 25},
      {"maximum width 0", false, 0, 25},
      {"maximum height 0", false, 80, 0},
      {"maximum width negative", false, -1, 25},
      {"maximum height negative", false, 80, static_cast<int16_t>(-32768)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Runs for every row, because the row before has already left zeros behind.
    FillWithConsole();
    TFakeSystem fake;
    TFakeScope scope(fake);
    fake.SetWindow(80, 25, 10, 300);
    // Has to follow SetWindow, which sets Redirected to false itself.
    fake.Redirected = c.QueryFails;
    fake.Info.MaximumWindowSize = {c.MaxColumns, c.MaxRows};
    InitConsole();
    EXPECT_TRUE(OutputRedirected);
    ExpectGeometry({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
}

// The real backend: a standard output that is a file has no console window.
TEST(KonsoleGeometry, RealStdOutToFileIsRedirected) {
  FillWithConsole();
  std::string path = testing::TempDir() + "rg_konsole_redirect.txt";
  // Empties the C library's buffer while standard output is still the old one; otherwise text
  // waiting there could end up in the file and spoil the byte comparison.
  std::fflush(stdout);
#ifdef _WIN32
  std::wstring wpath(path.begin(), path.end());
  HANDLE file = ::CreateFileW(wpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
#else
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  // Keeps a second descriptor for the old standard output, since dup2 closes the one it replaces.
  int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
#endif
  // The output object settles its target when it opens, so it is reset to make the next write open
  // the file.
  Rtl::StdOut().Reset();
  InitConsole();
  bool redirected = OutputRedirected;
  TGeometry got = Current();
  uint32_t ansi = Platform::System().GetACP();
  // Failures are only noted until standard output is restored. The test framework reports there
  // too, and an early exit would leave the rest of the run writing into the file.
  bool failed = false;
  try {
    WriteLine(u"\u00E4");
    // Brings out text that is still buffered, so the file is complete before it is read back.
    Rtl::StdOut().Close();
  } catch (const Rtl::Exception&) {
    failed = true;
  }
  // Drops the link to the file before the old output returns, so later writes open afresh.
  Rtl::StdOut().Reset();
#ifdef _WIN32
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::CloseHandle(file);
#else
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(file);
#endif
  EXPECT_FALSE(failed);
  EXPECT_TRUE(redirected);
  EXPECT_EQ(got.Rows, 0);
  EXPECT_EQ(got.Columns, 0);
  EXPECT_EQ(got.Bottom, 0);
  // Binary mode keeps CR LF as two bytes, which the comparison counts on.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::remove(path.c_str());
#ifdef _WIN32
  // The file gets the ANSI code page.
  EXPECT_EQ(bytes, Platform::EncodeText(u"\u00E4", ansi) + "" NL);
  // The check above uses the program's own encoder for the expected value; where the code page is
  // known, a literal byte confirms it independently.
  if (ansi == 1252) {
    EXPECT_EQ(bytes, "\xE4" NL);
  }
#else
  (void)ansi;
  EXPECT_EQ(bytes, "\xC3\xA4" NL);
#endif
}

// ---- Processing modes

TEST(KonsoleModes, OnlyBitOneChanges) {
  // The two switches run in opposite senses: SetRawOutput(true) clears the lowest bit,
  // SetInputProcessing(true) sets it. So 0x0007 becomes 0x0006 in the first case and 0x01F6
  // becomes 0x01F7 in the second, with every other bit kept.
  struct TCase {
    const char* Name;
    bool Output;  // SetRawOutput, else SetInputProcessing
    bool Argument;
    uint32_t Before, After;
  };
  const TCase cases[] = {
      {"processed output on", true, false, 0x0006, 0x0007},
      {"processed output on, already on", true, false, 0x0003, 0x0003},
      {"processed output off", true, true, 0x0007, 0x0006},
      {"processed output off keeps high bits", true, true, 0xFFFFFFFF, 0xFFFFFFFE},
      {"processed input on", false, true, 0x01F6, 0x01F7},
      {"processed input off", false, false, 0x01F7, 0x01F6},
      {"processed input off, already off", false, false, 0x0000, 0x0000},
      {"processed input on keeps high bits", false, true, 0x80000200, 0x80000201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSystem fake;
    TFakeScope scope(fake);
    InitConsole();
    // Set after InitConsole, so the row's starting value is what the switch meets. The handle not
    // under test gets 0x1234, a marker that must come through unchanged.
    fake.InputMode = c.Output ? 0x1234 : c.Before;
    fake.OutputMode = c.Output ? c.Before : 0x1234;
    if (c.Output) {
      SetRawOutput(c.Argument);
    } else {
      SetInputProcessing(c.Argument);
    }
    EXPECT_EQ(c.Output ? fake.OutputMode : fake.InputMode, c.After);
    EXPECT_EQ(c.Output ? fake.InputMode : fake.OutputMode, 0x1234u) << "the other handle was touched";
  }
}

TEST(KonsoleModes, UnreadableModeIsNotWritten) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  // Input and output are made non-consoles by separate flags, and both directions of both switches
  // are tried; no mode change may be counted.
  fake.InputIsConsole = false;
  fake.Redirected = true;
  InitConsole();
  SetInputProcessing(true);
  SetInputProcessing(false);
  SetRawOutput(false);
  SetRawOutput(true);
  EXPECT_EQ(fake.SetModeCalls, 0);
}

TEST(KonsoleModes, StartUpSwitchesBothOn) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.InputMode = 0x0006;
  fake.OutputMode = 0x0002;
  // Starts as true so that the false expected below can only come from Initialize.
  ConvertToOem = true;
  Initialize();
  EXPECT_EQ(fake.InputMode, 0x0007u);
  EXPECT_EQ(fake.OutputMode, 0x0003u);
  EXPECT_FALSE(ConvertToOem);
  // The 25 rows come from the fake's default window, which shows that Initialize reads the
  // geometry as well.
  EXPECT_EQ(WindowRows, 25);
}

// ---- Text output

namespace {
// Takes int because values such as 0xE4 don't fit a signed char and would be rejected as narrowing
// inside braces.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Output of one WriteText through a fake console (char device) or file.
std::string Written(bool charDevice, uint32_t outputCP, uint32_t ansiCP, TTextView text) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  // Device kind and code pages must be set before the first write, which opens the output and
  // fixes them.
  fake.CharDevice = charDevice;
  fake.OutputCP = outputCP;
  fake.AnsiCP = ansiCP;
  WriteText(text);
  // Without this, buffered file output would still be missing from the returned string.
  Rtl::StdOut().Close();
  return fake.Output;
}
}  // namespace

// On POSIX a lone surrogate from U+DC80 to U+DCFF yields its low byte, so U+DCE4 gives 0xE4.
// U+DC7F lies just below that range and becomes U+FFFD, the bytes EF BF BD.
TEST(KonsoleOutput, Encoding) {
  struct TCase {
    const char* Name;
    bool CharDevice;
    TText Text;
    std::string Want;
  };
#ifdef _WIN32
  // A console in code page 850, a file in the ANSI code page 1252.
  const TCase cases[] = {
      {"console 850: ä ü", true, u"\u00E4 \u00FC", Bytes({0x84, ' ', 0x81})},
      {"console 850: Ö ß", true, u"\u00D6\u00DF", Bytes({0x99, 0xE1})},
      {"file 1252: ä ü", false, u"\u00E4 \u00FC", Bytes({0xE4, ' ', 0xFC})},
      {"file 1252: €", false, u"\u20AC", Bytes({0x80})},
      {"console 850 lacks the ideograph", true, u"a\u4E00b", "a?b"},
      {"file 1252 lacks the ideograph", false, u"a\u4E00b", "a?b"},
      {"file 1252: A with macron by best fit", false, u"\u0100", "A"},
      {"file 1252: U+0081 stays the byte 0x81", false, u"\u0081", Bytes({0x81})},
  };
#else
  // UTF-8 whatever the code pages say; lone surrogates U+DC80..U+DCFF are raw bytes.
  const TCase cases[] = {
      {"terminal: ä ü", true, u"\u00E4 \u00FC", Bytes({0xC3, 0xA4, ' ', 0xC3, 0xBC})},
      {"file: ä", false, u"\u00E4", Bytes({0xC3, 0xA4})},
      {"file: pair for U+1F600", false, u"\U0001F600", Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"raw bytes of a name", false, u"a\xDC80\xDCFF\xDCE4z", Bytes({'a', 0x80, 0xFF, 0xE4, 'z'})},
      {"other lone surrogates become U+FFFD", false, TText(u"x") + char16_t(0xD800) + u"y" + char16_t(0xDC7F),
       Bytes({'x', 0xEF, 0xBF, 0xBD, 'y', 0xEF, 0xBF, 0xBD})},
  };
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Written(c.CharDevice, 850, 1252, c.Text), c.Want);
  }
}

#ifdef _WIN32
// The code page is fixed when the file opens: console output CP for a char device, else ANSI.
TEST(KonsoleOutput, CodePageChosenByDeviceKind) {
  // The code pages are swapped against the table above, so the result has to follow the device
  // kind: 0xE4 is ä in 1252, 0x84 is ä in 850.
  EXPECT_EQ(Written(true, 1252, 850, u"\u00E4"), Bytes({0xE4}));
  EXPECT_EQ(Written(false, 1252, 850, u"\u00E4"), Bytes({0x84}));
  EXPECT_EQ(Written(true, 65001, 1252, u"\u00E4"), Bytes({0xC3, 0xA4}));
}
#endif

TEST(KonsoleOutput, CharDeviceWritesAtOnceFileLater) {
  {
    TFakeSystem fake;
    TFakeScope scope(fake);
    fake.CharDevice = true;
    WriteText(u"Bearbeite: ");
    EXPECT_EQ(fake.Output, "Bearbeite: ");
    WriteText(u"x");
    EXPECT_EQ(fake.Output, "Bearbeite: x");
    WriteLine(u"OK.");
    EXPECT_EQ(fake.Output, "Bearbeite: xOK." NL);
    // Three calls, three writes: the line end doesn't cost one of its own.
    EXPECT_EQ(fake.Writes, 3);
  }
  {
    TFakeSystem fake;
    TFakeScope scope(fake);
    fake.CharDevice = false;
    WriteText(u"Bearbeite: ");
#ifdef _WIN32
    // A file or a pipe gets its text in large pieces, at the latest when it is closed.
    WriteLine(u"OK.");
    EXPECT_EQ(fake.Output, "");
    Rtl::StdOut().Flush();
    EXPECT_EQ(fake.Output, "Bearbeite: OK." NL);
    WriteLine(u"Ende");
    // Flush empties the buffer once but doesn't turn buffering off; the next line waits again.
    EXPECT_EQ(fake.Output, "Bearbeite: OK." NL);
    Rtl::StdOut().Close();
    EXPECT_EQ(fake.Output, "Bearbeite: OK." NL "Ende" NL);
#else
    // Every text is out before the write returns: nothing waits in the program.
    EXPECT_EQ(fake.Output, "Bearbeite: ");
    WriteLine(u"OK.");
    EXPECT_EQ(fake.Output, "Bearbeite: OK." NL);
    EXPECT_EQ(fake.Writes, 2);
    Rtl::StdOut().Close();
    // Closing adds no write, not even an empty one.
    EXPECT_EQ(fake.Writes, 2);
#endif
  }
}

TEST(KonsoleOutput, LineEndsAndEmptyTexts) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.CharDevice = true;
  WriteText(u"");
  // An empty text doesn't reach the system at all, whereas an empty line still writes its line
  // end.
  EXPECT_EQ(fake.Writes, 0);
  WriteLine(u"");
  EXPECT_EQ(fake.Output, "" NL);
  EXPECT_EQ(fake.Writes, 1);
}

TEST(KonsoleOutput, EmptyTextNeverFails) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.CharDevice = true;
  fake.FailAfter = 0;
  EXPECT_NO_THROW(WriteText(u""));
}

// Text and line end are one write: when it fails, none of the line is out.
TEST(KonsoleOutput, LineIsOneWrite) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.CharDevice = true;
  // Exactly the length of "Hallo". Were the text written apart from its line end, it would fit and
  // stay in the output; together they exceed 5 bytes and are refused whole.
  fake.FailAfter = 5;
  EXPECT_THROW(WriteLine(u"Hallo"), Rtl::EInOutError);
  EXPECT_EQ(fake.Output, "");
}

TEST(KonsoleOutput, FailedWriteRaisesInOutError) {
  {
    SCOPED_TRACE("console");
    TFakeSystem fake;
    TFakeScope scope(fake);
    fake.CharDevice = true;
    // "abc" fits with 3 bytes; "de" would make 5 and is refused as a whole, so the output stays
    // "abc". The code 28 is the fake's and must arrive in the exception unchanged.
    fake.FailAfter = 4;
    WriteText(u"abc");
    try {
      WriteText(u"de");
      ADD_FAILURE() << "no failure raised";
    } catch (const Rtl::EInOutError& e) {
      EXPECT_EQ(e.ClassName(), u"EInOutError");
      EXPECT_EQ(e.ErrorCode(), 28);
      EXPECT_FALSE(e.Message().empty());
    }
    EXPECT_EQ(fake.Output, "abc");
  }
  {
    SCOPED_TRACE("file: the text fails when it goes out");
    TFakeSystem fake;
    TFakeScope scope(fake);
    fake.FailAfter = 0;
#ifdef _WIN32
    // The text is only buffered here, so the error can't show before Close.
    EXPECT_NO_THROW(WriteLine(u"abc"));
    EXPECT_THROW(Rtl::StdOut().Close(), Rtl::EInOutError);
#else
    EXPECT_THROW(WriteLine(u"abc"), Rtl::EInOutError);
#endif
  }
  {
    SCOPED_TRACE("banner");
    TFakeSystem fake;
    TFakeScope scope(fake);
    fake.CharDevice = true;
    fake.FailAfter = 10;
    // The first banner line has at least 14 characters after the program name, so the limit of 10
    // is passed whatever that name is.
    EXPECT_THROW(ShowBanner(u"2012-2019", u"V1.01"), Rtl::EInOutError);
  }
}

TEST(KonsoleOutput, ConvertToOemAppliesToEveryText) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.CharDevice = false;
  ConvertToOem = true;
  WriteLine(u"Gr\u00FC\u00DFe");
  // The flag is read as each text is written, not when the output closes: the first line stays
  // converted and the ü after it is not. On POSIX the converted units are U+0081 and U+00E1, which
  // then go out as UTF-8. The reset also matters to later tests, as the flag is global.
  ConvertToOem = false;
  WriteText(u"\u00FC");
  Rtl::StdOut().Close();
#ifdef _WIN32
  EXPECT_EQ(fake.Output, Bytes({'G', 'r', 0x81, 0xE1, 'e', '\r', '\n', 0xFC}));
#else
  EXPECT_EQ(fake.Output, Bytes({'G', 'r', 0xC2, 0x81, 0xC3, 0xA1, 'e', '\n', 0xC3, 0xBC}));
#endif
}

TEST(KonsoleOutput, Banner) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.CharDevice = true;
  ShowBanner(u"1999-2000", u"V9.99");
  std::string exe = Platform::EncodeText(ExeName(), 65001);
  EXPECT_EQ(fake.Output, exe + " V9.99 (D10.2)" NL
                               "Freie Software der Randglatt-Entwickler, Beispiel-Werkstatt 1999-2000" NL
                               "    E-Mail: randglatt@example.org, Internet: https://randglatt.example.org" NL);
  // The expected banner is built from ExeName itself, so a path in it would go unnoticed there;
  // this checks that it is a bare name.
  EXPECT_EQ(ExeName().find_first_of(u"/\\:"), TText::npos);
}
