#include "platform/CommandLine.h"

namespace Platform {

std::vector<TText> SplitCommandLine(TTextView line) {
  std::vector<TText> args;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    // Skip the blanks and control characters before an argument, and empty quoted arguments.
    for (;;) {
      while (i < n && line[i] >= 1 && line[i] <= 0x20) ++i;
      if (i + 1 < n && line[i] == u'"' && line[i + 1] == u'"') {
        i += 2;
        continue;
      }
      break;
    }
    TText arg;
    while (i < n && line[i] > 0x20) {
      if (line[i] == u'"') {
        // A quoted stretch: blanks belong to the argument; no escapes, a backslash is text.
        ++i;
        while (i < n && line[i] != u'"') arg += line[i++];
        if (i < n) ++i;  // the closing quote
      } else {
        arg += line[i++];
      }
    }
    if (arg.empty()) break;  // the end of the line, or a lone quote there
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace Platform
