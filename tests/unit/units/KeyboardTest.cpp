// Keyboard polling on scripted input queues.
#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/FakeSystem.h"
#include "units/NbKonsole.h"

using namespace NbKonsole;
using Platform::TEventKind;
using Platform::TInputRecord;

namespace {

constexpr uint16_t VkShift = 16, VkEnter = 13, VkEscape = 27, VkUp = 38, VkOem4 = 0xDB;

TInputRecord Down(uint16_t vk, char16_t ch) { return TFakeSystem::Key(true, vk, ch); }
TInputRecord Up(uint16_t vk, char16_t ch) { return TFakeSystem::Key(false, vk, ch); }
TInputRecord Other(TEventKind kind) { return TFakeSystem::Other(kind); }

}  // namespace

TEST(EscapePressed, ScriptedQueues) {
  struct TCase {
    const char* Name;
    std::vector<TInputRecord> Queue;
    bool Want;
    size_t Left;  // records still queued afterwards
  };
  TInputRecord mouseWithVk = Other(TEventKind::Mouse);
  mouseWithVk.VirtualKeyCode = VkEscape;
  const TCase cases[] = {
      {"empty queue", {}, false, 0},
      {"press and release", {Down(VkEscape, 27), Up(VkEscape, 27)}, true, 1},
      {"keys typed, then Escape",
       {Down('A', u'a'), Up('A', u'a'), Down('B', u'b'), Up('B', u'b'), Down(VkEscape, 27), Up(VkEscape, 27)},
       true,
       1},
      {"Escape, then more keys", {Down(VkEscape, 27), Up(VkEscape, 27), Down('A', u'a'), Up('A', u'a')}, true, 3},
      {"only the release", {Up(VkEscape, 27)}, false, 0},
      {"keys without Escape", {Down('A', u'a'), Up('A', u'a'), Down(VkEnter, 13)}, false, 0},
      {"other kinds of record",
       {Other(TEventKind::Mouse), Other(TEventKind::Focus), Other(TEventKind::WindowBufferSize),
        Other(TEventKind::Menu)},
       false,
       0},
      {"other kinds, then Escape", {Other(TEventKind::Mouse), Other(TEventKind::Focus), Down(VkEscape, 27)}, true, 0},
      {"a mouse record carrying 27", {mouseWithVk}, false, 0},
      {"Shift+Escape yielding 27", {Down(VkShift, 0), Down(VkEscape, 27)}, true, 0},
      {"Shift+Escape yielding nothing", {Down(VkShift, 0), Down(VkEscape, 0), Up(VkEscape, 0)}, true, 1},
      {"Ctrl+[ yields 27 but is not the Escape key", {Down(VkOem4, 27), Up(VkOem4, 27)}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSystem fake;
    TFakeScope scope(fake);
    InitConsole();
    fake.Input.assign(c.Queue.begin(), c.Queue.end());
    EXPECT_EQ(EscapePressed(), c.Want);
    EXPECT_EQ(fake.Input.size(), c.Left);
  }
}

// The release left behind by a hit is read by the next poll, which finds nothing.
TEST(EscapePressed, NextPollAfterAHit) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  InitConsole();
  fake.Press(VkEscape, 27);
  EXPECT_TRUE(EscapePressed());
  EXPECT_FALSE(EscapePressed());
  EXPECT_TRUE(fake.Input.empty());
  EXPECT_FALSE(EscapePressed());
}

TEST(EscapePressed, NoConsoleInputReadsNothing) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  InitConsole();
  fake.InputIsConsole = false;
  fake.Press(VkEscape, 27);
  EXPECT_FALSE(EscapePressed());
  EXPECT_EQ(fake.Reads, 0);
}

TEST(WaitKey, ScriptedQueues) {
  struct TCase {
    const char* Name;
    std::vector<TInputRecord> Queue;
    char16_t Want;
    size_t Left;
  };
  TInputRecord repeated = Down('X', u'x');
  repeated.RepeatCount = 3;
  const TCase cases[] = {
      {"release of Enter is dropped", {Up(VkEnter, 13), Down('X', u'x'), Up('X', u'x')}, u'x', 1},
      {"Shift, then A", {Down(VkShift, 0), Down('A', u'A'), Up('A', u'A'), Up(VkShift, 0)}, u'A', 2},
      {"Escape", {Down(VkEscape, 27), Up(VkEscape, 27)}, 27, 1},
      {"Enter", {Down(VkEnter, 13)}, 13, 0},
      {"cursor key yields nothing", {Down(VkUp, 0), Up(VkUp, 0), Down('Q', u'q')}, u'q', 0},
      {"other kinds of record",
       {Other(TEventKind::Focus), Other(TEventKind::Mouse), Other(TEventKind::Menu),
        Other(TEventKind::WindowBufferSize), Down('1', u'1')},
       u'1',
       0},
      {"a repeated key is one key", {repeated, Down('Y', u'y')}, u'x', 1},
      {"no key that yields a character, then the input ends", {Down(VkShift, 0), Up(VkShift, 0)}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSystem fake;
    TFakeScope scope(fake);
    InitConsole();
    fake.Input.assign(c.Queue.begin(), c.Queue.end());
    EXPECT_EQ(WaitKey(), c.Want);
    EXPECT_EQ(fake.Input.size(), c.Left);
  }
}

// Input from a file or a pipe: the read fails and the wait ends at once instead of looping.
TEST(WaitKey, FailingReadReturnsZeroAtOnce) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  InitConsole();
  fake.InputIsConsole = false;
  fake.Press('A', u'a');
  EXPECT_EQ(WaitKey(), 0);
  EXPECT_EQ(fake.Reads, 1);
}

// A console read that fails once does not end the wait: the key behind it does.
TEST(WaitKey, ReadsAgainAfterAFailedRead) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  InitConsole();
  fake.FailingReads = 1;
  fake.Press('A', u'a');
  EXPECT_EQ(WaitKey(), u'a');
  EXPECT_EQ(fake.Reads, 2);
  EXPECT_EQ(fake.Input.size(), 1u);
}

// A console whose every read fails ends the wait after trying again, not never; the keys stay.
TEST(WaitKey, EveryReadFailingEndsTheWait) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  InitConsole();
  fake.FailingReads = -1;
  fake.Press('A', u'a');
  EXPECT_EQ(WaitKey(), 0);
  EXPECT_GT(fake.Reads, 1);
  EXPECT_EQ(fake.Input.size(), 2u);
}

// A prompt held in the buffer of a redirected output is out before the wait starts.
TEST(WaitKey, PromptIsOutBeforeTheWait) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  InitConsole();
  fake.CharDevice = false;
  NbKonsole::WriteText(u"(Taste)...");
#ifdef _WIN32
  ASSERT_EQ(fake.Output, "");  // held in the buffer until the wait
#endif
  fake.Input.push_back(Down('A', u'a'));
  EXPECT_EQ(WaitKey(), u'a');
  EXPECT_EQ(fake.Output, "(Taste)...");
}

// Nobody sees the prompt (POSIX: the output goes to a file): the wait ends at once, reads no
// key and leaves the keys for the scan's Escape check; the prompt is out all the same.
TEST(WaitKey, NoWaitWithoutAReader) {
  TFakeSystem fake;
  TFakeScope scope(fake);
  InitConsole();
  fake.WaitSeen = false;
  NbKonsole::WriteText(u"(Taste)...");
  fake.Input.push_back(Down(27, 27));
  EXPECT_EQ(WaitKey(), 0);
  EXPECT_EQ(fake.Reads, 0);
  EXPECT_EQ(fake.Input.size(), 1u);
  EXPECT_EQ(fake.Output, "(Taste)...");
  EXPECT_TRUE(EscapePressed());
}
