// The names of the temporary and backup files the program makes beside a file while it saves:
// "." + the file's name + ".rg-" + eight characters from a-z and 0-9.
#pragma once

#include <string>
#include <string_view>

#include "Rtl.h"

namespace WorkFiles {

constexpr std::string_view Marker = ".rg-";
constexpr size_t TagLength = 8;

// True for a name of that form, whichever run made it.
bool IsWorkFileName(TTextView name);

// The name of a work file beside the file named base: at most its first 200 units (so that the
// name stays within the system's limit), the marker and one tag character per random byte.
// Char is the unit of the system's names (bytes on POSIX, UTF-16 on Windows).
template <typename Char>
std::basic_string<Char> NameFor(std::basic_string_view<Char> base, const unsigned char (&random)[TagLength]) {
  static constexpr char Digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::basic_string<Char> name(1, Char('.'));
  name.append(base.substr(0, 200));
  for (char c : Marker) name += Char(c);
  for (unsigned char r : random) name += Char(Digits[r % 36]);
  return name;
}

}  // namespace WorkFiles
