// Reading a whole file and replacing a file without loss; one backend per platform.
#pragma once

#include <functional>
#include <string>

#include "Rtl.h"

namespace FileIO {

// Reads every byte of an existing file, opened with other readers allowed and writers refused.
// Raises Rtl::EFileError.
void ReadWholeFile(TTextView fileName, std::string& bytes);

// Receives the new content in pieces; returns false when a write failed.
using TSink = std::function<bool(const char* data, size_t size)>;
using TProducer = std::function<bool(const TSink& sink)>;

// Writes what the producer gives to a new file beside the file's real location (links
// resolved), flushes it and puts it in the file's place in one step. A file with several hard
// links is instead rewritten in place after a complete backup copy. On any failure the new
// file is removed and the file is byte for byte as it was. Raises Rtl::EFileError.
void ReplaceFileContent(TTextView fileName, const TProducer& producer);

}  // namespace FileIO
