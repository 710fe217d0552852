// Files worked on ahead on helper threads, their lines written in the order they were handed over.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/FilePipeline.h"

namespace {

using FilePipeline::TFile;
using FilePipeline::TPipeline;
using OneFile::TOutcome;

// What the pipeline did, as the calling thread and the helpers saw it.
struct TLog {
  std::mutex Lock;
  std::string Lines;  // "b3 e3:0 " for file 3's line begun and ended with Changed
  // Who worked on each file: "a" a helper, "d" a helper that left it to the calling thread,
  // "i" the calling thread.
  std::vector<std::string> Work = std::vector<std::string>(200);
  std::atomic<int> Begun{0}, Finished{0};
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(Lock);
    Lines += s;
  }
  void Worked(int k, const char* how, bool here) {
    std::lock_guard<std::mutex> g(Lock);
    Work[k] += how;
    if (here != (std::this_thread::get_id() == Main)) Work[k] += "!";
  }
  const std::thread::id Main = std::this_thread::get_id();
};

// File k: worked on ahead, later files sooner (so that they are done out of order); where
// inLine, it asks to be worked on by the calling thread instead.
TFile FileOf(TLog& log, int k, bool inLine = false, TOutcome outcome = TOutcome::Changed) {
  TFile f;
  f.Ahead = [&log, k, inLine, outcome](Cleaning::TStringList&) -> std::optional<TOutcome> {
    ++log.Begun;
    std::this_thread::sleep_for(std::chrono::microseconds(200 * ((k * 7) % 5)));
    log.Worked(k, inLine ? "d" : "a", false);
    ++log.Finished;
    if (inLine) return std::nullopt;
    return outcome;
  };
  f.InLine = [&log, k, outcome](OneFile::THold&) {
    ++log.Begun;
    log.Worked(k, "i", true);
    ++log.Finished;
    return outcome;
  };
  f.Begin = [&log, k] { log.Add("b" + std::to_string(k) + " "); };
  f.End = [&log, k](TOutcome o) { log.Add("e" + std::to_string(k) + ":" + std::to_string(static_cast<int>(o)) + " "); };
  return f;
}

std::string Expected(int from, int to, TOutcome o = TOutcome::Changed) {
  std::string s;
  for (int k = from; k < to; ++k)
    s += "b" + std::to_string(k) + " e" + std::to_string(k) + ":" + std::to_string(static_cast<int>(o)) + " ";
  return s;
}

TEST(FilePipeline, LinesInTheOrderHandedOverWhateverFinishesFirst) {
  for (unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    TLog log;
    {
      TPipeline p(threads);
      for (int k = 0; k < 100; ++k) p.Add(FileOf(log, k, k % 17 == 5));
    }
    EXPECT_EQ(log.Lines, Expected(0, 100));
    // Each file worked on once, by a helper or, where none had begun it when its line was due,
    // by the calling thread; one that asked for it on the calling thread.
    for (int k = 0; k < 100; ++k) {
      const std::string& w = log.Work[k];
      if (k % 17 == 5) {
        EXPECT_TRUE(w == "di" || w == "i") << k << ": " << w;
      } else {
        EXPECT_TRUE(w == "a" || w == "i") << k << ": " << w;
      }
    }
  }
}

TEST(FilePipeline, AKnownOutcomeWaitsItsTurn) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    TLog log;
    {
      TPipeline p(threads);
      for (int k = 0; k < 30; ++k) {
        if (k % 3 == 1) {
          p.Add(FileOf(log, k), TOutcome::Kept);
        } else {
          p.Add(FileOf(log, k));
        }
      }
    }
    std::string want;
    for (int k = 0; k < 30; ++k) want += Expected(k, k + 1, k % 3 == 1 ? TOutcome::Kept : TOutcome::Changed);
    EXPECT_EQ(log.Lines, want);
    for (int k = 1; k < 30; k += 3) EXPECT_EQ(log.Work[k], "") << k;
  }
}

TEST(FilePipeline, OneThreadWorksOnEachFileAsItIsHandedOverItsLineBegunFirst) {
  TLog log;
  TPipeline p(1);
  for (int k = 0; k < 5; ++k) {
    p.Add(FileOf(log, k));
    // Done and reported before the next is handed over.
    EXPECT_EQ(log.Lines, Expected(0, k + 1));
  }
  for (int k = 0; k < 5; ++k) EXPECT_EQ(log.Work[k], "i");
}

TEST(FilePipeline, FlushWritesEveryLineBeforeOtherOutput) {
  TLog log;
  TPipeline p(4);
  for (int k = 0; k < 7; ++k) p.Add(FileOf(log, k));
  p.Flush();
  log.Add("other ");
  p.Add(FileOf(log, 7));
  p.Flush();
  EXPECT_EQ(log.Lines, Expected(0, 7) + "other " + Expected(7, 8));
}

TEST(FilePipeline, FewFilesInHandAtATime) {
  TLog log;
  TPipeline p(2);
  for (int k = 0; k < 50; ++k) {
    p.Add(FileOf(log, k));
    // Not more begun than handed over, and not far ahead of the lines written.
    const int reported = static_cast<int>(std::count(log.Lines.begin(), log.Lines.end(), 'e'));
    EXPECT_LE(log.Begun.load(), k + 1);
    EXPECT_LE(k + 1 - reported, 2 * 4);
  }
}

TEST(FilePipeline, DropLeavesTheFilesNotBegunAndReportsTheOthers) {
  TLog log;
  std::atomic<bool> go{false};
  std::atomic<int> waiting{0};
  TPipeline p(2);
  // Two files that wait, so that the ones behind them cannot be begun.
  for (int k = 0; k < 2; ++k) {
    TFile f = FileOf(log, k);
    auto ahead = f.Ahead;
    f.Ahead = [ahead, &go, &waiting](Cleaning::TStringList& l) {
      ++waiting;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return ahead(l);
    };
    p.Add(std::move(f));
  }
  for (int k = 2; k < 6; ++k) p.Add(FileOf(log, k));
  while (waiting.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread release([&go] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    go = true;
  });
  p.Drop();
  release.join();
  EXPECT_EQ(log.Lines, Expected(0, 2));
  EXPECT_EQ(log.Begun.load(), 2);
}

#ifndef _WIN32
// A signal that comes while files are worked on takes effect once every file begun is whole
// and has its line, before any other is begun.
std::atomic<int> SeenBegun{-1}, SeenFinished{-1}, SeenLines{-1};
TLog* SignalLog = nullptr;
void OnSignal(int) {
  SeenBegun = SignalLog->Begun.load();
  SeenFinished = SignalLog->Finished.load();
  SeenLines = static_cast<int>(std::count(SignalLog->Lines.begin(), SignalLog->Lines.end(), 'e'));
}

TEST(FilePipeline, ASignalWaitsUntilTheFilesBegunHaveTheirLines) {
  TLog log;
  SignalLog = &log;
  struct sigaction sa {
  }, old{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  {
    TPipeline p(3);
    for (int k = 0; k < 40; ++k) {
      TFile f = FileOf(log, k);
      if (k == 10) {
        auto ahead = f.Ahead;
        f.Ahead = [ahead](Cleaning::TStringList& l) {
          ::kill(::getpid(), SIGUSR1);
          return ahead(l);
        };
        auto inLine = f.InLine;
        f.InLine = [inLine](OneFile::THold& h) {
          ::kill(::getpid(), SIGUSR1);
          return inLine(h);
        };
      }
      p.Add(std::move(f));
    }
  }
  sigaction(SIGUSR1, &old, nullptr);
  SignalLog = nullptr;
  EXPECT_EQ(log.Lines, Expected(0, 40));
  // It came while file 10 was in hand (on the calling thread, with nothing else in work, as
  // soon as it was raised).
  ASSERT_GE(SeenBegun.load(), 10);
  // Nothing in work when it came through: every file begun was finished and written.
  EXPECT_EQ(SeenBegun.load(), SeenFinished.load());
  EXPECT_EQ(SeenLines.load(), SeenBegun.load());
}

#endif

}  // namespace
