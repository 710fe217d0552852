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

#include "platform/Platform.h"
#include "platform/TextOutput.h"
#include "tests/unit/FakeSystem.h"
#include "units/NbKonsole.h"

using namespace NbKonsole;

namespace {

struct TGeometry {
  int16_t Left, Top, Right, Bottom, Columns, Rows, BufferColumns, BufferRows, MaxColumns, MaxRows;
  bool operator==(const TGeometry&) const = default;
};

TGeometry Current() {
  return {WindowLeft, WindowTop,          WindowRight,     WindowBottom,          WindowColumns,
          WindowRows, BufferSize.Columns, BufferSize.Rows, MaxWindowSize.Columns, MaxWindowSize.Rows};
}

const TGeometry NoGeometry = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Leaves a console state behind that a later redirected start-up must overwrite.
void FillWithConsole() {
  TFakeSystem console;
  TFakeScope scope(console);
  console.SetWindow(100, 40, 7, 500);
  InitConsole();
  ASSERT_FALSE(OutputRedirected);
}

}  // namespace

// The help screen pages by the rows of the visible window, never by those of the buffer.
TEST(KonsoleGeometry, RowsAreThoseOfTheVisibleWindow) {
  struct TCase {
    const char* Name;
    int16_t Columns, Rows, Top, BufferRows;
  };
  const TCase cases[] = {
      {"80x25 at the top", 80, 25, 0, 25},
      {"80x25 scrolled down in a buffer of 300 rows", 80, 25, 100, 300},
      {"window at the end of a buffer of 9999 rows", 120, 50, 9949, 9999},
      {"one row", 80, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSystem fake;
    TFakeScope scope(fake);
    fake.SetWindow(c.Columns, c.Rows, c.Top, c.BufferRows);
    InitConsole();
    EXPECT_FALSE(OutputRedirected);
    EXPECT_EQ(WindowRows, c.Rows);
    EXPECT_EQ(WindowColumns, c.Columns);
  }
}

// The keyboard is read on the standard input, the window asked of the standard output.
TEST(KonsoleGeometry, HandlesAreTheStandardOnes) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  InitConsole();
  EXPECT_EQ(StdInHandle, fake.GetStdHandle(Platform::TStdHandle::Input));
  EXPECT_EQ(StdOutHandle, fake.GetStdHandle(Platform::TStdHandle::Output));
  EXPECT_EQ(StdErrHandle, fake.GetStdHandle(Platform::TStdHandle::Error));
}

// Every way of having no usable console window counts as redirected, and nothing of an earlier
// console's geometry is left: the help screen then never pauses.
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
    FillWithConsole();
    TFakeSystem fake;
    TFakeScope scope(fake);
    fake.SetWindow(80, 25, 10, 300);
    fake.Redirected = c.QueryFails;
    fake.Window.MaxColumns = c.MaxColumns;
    fake.Window.MaxRows = c.MaxRows;
    InitConsole();
    EXPECT_TRUE(OutputRedirected);
    EXPECT_TRUE(Current() == NoGeometry);
  }
}

// The real backend: a standard output that is a file has no console window.
TEST(KonsoleGeometry, RealStdOutToFileIsRedirected) {
  FillWithConsole();
  std::string path = testing::TempDir() + "rg_konsole_redirect.txt";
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
  int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
#endif
  Rtl::StdOut().Reset();
  InitConsole();
  bool redirected = OutputRedirected;
  TGeometry got = Current();
#ifdef _WIN32
  uint32_t ansi = ::GetACP();
#else
  uint32_t ansi = 0;
#endif
  bool failed = false;
  try {
    WriteLine(u"\u00E4");
    Rtl::StdOut().Close();
  } catch (const Rtl::Exception&) {
    failed = true;
  }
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
  EXPECT_TRUE(got == NoGeometry);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::remove(path.c_str());
#ifdef _WIN32
  // The file gets the ANSI code page.
  EXPECT_EQ(bytes, Platform::EncodeText(u"\u00E4", ansi) + "" NL);
  if (ansi == 1252) {
    EXPECT_EQ(bytes, "\xE4" NL);
  }
#else
  (void)ansi;
  EXPECT_EQ(bytes, "\xC3\xA4" NL);
#endif
}

// ---- Processing modes

// Raw output is processed output switched off; each switch touches its own stream only.
TEST(KonsoleModes, EachSwitchSetsItsOwnStream) {
  struct TCase {
    const char* Name;
    bool Output;  // SetRawOutput, else SetInputProcessing
    bool Argument;
    bool Processed;
  };
  const TCase cases[] = {
      {"raw output off", true, false, true},
      {"raw output on", true, true, false},
      {"input processing on", false, true, true},
      {"input processing off", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSystem fake;
    TFakeScope scope(fake);
    InitConsole();
    fake.InputProcessed = fake.OutputProcessed = !c.Processed;
    if (c.Output) {
      SetRawOutput(c.Argument);
    } else {
      SetInputProcessing(c.Argument);
    }
    EXPECT_EQ(c.Output ? fake.OutputProcessed : fake.InputProcessed, c.Processed);
    EXPECT_EQ(c.Output ? fake.InputProcessed : fake.OutputProcessed, !c.Processed) << "the other stream was touched";
    EXPECT_EQ(fake.SetModeCalls, 1);
  }
}

TEST(KonsoleModes, StartUpSwitchesBothOn) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  ConvertToOem = true;
  Initialize();
  EXPECT_TRUE(fake.InputProcessed);
  EXPECT_TRUE(fake.OutputProcessed);
  EXPECT_FALSE(ConvertToOem);
  EXPECT_EQ(WindowRows, 25);
}

// ---- Text output

namespace {
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Output of one WriteText through a fake console (char device) or file.
std::string Written(bool charDevice, uint32_t outputCP, uint32_t ansiCP, TTextView text) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.CharDevice = charDevice;
  fake.OutputCP = outputCP;
  fake.AnsiCP = ansiCP;
  WriteText(text);
  Rtl::StdOut().Close();
  return fake.Output;
}
}  // namespace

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
// The code page is fixed when the file opens: a change of the console's code page during the run
// does not reach texts already open for writing.
TEST(KonsoleOutput, CodePageFixedAtTheFirstWrite) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.CharDevice = true;
  fake.OutputCP = 850;
  WriteText(u"\u00E4");
  fake.OutputCP = 1252;
  WriteText(u"\u00E4");
  EXPECT_EQ(fake.Output, Bytes({0x84, 0x84}));
  Rtl::StdOut().Close();
  WriteText(u"\u00E4");
  EXPECT_EQ(fake.Output, Bytes({0x84, 0x84, 0xE4})) << "opened again after the close";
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
    EXPECT_EQ(fake.Writes, 3);
  }
  {
    TFakeSystem fake;
    TFakeScope scope(fake);
    fake.CharDevice = false;
    WriteText(u"Bearbeite: ");
#ifdef _WIN32
    // A file or a pipe gets each line once it is ended, its pieces in one write: a run cut off
    // after it still leaves the line in the log.
    EXPECT_EQ(fake.Output, "");
    WriteLine(u"OK.");
    EXPECT_EQ(fake.Output, "Bearbeite: OK." NL);
    EXPECT_EQ(fake.Writes, 1);
    WriteText(u"Ende");
    EXPECT_EQ(fake.Output, "Bearbeite: OK." NL);
    Rtl::StdOut().Close();
    EXPECT_EQ(fake.Output, "Bearbeite: OK." NL "Ende");
    EXPECT_EQ(fake.Writes, 2);
#else
    // Every text is out before the write returns: nothing waits in the program.
    EXPECT_EQ(fake.Output, "Bearbeite: ");
    WriteLine(u"OK.");
    EXPECT_EQ(fake.Output, "Bearbeite: OK." NL);
    EXPECT_EQ(fake.Writes, 2);
    Rtl::StdOut().Close();
    EXPECT_EQ(fake.Writes, 2);
#endif
  }
}

// A run ended from outside (a break, the console's close) gets the piece of the line begun into
// a file or a pipe, and writes nothing after it that the end would cut.
TEST(KonsoleOutput, EndFromOutsideWritesOutTheLineBegun) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.CharDevice = false;
  WriteLine(u"Bearbeite: \"a\"...OK.");
  WriteText(u"Bearbeite: \"b\"...");
  Rtl::StdOut().FlushBeforeExit();
  EXPECT_EQ(fake.Output, "Bearbeite: \"a\"...OK." NL "Bearbeite: \"b\"...");
  WriteLine(u"OK.");
  Rtl::StdOut().Close();
  EXPECT_EQ(fake.Output, "Bearbeite: \"a\"...OK." NL "Bearbeite: \"b\"...");
}

TEST(KonsoleOutput, LineEndsAndEmptyTexts) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.CharDevice = true;
  WriteText(u"");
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
    // A piece of a line waits for its end.
    EXPECT_NO_THROW(WriteText(u"abc"));
    EXPECT_THROW(Rtl::StdOut().Close(), Rtl::EInOutError);
    EXPECT_THROW(WriteLine(u"abc"), Rtl::EInOutError);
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
    EXPECT_THROW(ShowBanner(u"2012-2019", u"V1.01"), Rtl::EInOutError);
  }
}

TEST(KonsoleOutput, ConvertToOemAppliesToEveryText) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  fake.CharDevice = false;
  ConvertToOem = true;
  WriteLine(u"Gr\u00FC\u00DFe");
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
  EXPECT_EQ(ExeName().find_first_of(u"/\\:"), TText::npos);
}
