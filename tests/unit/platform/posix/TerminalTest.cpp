// The POSIX terminal's key decoder.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/Terminal.h"

namespace {

// Each key as the character it yields.
using TKey = char16_t;

const TKey Escape = 27;
const TKey NoChar = 0;  // a cursor or function key

// Pops until Pop returns false, so a second call yields just what was decoded after the first. A
// character beyond the BMP stays two entries, one for each UTF-16 unit.
std::vector<unsigned> Drain(PosixTerminal::TKeyDecoder& d) {
  std::vector<unsigned> keys;
  char16_t k;
  while (d.Pop(k)) keys.push_back(k);
  return keys;
}

// Widened to the element type Drain returns, so that EXPECT_EQ can compare the two vectors
// directly.
std::vector<unsigned> Keys(std::initializer_list<TKey> keys) { return std::vector<unsigned>(keys.begin(), keys.end()); }

}  // namespace

TEST(KeyDecoder, Sequences) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Reads;  // one Feed each
    // When false, the bytes alone must settle every key, since no Flush comes to release a held
    // one.
    bool Quiet;                      // nothing more arrives: Flush at the end
    // UTF-16 units: U+1F600 less 0x10000 is 0xF600, whose upper ten bits give 0xD83D and lower ten
    // 0xDE00. A byte that is not valid UTF-8 comes as 0xDC00 plus its value, so 0xFF is 0xDCFF.
    std::vector<TKey> Want;
  };
  // What Flush makes of a cut sequence depends on how far it got: ESC [ falls back to two typed
  // keys, while ESC [ 1 ; already counts as one key without a character.
  const TCase cases[] = {
      {"lone ESC", {"\x1b"}, true, {Escape}},
      {"two lone ESC", {"\x1b\x1b"}, true, {Escape, Escape}},
      {"cursor up", {"\x1b[A"}, false, {NoChar}},
      {"cursor up, then a", {"\x1b[Aa"}, false, {NoChar, u'a'}},
      {"F1 (SS3)", {"\x1bOP"}, false, {NoChar}},
      {"Ctrl+Right with parameters", {"\x1b[1;5C"}, false, {NoChar}},
      {"Delete", {"\x1b[3~"}, false, {NoChar}},
      {"F1 of the Linux console", {"\x1b[[A"}, false, {NoChar}},
      {"cursor key split after ESC", {"\x1b", "[A"}, false, {NoChar}},
      {"cursor key split after ESC [", {"\x1b[", "1;5", "D"}, false, {NoChar}},
      {"SS3 split", {"\x1bO", "Q"}, false, {NoChar}},
      {"ESC before a letter is Escape", {"\x1bx"}, false, {Escape, u'x'}},
      {"ESC, then a cursor key", {"\x1b\x1b[B"}, false, {Escape, NoChar}},
      {"cursor key, then a lone ESC", {"\x1b[B\x1b"}, true, {NoChar, Escape}},
      {"ESC [ alone is Escape and [", {"\x1b["}, true, {Escape, u'['}},
      {"ESC O alone is Escape and O", {"\x1bO"}, true, {Escape, u'O'}},
      {"a broken sequence does not swallow the next ESC", {"\x1b[1\x1b"}, true, {NoChar, Escape}},
      {"a sequence cut short is a key that yields none", {"\x1b[1;"}, true, {NoChar}},
      {"Enter is CR", {"\n", "\r"}, false, {13, 13}},
      {"ä", {"\xC3\xA4"}, false, {0xE4}},
      {"ä split across reads", {"\xC3", "\xA4"}, false, {0xE4}},
      {"€ split 1+2", {"\xE2", "\x82\xAC"}, false, {0x20AC}},
      {"€ split 2+1", {"\xE2\x82", "\xAC"}, false, {0x20AC}},
      {"U+1F600 as a pair", {"\xF0\x9F", "\x98\x80"}, false, {0xD83D, 0xDE00}},
      {"invalid byte as a raw byte", {"\xFF"}, false, {0xDCFF}},
      {"cut sequence at the end", {"\xC3"}, true, {0xDCC3}},
      {"lead byte before ASCII",
       {"\xC3"
        "a"},
       false,
       {0xDCC3, u'a'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    PosixTerminal::TKeyDecoder d;
    // Keys are drained only after the last read, so a split case checks the joined result, not
    // which read completed it.
    for (const auto& chunk : c.Reads) d.Feed(chunk.data(), chunk.size());
    if (c.Quiet) d.Flush();
    EXPECT_EQ(Drain(d), std::vector<unsigned>(c.Want.begin(), c.Want.end()));
    EXPECT_FALSE(d.HasPartial());
  }
}

// Until more bytes come, a lone ESC or the start of a sequence is held back, not guessed.
TEST(KeyDecoder, HoldsBackWhatMayContinue) {
  const std::string partials[] = {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\xE2\x82", "\xF0"};
  for (const auto& p : partials) {
    // PrintToString escapes the control bytes, which would otherwise reach the terminal raw in a
    // failure message.
    SCOPED_TRACE(testing::PrintToString(p));
    PosixTerminal::TKeyDecoder d;
    d.Feed(p.data(), p.size());
    EXPECT_EQ(d.Pending(), 0u);
    EXPECT_TRUE(d.HasPartial());
  }
  PosixTerminal::TKeyDecoder d;
  // The held ESC must not delay the finished keys before it: a and b come out at once, ESC only
  // after Flush.
  d.Feed("ab\x1b", 3);
  EXPECT_EQ(Drain(d), Keys({u'a', u'b'}));
  d.Flush();
  EXPECT_EQ(Drain(d), Keys({Escape}));
}

#endif  // _WIN32
