// The filter ("-"): the text on the standard input, cleaned by the same rules as a file (encoding
// by its mark, every line ending in its first break), on the standard output and nothing else
// there. A text that is not text, or that does not load, passes through byte for byte, so that
// an editor's filter or a git clean filter never loses a byte; the message says why, on the
// error output. A text is held whole (and its cleaned form beside it); an input that is not
// text passes through in pieces from the moment that shows.
#pragma once

namespace Filter {

// False when the input was not cleaned (not text, not loadable, or not readable).
bool Run();

}  // namespace Filter
