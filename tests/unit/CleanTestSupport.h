// Helpers for the tests that clean real files: a temporary folder, byte-exact file access, and
// a console that also notes how much had been written whenever a key was read.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/NbReplace.h"
#include "app/OneFile.h"
#include "cleaning/CleanText.h"
#include "cleaning/StringList.h"
#include "platform/FileIO.h"
#include "platform/Platform.h"
#include "platform/TextOutput.h"
#include "tests/unit/FakeSystem.h"

namespace CleanTest {

namespace fs = std::filesystem;

inline std::string Bytes(const char* s, size_t n) { return std::string(s, n); }
// A literal with embedded NUL bytes, taken whole.
template <size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// UTF-16 bytes of units, in either order.
inline std::string Utf16(std::u16string_view units, bool little) {
  std::string out;
  for (char16_t u : units) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    if (little) {
      out += lo;
      out += hi;
    } else {
      out += hi;
      out += lo;
    }
  }
  return out;
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << p;
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline TText PathText(const fs::path& p) { return Platform::FromNative(p.native()); }
// The path as the console shows it (the tests keep their paths ASCII).
inline std::string PathBytes(const fs::path& p) { return Platform::EncodeText(PathText(p), 65001); }

inline std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A fresh folder per test, removed afterwards.
class TTempFolder {
 public:
  TTempFolder() {
    static std::atomic<unsigned> counter{0};
    auto tag = std::chrono::steady_clock::now().time_since_epoch().count();
    FPath = fs::temp_directory_path() / ("rg-unit-" + std::to_string(tag) + "-" + std::to_string(++counter));
    fs::create_directories(FPath);
  }
  ~TTempFolder() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

// One cleaning run's frame: the fake console (unbuffered, UTF-8) and a fresh string list.
class TCleanRun {
 public:
  TCleanRun() {
    Fake.CharDevice = true;  // every write goes out at once, so its place among the reads shows
    Fake.OutputCP = 65001;
    Rtl::StdOut().Reset();
    FPrevious = Platform::SetSystem(&Fake);
    NbReplace::FilesFound = 0;
    NbReplace::FilesChanged = 0;
    // The suite runs a second time with every file cleaned as it is read (tests/CMakeLists.txt).
    if (const char* from = std::getenv("RANDGLATT_TEST_STREAM_FROM")) {
      Limits.StreamFrom = std::strtoull(from, nullptr, 10);
    }
  }
  ~TCleanRun() {
    Rtl::StdOut().Reset();
    Platform::SetSystem(FPrevious);
  }

  // Cleans one file (as the walk of the tree within finds it, where within is given) with a key
  // ready for the wait after a failure; returns the console bytes this file produced.
  std::string Clean(const fs::path& p, const TText& within = {}) {
    Fake.Input.clear();
    Fake.Press('X', u'x');
    size_t before = Fake.Output.size();
    Fake.OutputAtRead.clear();
    NbReplace::CleanFile(PathText(p), within, FList, Limits);
    Rtl::StdOut().Flush();
    return Fake.Output.substr(before);
  }

  TFakeSystem Fake;
  // What every Clean of this run works with; a test may lower them.
  OneFile::TLimits Limits;

 private:
  Platform::ISystem* FPrevious;
  // Serves every file of the run, as the scan's list does.
  Cleaning::TStringList FList;
};

// The text of a file open as source, read whole and cleaned as the program cleans a small file,
// and its save over that open: the save's own checks, without the rest of the pipeline.
class TCleanedText {
 public:
  explicit TCleanedText(FileIO::TReadSource& source) {
    std::string bytes;
    source.ReadAll(bytes);
    FVerdict = Cleaning::CleanBytes(bytes, FCleaned, OneFile::BreakRule);
  }
  Cleaning::TVerdict Verdict() const { return FVerdict; }
  void SaveTo(const fs::path& p, FileIO::TReadSource& source) const {
    FileIO::TSave save;
    save.Begin(PathText(p), source);
    save.Write(FCleaned.data(), FCleaned.size());
    save.Commit();
  }

 private:
  std::string FCleaned;
  Cleaning::TVerdict FVerdict;
};

inline std::string Progress(const fs::path& p) { return "Bearbeite: \"" + PathBytes(p) + "\"..."; }

inline std::string LoadMessage(const fs::path& p) {
  return "Die Datei \"" + PathBytes(p) + "\" konnte nicht geladen werden, (Taste)...";
}

inline std::string SaveMessage(const fs::path& p) {
  return "Die Datei \"" + PathBytes(p) + "\" konnte nicht gespeichert werden, (Taste)...";
}

// Checks one failure report: beep, "Fehler!" behind the dots, the message, a key read right
// after it, then the line end.
inline void ExpectFailureReport(TCleanRun& run, const std::string& out, const fs::path& p, const std::string& message,
                                int beepsBefore) {
  const std::string head = Progress(p) + "Fehler!" NL + message;
  EXPECT_EQ(out, head + NL);
  EXPECT_EQ(run.Fake.Beeps, beepsBefore + 1);
  ASSERT_EQ(run.Fake.OutputAtRead.size(), 1u) << "one key wait";
  EXPECT_EQ(run.Fake.OutputAtRead[0], run.Fake.Output.size() - (sizeof(NL) - 1))
      << "the wait comes between message and line end";
  EXPECT_TRUE(run.Fake.Input.size() < 2u) << "the key was read";
}

}  // namespace CleanTest
