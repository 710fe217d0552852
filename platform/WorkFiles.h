// The names of the temporary and backup files the program makes beside a file while it saves:
// "." + the file's name + ".rg-" + eight characters from a-z and 0-9.
#pragma once

#include <string>
#include <string_view>

#include "platform/Rtl.h"

namespace FileIO {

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

// What one try to create a work file gave.
enum class TTry { Created, Taken, Failed };

// The loop that makes a work file: names from fresh random bytes until create makes one that no
// one had (a taken name is passed over, never opened). random(tag) fills a tag; create(name)
// tries one name. False when a try failed otherwise, or when every name tried was taken.
template <typename Char, typename Random, typename Create>
bool MakeWorkFile(std::basic_string_view<Char> base, Random&& random, Create&& create, std::basic_string<Char>& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char tag[TagLength];
    random(tag);
    name = NameFor<Char>(base, tag);
    const TTry result = create(name);
    if (result != TTry::Taken) return result == TTry::Created;
  }
  return false;
}

}  // namespace FileIO
