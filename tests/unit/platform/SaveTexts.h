// The text the save tests clean, and what it becomes, on either backend.
#pragma once

#include <string>

namespace CleanTest {

inline const std::string Dirty = "  eins    zwei  \r\n\r\n\r\ndrei\r\n";
inline const std::string Clean = "eins   zwei\r\n\r\ndrei\r\n";

}  // namespace CleanTest
