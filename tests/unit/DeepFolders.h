// Folder chains whose paths outgrow PATH_MAX, made and read through descriptors, since no path
// call of the system reaches that far.
#pragma once
#ifndef _WIN32

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace DeepFolders {

// Opens the folder rel (delimited by '/') below base one name at a time; -1 when one is missing.
inline int OpenChain(const std::string& base, const std::string& rel) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t from = 0;
  while (fd >= 0 && from < rel.size()) {
    size_t to = rel.find('/', from);
    if (to == std::string::npos) to = rel.size();
    const int next = ::openat(fd, rel.substr(from, to - from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    from = to + 1;
  }
  return fd;
}

// Makes folders named part below base until base + "/" + rel is longer than PATH_MAX, and
// returns rel (no delimiter at either end).
inline std::string MakeChain(const std::string& base, const std::string& part = std::string(200, 'o')) {
  std::string rel;
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && base.size() + 1 + rel.size() <= PATH_MAX) {
    if (::mkdirat(fd, part.c_str(), 0755) != 0) break;
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    rel += (rel.empty() ? "" : "/") + part;
  }
  if (fd >= 0) ::close(fd);
  return rel;
}

// The bytes of the file name in the folder rel below base; "(missing)" when it cannot be opened.
inline std::string ReadIn(const std::string& base, const std::string& rel, const std::string& name) {
  const int dir = OpenChain(base, rel);
  const int fd = dir >= 0 ? ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (dir >= 0) ::close(dir);
  if (fd < 0) return "(missing)";
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Writes the file name in the folder rel below base.
inline bool WriteIn(const std::string& base, const std::string& rel, const std::string& name, const std::string& text) {
  const int dir = OpenChain(base, rel);
  const int fd = dir >= 0 ? ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  if (dir >= 0) ::close(dir);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace DeepFolders

#endif
