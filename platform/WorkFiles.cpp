#include "platform/WorkFiles.h"

#include <algorithm>

namespace FileIO {

bool IsWorkFileName(TTextView name) {
  // The leading dot, at least one character of the file's name, the marker and the tag.
  if (name.size() < 2 + Marker.size() + TagLength || name[0] != u'.') return false;
  const TTextView tail = name.substr(name.size() - Marker.size() - TagLength);
  if (!std::equal(Marker.begin(), Marker.end(), tail.begin())) return false;
  return std::all_of(tail.begin() + Marker.size(), tail.end(),
                     [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); });
}

}  // namespace FileIO
