// UTF-8 <-> UTF-16 for POSIX names and output. Bytes that are not valid UTF-8 travel as lone
// surrogates U+DC80..U+DCFF, so that every byte string converts back to the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/Text.h"

namespace Rtl {

TText Utf8ToText(std::string_view bytes);
std::string TextToUtf8(TTextView text);
// A text from the system (a failure's description): UTF-8, each invalid byte becoming U+FFFD.
TText SystemTextToText(std::string_view bytes);
// Length of the valid UTF-8 sequence at the start of s (1..4), or 0 when it is invalid.
size_t Utf8SequenceLength(const unsigned char* s, size_t size);
// True when every byte sequence is strict UTF-8 (no surrogates, no overlong forms).
bool IsValidUtf8(std::string_view bytes);

}  // namespace Rtl
