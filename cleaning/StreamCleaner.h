// The cleaning rules on a file read in pieces: the cleaned text goes to a sink as it is made,
// in memory that does not grow with the file, its lines or its runs of white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "cleaning/Masks.h"

namespace Cleaning {

// Where the cleaner reads: sequential reads, and a way back to an earlier place.
class TSource {
 public:
  virtual ~TSource() = default;
  // Reads up to size bytes from the current place on; 0 only at the end. Raises on failure.
  virtual size_t Read(char* data, size_t size) = 0;
  // Moves the place to offset bytes from the start.
  virtual void Seek(uint64_t offset) = 0;
  // All the bytes where the source holds them in memory, so that the cleaner reads them there;
  // empty otherwise.
  virtual std::string_view View() const { return {}; }
};

// The text of a file: its units from Offset (the byte behind any mark) on.
struct TStreamText {
  uint64_t Offset = 0;
  uint64_t Units = 0;
  TUnits Kind = TUnits::Bytes;
};

// The cleaner's buffers in bytes: all the memory it takes. A run of white space inside a line
// that is longer than a quarter of Input is read again when the text behind it shows that it stays.
struct TStreamLimits {
  size_t Input = size_t(1) << 20;
  size_t Output = size_t(1) << 20;
  size_t Reread = size_t(64) << 10;
};

// Receives the cleaned bytes in pieces; false when writing failed.
using TStreamSink = std::function<bool(const char* data, size_t size)>;

// What a cleaning found besides the cleaned bytes.
struct TStreamResult {
  // The cleaned text differs from the text as read (line breaks aside).
  bool Changed = false;
  // A unit outside the text set was met: the cleaning stopped there, and what the sink got is
  // to be dropped.
  bool NotText = false;
  // The units the block cleaner took: where the fast way ran, for the tests.
  uint64_t BlockUnits = 0;
};

// Cleans text from source and gives the bytes of the cleaned text to sink, lineBreak (bytes in
// the text's own units) behind every line. Returns false when the sink failed. Raises
// Rtl::EFileError when the source ends early; other failures of the source pass through.
bool StreamClean(TSource& source, const TStreamText& text, std::string_view lineBreak, const TStreamSink& sink,
                 TStreamResult& result, const TStreamLimits& limits = {});

// A source over bytes in memory.
class TMemorySource : public TSource {
 public:
  explicit TMemorySource(std::string_view bytes) : FBytes(bytes) {}
  size_t Read(char* data, size_t size) override;
  void Seek(uint64_t offset) override { FPos = offset < FBytes.size() ? static_cast<size_t>(offset) : FBytes.size(); }
  std::string_view View() const override { return FBytes; }

 private:
  std::string_view FBytes;
  size_t FPos = 0;
};

}  // namespace Cleaning
