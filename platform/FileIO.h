// Reading a whole file and replacing a file without loss; one backend per platform.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Rtl.h"

namespace FileIO {

// Which file was read (device and inode; volume and file index), so that a save can refuse to
// put one file's text into another that has taken its name in between.
struct TFileIdentity {
  uint64_t Volume = 0, File = 0;
  bool Known = false;
};

// Reads every byte of an existing regular file, opened with other readers allowed and writers
// refused. Raises Rtl::EFileError.
void ReadWholeFile(TTextView fileName, std::string& bytes, TFileIdentity& identity);

// Reads an existing regular file of at least minimumSize bytes from its start in pieces, opened
// as ReadWholeFile opens it, handing each piece to consume until consume returns false. True
// only when the whole file was read and consume took every piece; a smaller file, or one that
// cannot be opened or read, gives false.
using TConsumer = std::function<bool(const char* data, size_t size)>;
bool ScanFile(TTextView fileName, uint64_t minimumSize, const TConsumer& consume);

// Receives the new content in pieces; returns false when a write failed.
using TSink = std::function<bool(const char* data, size_t size)>;
using TProducer = std::function<bool(const TSink& sink)>;

// Writes what the producer gives to a new file beside the file's real location (a link is
// followed, and stays a link), created exclusively and never through a link, and puts it in the
// file's place in one step. A file with several hard links is instead rewritten in place after
// a complete backup copy. When the file there is no longer the one read (expected, if known),
// nothing is written. On any failure the new file is removed and the file is byte for byte as
// it was. Raises Rtl::EFileError.
void ReplaceFileContent(TTextView fileName, const TFileIdentity& expected, const TProducer& producer);

}  // namespace FileIO
